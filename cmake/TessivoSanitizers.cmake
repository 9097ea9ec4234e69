# TESSIVO_SANITIZE: empty, "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or "thread".
# TESSIVO_FUZZ: instrument everything for libFuzzer's coverage and build the fuzzers (clang only).
set(TESSIVO_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
option(TESSIVO_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)

if(TESSIVO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(TESSIVO_SANITIZED=1)
elseif(TESSIVO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(TESSIVO_SANITIZED=1)
elseif(NOT TESSIVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TESSIVO_SANITIZE must be empty, address or thread")
endif()

if(TESSIVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TESSIVO_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()

    # The fuzzers see coverage of all the code they call, not only of their own file.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
