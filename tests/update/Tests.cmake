# Tests of the update checker: the document rules, the settings file, and real checks against a
# web server on loopback. No processor is made here, so no port lock is needed.

# A real HTTP/1.1 server on 127.0.0.1 for any test that fetches from the web.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tessivo_loopback_http STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/LoopbackHttpServer.cpp)
target_include_directories(tessivo_loopback_http PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tessivo_loopback_http PUBLIC PkgConfig::CPPHTTPLIB)
target_compile_options(tessivo_loopback_http PRIVATE ${TESSIVO_WARNINGS})

tessivo_add_gtest(tessivo_update_tests
    update/UpdateDocumentTests.cpp
    update/PluginUpdateCheckerTests.cpp)
target_link_libraries(tessivo_update_tests PRIVATE tessivo_loopback_http)
gtest_discover_tests(tessivo_update_tests DISCOVERY_MODE PRE_TEST)
