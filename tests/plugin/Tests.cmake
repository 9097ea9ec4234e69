# The plug-in's processor. Included from tests/CMakeLists.txt, so paths are relative to tests/.

# Its saved state, and the processor in-process towards the host: identity, layouts, ports, the
# audio passed through. Every processor here listens on a port of its own, so the tests run side by side.
tessivo_add_gtest(tessivo_plugin_tests
    plugin/PluginStateTests.cpp
    plugin/ProcessorTests.cpp)
gtest_discover_tests(tessivo_plugin_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_plugin_tests)

# Listening in a browser, in-process: the browsers' session, the processor feeding a phone and
# browsers at once, the window's App/Browser switch, a project restored from another thread. They
# serve on the advertised address and the fixed web ports, so they run in a private network
# namespace with a test address; the ThreadSanitizer stage runs them too.
tessivo_add_gtest(tessivo_browser_tests plugin/BrowserTests.cpp)
target_link_libraries(tessivo_browser_tests PRIVATE tessivo_phonelink tessivo_testkit_plugin tessivo_bridge Boost::headers)
add_test(NAME browser_InProcess COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_browser_tests>)
set_tests_properties(browser_InProcess PROPERTIES TIMEOUT 300 LABELS "e2e;tsan")
add_dependencies(tessivo_tsan_tests tessivo_browser_tests)

# Replaces the allocation functions and interposes pthread_mutex_lock, which the sanitizers'
# own interceptors also claim: ordinary builds only. The plug-in's audio thread, and its network
# thread while a stranger floods it.
if(TESSIVO_SANITIZE STREQUAL "")
    tessivo_add_gtest(tessivo_realtime_tests support/AudioThreadCounter.cpp plugin/RealtimeSafetyTests.cpp
        plugin/FloodTests.cpp)
    target_link_libraries(tessivo_realtime_tests PRIVATE tessivo_phonelink tessivo_testkit tessivo_testkit_icecast ${CMAKE_DL_LIBS})
    gtest_discover_tests(tessivo_realtime_tests DISCOVERY_MODE PRE_TEST)
endif()
