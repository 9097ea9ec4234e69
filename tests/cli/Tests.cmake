# The command line every program reads. Included from tests/CMakeLists.txt, so paths are relative
# to tests/.

# The parser on its own.
tessivo_add_gtest(tessivo_command_line_tests cli/CommandLineTests.cpp)
target_link_libraries(tessivo_command_line_tests PRIVATE tessivo_cli)
gtest_discover_tests(tessivo_command_line_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)
add_dependencies(tessivo_tsan_tests tessivo_command_line_tests)

# Every program's command line, run as real processes. In a private network namespace: the host's
# plug-in binds its fixed ports and the flood sends from 127.0.0.2.
tessivo_add_gtest(tessivo_cli_tests cli/ToolCommandLineTests.cpp)
add_dependencies(tessivo_cli_tests Tessivo_VST3 tessivo-host tessivo-phone tessivo-listen tessivo-bridge tessivo-relay
    tessivo-probe tessivo-flood tessivo-snapshots)
target_compile_definitions(tessivo_cli_tests PRIVATE
    TESSIVO_HOST_PATH="$<TARGET_FILE:tessivo-host>"
    TESSIVO_PHONE_PATH="$<TARGET_FILE:tessivo-phone>"
    TESSIVO_LISTEN_PATH="$<TARGET_FILE:tessivo-listen>"
    TESSIVO_BRIDGE_PATH="$<TARGET_FILE:tessivo-bridge>"
    TESSIVO_RELAY_PATH="$<TARGET_FILE:tessivo-relay>"
    TESSIVO_PROBE_PATH="$<TARGET_FILE:tessivo-probe>"
    TESSIVO_FLOOD_PATH="$<TARGET_FILE:tessivo-flood>"
    TESSIVO_SNAPSHOTS_PATH="$<TARGET_FILE:tessivo-snapshots>"
    TESSIVO_BUNDLE_PATH="${TESSIVO_VST3_BUNDLE}"
    TESSIVO_NO_SECURE_RANDOM_PATH="$<TARGET_FILE:tessivo_no_secure_random>")

# Loaded into a program (LD_PRELOAD) to take its secure random source away. Never sanitized: it
# goes into whatever the program is.
add_library(tessivo_no_secure_random MODULE ${PROJECT_SOURCE_DIR}/testkit/NoSecureRandom.cpp)
target_compile_options(tessivo_no_secure_random PRIVATE -fno-sanitize=all)
target_link_options(tessivo_no_secure_random PRIVATE -fno-sanitize=all)
target_link_libraries(tessivo_no_secure_random PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(tessivo_cli_tests tessivo_no_secure_random)

add_test(NAME cli_ToolCommandLines COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_cli_tests>)
set_tests_properties(cli_ToolCommandLines PROPERTIES TIMEOUT 300 LABELS e2e)
