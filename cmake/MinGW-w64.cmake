# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake -DTESSIVO_WINDOWS_DEPS=<prefix> ...
#
# TESSIVO_WINDOWS_DEPS is the prefix that scripts/windows-deps.sh fills with static MinGW builds
# of libpng, libjpeg and qrcodegen; the Linux build uses the system's copies of these.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSIVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSIVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSIVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSIVO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TESSIVO_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSIVO_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency builds run try_compile with this file too: hand the prefix down to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSIVO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSIVO_MINGW_TRIPLE})

if(TESSIVO_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TESSIVO_WINDOWS_DEPS})
    # Only our own prefix answers pkg-config questions, never the Linux system's .pc files.
    set(ENV{PKG_CONFIG_LIBDIR} ${TESSIVO_WINDOWS_DEPS}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The framework's CMake support is architecture-free and runs its native helper (juceaide), so the
# Linux package's config serves the Windows build as it is.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")

# zlib from libz-mingw-w64-dev: the static archive, not the import library of its DLL.
set(ZLIB_INCLUDE_DIR /usr/${TESSIVO_MINGW_TRIPLE}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${TESSIVO_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")

# A plug-in DLL must not need the compiler's runtime DLLs next to it: hosts load it from their own
# folder. -static pulls in libstdc++, libgcc and winpthread; system DLLs stay import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
