# The receiver's pure logic and the whole player in simulated time (no sockets, no device).
tessivo_add_gtest(tessivo_receiver_tests
    receiver/PlaybackPartsTests.cpp
    receiver/PlayerSimulationTests.cpp
    receiver/ReceiverLogicTests.cpp)
target_link_libraries(tessivo_receiver_tests PRIVATE tessivo_receiver tessivo_testkit)
gtest_discover_tests(tessivo_receiver_tests DISCOVERY_MODE PRE_TEST)

# The player's audio side under the allocation and lock counters, which replace the allocation
# functions and interpose pthread_mutex_lock, as the sanitizers' own interceptors also do:
# ordinary builds only.
if(TESSIVO_SANITIZE STREQUAL "")
    tessivo_add_gtest(tessivo_player_realtime_tests support/AudioThreadCounter.cpp receiver/PlayerRealtimeTests.cpp)
    target_link_libraries(tessivo_player_realtime_tests PRIVATE tessivo_receiver tessivo_testkit ${CMAKE_DL_LIBS})
    gtest_discover_tests(tessivo_player_realtime_tests DISCOVERY_MODE PRE_TEST)
endif()
