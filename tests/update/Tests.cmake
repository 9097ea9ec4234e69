# Tests of the update checker: the document rules, the settings file, and real checks against a
# web server on loopback. No processor is made here, so no port lock is needed.

tessivo_add_gtest(tessivo_update_tests
    update/UpdateDocumentTests.cpp
    update/PluginUpdateCheckerTests.cpp)
target_link_libraries(tessivo_update_tests PRIVATE tessivo_testkit_plugin)
gtest_discover_tests(tessivo_update_tests DISCOVERY_MODE PRE_TEST)
