# The wire format byte for byte. Included from tests/CMakeLists.txt, so paths are relative to tests/.
tessivo_add_gtest(tessivo_protocol_tests protocol/ProtocolTests.cpp)
gtest_discover_tests(tessivo_protocol_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_protocol_tests)
