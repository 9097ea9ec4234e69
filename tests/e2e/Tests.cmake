# The built bundle in the headless host, with phones over real UDP, each run in a private
# network namespace under a private X server (scripts/private-network.sh, needs root).
tessivo_add_gtest(tessivo_e2e_tests e2e/EndToEndTests.cpp)
target_link_libraries(tessivo_e2e_tests PRIVATE tessivo_phonelink tessivo_testkit)
add_dependencies(tessivo_e2e_tests Tessivo_VST3 tessivo-host tessivo-phone tessivo-flood)
target_compile_definitions(tessivo_e2e_tests PRIVATE
    TESSIVO_HOST_PATH="$<TARGET_FILE:tessivo-host>"
    TESSIVO_PHONE_PATH="$<TARGET_FILE:tessivo-phone>"
    TESSIVO_FLOOD_PATH="$<TARGET_FILE:tessivo-flood>"
    TESSIVO_BUNDLE_PATH="${TESSIVO_VST3_BUNDLE}")

# Each test gets its own namespace, so they may run side by side.
foreach(suite HostInspection Layouts/EndToEndStreaming EndToEndLink StrangerFlood BrowserStrangers TwoInstances ReferencePhone)
    string(REPLACE "/" "_" name "e2e_${suite}")
    add_test(NAME ${name} COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_e2e_tests> --gtest_filter=${suite}.*)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS e2e)
endforeach()

# The checks a strict validator runs, across the VST3 boundary (tessivo-host validate); then all
# of them again with browser mode on and browsers listening, with fewer create/destroy cycles.
add_test(NAME e2e_StrictHostChecks
    COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo-host> validate ${TESSIVO_VST3_BUNDLE} --cycles=100)
add_test(NAME e2e_StrictHostChecksInBrowserMode
    COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo-host> validate ${TESSIVO_VST3_BUNDLE} --cycles=30 --browser-mode)
set_tests_properties(e2e_StrictHostChecks e2e_StrictHostChecksInBrowserMode PROPERTIES TIMEOUT 300 LABELS e2e)

# Ten minutes of streaming: run on its own (ctest -L soak), not with the quick tests.
add_test(NAME soak_LongStream COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_e2e_tests> --gtest_filter=Soak.*)
set_tests_properties(soak_LongStream PROPERTIES TIMEOUT 1200 LABELS "soak;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK})
