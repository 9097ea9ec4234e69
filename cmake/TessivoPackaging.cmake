# What users install: Tessivo.vst3 put where every host looks, versioned by the project's one
# version. scripts/package.sh builds these targets:
#
#   Windows build:  Tessivo_Installer   Tessivo-<version>-win64-setup.exe, made by makensis
#   Linux build:    Tessivo_Deb         tessivo_<version>_<arch>.deb, made by CPack
#
# The *_Older targets make the same bundle under a lower version, for the upgrade tests. Each
# build folder's packages.env names the files its targets make (NAME="path" lines, for scripts).
#
# Included by the root CMakeLists.txt after the plug-in's targets exist.

set(_tessivo_packages_env "${CMAKE_BINARY_DIR}/packages.env")
file(WRITE "${_tessivo_packages_env}" "")

# The tests' older version sorts before the real one (a tilde sorts first in Debian versions).
set(TESSIVO_OLDER_VERSION "${PROJECT_VERSION}~older")

if(WIN32)
    find_program(TESSIVO_MAKENSIS makensis DOC "NSIS compiler (Debian package nsis)")

    # The version resource of an installer takes four numbers.
    set(TESSIVO_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

    # A target that builds the installer of the Windows bundle, shown as the given version.
    function(tessivo_add_installer target variable version)
        if(NOT TESSIVO_MAKENSIS)
            message(STATUS "makensis not found (Debian package nsis): no target ${target}")
            return()
        endif()

        set(bundle "${CMAKE_CURRENT_BINARY_DIR}/Tessivo_artefacts/$<CONFIG>/VST3/Tessivo.vst3")
        set(installer "${CMAKE_CURRENT_BINARY_DIR}/Tessivo-${version}-win64-setup.exe")
        set(script "${CMAKE_CURRENT_SOURCE_DIR}/packaging/Tessivo.nsi")

        add_custom_command(OUTPUT "${installer}"
            COMMAND "${TESSIVO_MAKENSIS}" -V2 -WX -NOCD "-DVERSION=${version}" "-DFILE_VERSION=${TESSIVO_FILE_VERSION}"
                "-DBUNDLE=${bundle}" "-DOUTFILE=${installer}" "${script}"
            DEPENDS Tessivo_VST3 "${script}"
            COMMENT "Windows installer Tessivo-${version}-win64-setup.exe"
            VERBATIM)
        add_custom_target(${target} DEPENDS "${installer}")
        file(APPEND "${_tessivo_packages_env}" "${variable}=\"${installer}\"\n")
    endfunction()

    tessivo_add_installer(Tessivo_Installer TESSIVO_INSTALLER "${PROJECT_VERSION}")
    tessivo_add_installer(Tessivo_Installer_Older TESSIVO_INSTALLER_OLDER "${TESSIVO_OLDER_VERSION}")
    return()
endif()

# The module goes into the system's VST3 folder in the bundle the build makes; the installed copy
# is stripped.
get_target_property(_tessivo_module_dir Tessivo_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(_tessivo_module_arch "${_tessivo_module_dir}" NAME)
install(TARGETS Tessivo_VST3 LIBRARY DESTINATION "lib/vst3/Tessivo.vst3/Contents/${_tessivo_module_arch}")

# Packaging builds only the module, never every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME Tessivo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Tessivo)
set(CPACK_PACKAGE_CONTACT Tessivo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Real phone monitoring: a VST3 effect that streams the mix to a phone")
set(CPACK_PACKAGE_DESCRIPTION [=[Tessivo sits last on the master bus, passes the audio through untouched and,
while streaming is on, sends the mix over the local network to a companion
phone app, so the mix can be heard on a real phone. The phone pairs by
scanning the QR code in the plug-in's window.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_PACKAGE_NAME tessivo)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries the module links, as dpkg-shlibdeps finds them. The framework opens libX11 and
# libXext itself when the window opens, so those are declared by hand, and the X extensions it
# uses when present are recommended. So is LAME (libmp3lame.so.0), which the module opens only
# when a phone asks for the live MP3 stream (or the mix goes to a streaming server): without it
# the page simply does not offer that. And libsecret, which it opens to keep a streaming
# server's password in the desktop keyring: without it the password goes to a private file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1, libmp3lame0, libsecret-1-0")

include(CPack)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE TESSIVO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)

# A target that builds the Debian package of the Linux bundle, under the given version.
function(tessivo_add_deb target variable version)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/packages/${target}")
    set(deb "tessivo_${version}_${TESSIVO_DEB_ARCH}.deb")

    add_custom_command(OUTPUT "${folder}/${deb}"
        COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake" -B "${folder}"
            -D "CPACK_PACKAGE_VERSION=${version}" -D "CPACK_DEBIAN_FILE_NAME=${deb}"
        DEPENDS Tessivo_VST3 "${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake"
        COMMENT "Debian package ${deb}"
        VERBATIM)
    add_custom_target(${target} DEPENDS "${folder}/${deb}")
    file(APPEND "${_tessivo_packages_env}" "${variable}=\"${folder}/${deb}\"\n")
endfunction()

tessivo_add_deb(Tessivo_Deb TESSIVO_DEB "${PROJECT_VERSION}")
tessivo_add_deb(Tessivo_Deb_Older TESSIVO_DEB_OLDER "${TESSIVO_OLDER_VERSION}")
