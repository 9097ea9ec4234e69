# What users install, installed for real: the Windows installer under Wine and the Debian package
# with dpkg on this machine. They need both packages, Wine and root, so scripts/package-test.sh
# runs them rather than CTest.
tessivo_add_gtest(tessivo_package_tests packaging/WindowsInstallerTests.cpp packaging/DebianPackageTests.cpp)
add_dependencies(tessivo_package_tests tessivo-host)
target_compile_definitions(tessivo_package_tests PRIVATE
    TESSIVO_HOST_PATH="$<TARGET_FILE:tessivo-host>"
    TESSIVO_VERSION="${PROJECT_VERSION}"
    TESSIVO_OLDER_VERSION="${TESSIVO_OLDER_VERSION}")
