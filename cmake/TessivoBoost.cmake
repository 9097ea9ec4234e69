# Boost's header-only libraries (Asio, Beast) from Debian's package. On Linux they are found as
# usual; the Windows cross build takes the same headers through a folder of its own that holds
# them alone, since the Linux system's include folder must not be searched for Windows code.
if(WIN32)
    set(_tessivo_boost_root /usr/include/boost)

    if(NOT EXISTS ${_tessivo_boost_root}/version.hpp)
        message(FATAL_ERROR "Boost's headers are missing: install libboost-dev")
    endif()

    set(_tessivo_boost_include ${CMAKE_BINARY_DIR}/boost-headers)
    file(MAKE_DIRECTORY ${_tessivo_boost_include})
    file(CREATE_LINK ${_tessivo_boost_root} ${_tessivo_boost_include}/boost SYMBOLIC)

    add_library(Boost::headers INTERFACE IMPORTED)
    set_target_properties(Boost::headers PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${_tessivo_boost_include}
        # Asio for Windows 10 and later, on its own sockets library.
        INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0A00"
        INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
else()
    find_package(Boost 1.74 REQUIRED)
endif()

find_package(Threads REQUIRED)
