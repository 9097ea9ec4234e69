# What tests, tools and benchmarks share. Included from tests/CMakeLists.txt, so paths are
# relative to tests/. The ramp analyser on outputs whose every fault is known.
tessivo_add_gtest(tessivo_testkit_tests testkit/RampAnalyzerTests.cpp)
target_link_libraries(tessivo_testkit_tests PRIVATE tessivo_testkit)
gtest_discover_tests(tessivo_testkit_tests DISCOVERY_MODE PRE_TEST)
