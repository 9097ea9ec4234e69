# TESSIVO_SANITIZE: empty, "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or "thread".
set(TESSIVO_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")

if(TESSIVO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TESSIVO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TESSIVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TESSIVO_SANITIZE must be empty, address or thread")
endif()
