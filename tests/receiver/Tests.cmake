# The receiver's pure logic and the whole player in simulated time (no sockets, no device).
tessivo_add_gtest(tessivo_receiver_tests
    receiver/PlaybackPartsTests.cpp
    receiver/PlayerSimulationTests.cpp
    receiver/ReceiverLogicTests.cpp
    receiver/RampAnalyzerTests.cpp)
target_link_libraries(tessivo_receiver_tests PRIVATE tessivo_receiver tessivo_testkit)
gtest_discover_tests(tessivo_receiver_tests DISCOVERY_MODE PRE_TEST)
