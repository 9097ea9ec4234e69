# The phone's end of the link on a computer. Included from tests/CMakeLists.txt, so paths are
# relative to tests/. The reference phone pairing against a stand-in plug-in on loopback.
tessivo_add_gtest(tessivo_phonelink_tests phonelink/PhoneLinkTests.cpp)
target_link_libraries(tessivo_phonelink_tests PRIVATE tessivo_phonelink)
gtest_discover_tests(tessivo_phonelink_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_phonelink_tests)
