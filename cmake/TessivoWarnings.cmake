# The project's own code is held to strict warnings through one interface target; the
# framework's and the SDK's sources are not ours to change and are compiled without it.
add_library(tessivo_warnings INTERFACE)
target_compile_options(tessivo_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wunused)

# Code that implements the SDK's COM-style interfaces: they have no virtual destructors by
# design, and the SDK's headers shadow.
add_library(tessivo_sdk_warnings INTERFACE)
target_compile_options(tessivo_sdk_warnings INTERFACE
    $<TARGET_PROPERTY:tessivo_warnings,INTERFACE_COMPILE_OPTIONS> -Wno-non-virtual-dtor -Wno-shadow)
