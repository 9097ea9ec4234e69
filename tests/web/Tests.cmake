# The web bridge. Included from tests/CMakeLists.txt, so paths are relative to tests/.
# Its logic and the server itself over real TCP on loopback, in-process.
tessivo_add_gtest(tessivo_web_tests
    web/WebLogicTests.cpp
    web/WebBridgeTests.cpp
    editor/QrDecoder.cpp)
find_package(Boost 1.74 REQUIRED)
target_link_libraries(tessivo_web_tests PRIVATE tessivo_web PkgConfig::ZBAR Boost::headers)
gtest_discover_tests(tessivo_web_tests DISCOVERY_MODE PRE_TEST)
