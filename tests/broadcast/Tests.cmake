# The sender to a streaming server. Included from tests/CMakeLists.txt, so paths are relative to tests/.
# Its rules on their own, in-process.
tessivo_add_gtest(tessivo_broadcast_tests broadcast/BroadcastLogicTests.cpp)
target_link_libraries(tessivo_broadcast_tests PRIVATE tessivo_broadcast)
gtest_discover_tests(tessivo_broadcast_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_broadcast_tests)

# Against Debian's icecast2, started by each test on loopback with its own configuration and port:
# a listener decoding the ramp, a wrong password, a server restarted, a relay with 200 listeners.
tessivo_add_gtest(tessivo_icecast_tests broadcast/IcecastTests.cpp)
target_link_libraries(tessivo_icecast_tests PRIVATE tessivo_broadcast tessivo_testkit_icecast)
gtest_discover_tests(tessivo_icecast_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "tsan;icecast")
add_dependencies(tessivo_tsan_tests tessivo_icecast_tests)

# The built bundle in the headless host, set up in its window as a user would (a private network
# namespace under a private X server), sending the ramp to a listener of the server.
tessivo_add_gtest(tessivo_plugin_sends_tests broadcast/PluginSendsTests.cpp)
target_link_libraries(tessivo_plugin_sends_tests PRIVATE tessivo_testkit_icecast tessivo_testkit)
add_dependencies(tessivo_plugin_sends_tests Tessivo_VST3 tessivo-host)
target_compile_definitions(tessivo_plugin_sends_tests PRIVATE
    TESSIVO_HOST_PATH="$<TARGET_FILE:tessivo-host>"
    TESSIVO_BUNDLE_PATH="${TESSIVO_VST3_BUNDLE}")
add_test(NAME broadcast_PluginSendsToAServer COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_plugin_sends_tests>)
set_tests_properties(broadcast_PluginSendsToAServer PROPERTIES TIMEOUT 300 LABELS "e2e;icecast")

# The window's card for a server and where the password goes, in-process against icecast2.
tessivo_add_gtest(tessivo_server_card_tests broadcast/ServerCardTests.cpp)
target_link_libraries(tessivo_server_card_tests PRIVATE tessivo_testkit_icecast tessivo_testkit_plugin)
gtest_discover_tests(tessivo_server_card_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "icecast")

# The keyring: GNOME's, in a session bus of its own, unlocked with a throwaway password.
add_test(NAME broadcast_SecretInTheKeyring
    COMMAND dbus-run-session -- sh -c "printf keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" --gtest_filter=SecretStoreKeyring.*"
            $<TARGET_FILE:tessivo_server_card_tests>)
set_tests_properties(broadcast_SecretInTheKeyring PROPERTIES TIMEOUT 120 LABELS icecast ENVIRONMENT "TESSIVO_KEYRING_TEST=1")
