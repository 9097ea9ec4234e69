# The session with the phone. Included from tests/CMakeLists.txt, so paths are relative to tests/.
# Its rules on their own (the link state, the request budget, the ring and the feed, the pacer),
# the session driven step by step, and its network thread in a processor with a phone over real
# UDP on loopback. Every processor here listens on a port of its own, so the tests run side by side.
tessivo_add_gtest(tessivo_streaming_tests
    streaming/AudioFeedTests.cpp
    streaming/AudioRingTests.cpp
    streaming/LinkStateTests.cpp
    streaming/PacketPacerTests.cpp
    streaming/RequestBudgetTests.cpp
    streaming/PhoneSessionTests.cpp
    streaming/NetworkTests.cpp)
target_link_libraries(tessivo_streaming_tests PRIVATE tessivo_phonelink)
gtest_discover_tests(tessivo_streaming_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_streaming_tests)
