# The sender to a streaming server. Included from tests/CMakeLists.txt, so paths are relative to tests/.
# Its rules on their own, in-process.
tessivo_add_gtest(tessivo_broadcast_tests broadcast/BroadcastLogicTests.cpp)
target_link_libraries(tessivo_broadcast_tests PRIVATE tessivo_broadcast)
gtest_discover_tests(tessivo_broadcast_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)

# Against Debian's icecast2, started by each test on loopback with its own configuration and port:
# a listener decoding the ramp, a wrong password, a server restarted, a relay with 200 listeners.
tessivo_add_gtest(tessivo_icecast_tests broadcast/IcecastTests.cpp)
target_link_libraries(tessivo_icecast_tests PRIVATE tessivo_broadcast tessivo_testkit_icecast)
gtest_discover_tests(tessivo_icecast_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "tsan;icecast")
