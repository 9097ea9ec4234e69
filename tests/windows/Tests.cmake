# The Windows build under Wine, driven from Linux. It needs the cross build, Wine and root, so it
# is built here but run by scripts/windows-test.sh rather than registered with CTest.
tessivo_add_gtest(tessivo_windows_tests windows/WineTests.cpp)
target_link_libraries(tessivo_windows_tests PRIVATE tessivo_phonelink tessivo_testkit_icecast)
add_dependencies(tessivo_windows_tests tessivo-host)
target_compile_definitions(tessivo_windows_tests PRIVATE TESSIVO_HOST_PATH="$<TARGET_FILE:tessivo-host>")
