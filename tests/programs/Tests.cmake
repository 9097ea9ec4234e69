# The programs a user runs. Included from tests/CMakeLists.txt, so paths are relative to tests/.
# tessivo-listen on a real audio server: a JACK dummy server started by the test itself, the built
# bundle in the headless host running 200 ppm fast, the impairment relay in between, and the probe
# capturing the "speaker". In a private network namespace (scripts/private-network.sh).
tessivo_add_gtest(tessivo_playback_tests programs/PlaybackTests.cpp)
target_link_libraries(tessivo_playback_tests PRIVATE tessivo_phonelink)
add_dependencies(tessivo_playback_tests Tessivo_VST3 tessivo-host tessivo-listen tessivo-probe tessivo-relay)
target_compile_definitions(tessivo_playback_tests PRIVATE
    TESSIVO_HOST_PATH="$<TARGET_FILE:tessivo-host>"
    TESSIVO_LISTEN_PATH="$<TARGET_FILE:tessivo-listen>"
    TESSIVO_PROBE_PATH="$<TARGET_FILE:tessivo-probe>"
    TESSIVO_RELAY_PATH="$<TARGET_FILE:tessivo-relay>"
    TESSIVO_BUNDLE_PATH="${TESSIVO_VST3_BUNDLE}")

add_test(NAME playback_ThroughJack
    COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_playback_tests>)
set_tests_properties(playback_ThroughJack PROPERTIES TIMEOUT 300 LABELS "e2e;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK})
