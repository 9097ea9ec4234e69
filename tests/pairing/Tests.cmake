# The advertised address and the pairing credentials. Included from tests/CMakeLists.txt, so paths
# are relative to tests/.
tessivo_add_gtest(tessivo_pairing_tests
    pairing/AddressSelectionTests.cpp
    pairing/PairingCredentialsTests.cpp)
gtest_discover_tests(tessivo_pairing_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_pairing_tests)
