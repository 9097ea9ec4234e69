# The editor's tests. Included from tests/CMakeLists.txt, so paths are relative to tests/.

# Controls, panels and the pairing card on their own: no processor, no port.
tessivo_add_gtest(tessivo_editor_tests
    editor/CherryButtonTests.cpp
    editor/EditorLayoutTests.cpp
    editor/LayerCacheTests.cpp
    editor/PairingCardTests.cpp
    editor/PaletteTests.cpp
    editor/SegmentedControlTests.cpp)
target_link_libraries(tessivo_editor_tests PRIVATE tessivo_testkit_plugin)
gtest_discover_tests(tessivo_editor_tests DISCOVERY_MODE PRE_TEST)

# The whole window over a real processor, moved between its states by a phone on loopback.
tessivo_add_gtest(tessivo_editor_window_tests
    editor/EditorWindowFixture.cpp
    editor/EditorWindowTests.cpp
    editor/EditorBannerTests.cpp
    editor/EditorCacheTests.cpp)
# The update banner is driven by documents served from a web server on loopback.
target_link_libraries(tessivo_editor_window_tests PRIVATE tessivo_testkit_plugin tessivo_phonelink)
gtest_discover_tests(tessivo_editor_window_tests DISCOVERY_MODE PRE_TEST)

# The window in its default states against pictures drawn before browser mode existed, pixel for
# pixel. The credentials come from a fixed random source and the address from a private network
# namespace with a test address, as when the pictures were drawn.
tessivo_add_gtest(tessivo_editor_reference_tests
    editor/EditorWindowFixture.cpp
    editor/EditorReferenceTests.cpp
    ${PROJECT_SOURCE_DIR}/testkit/FixedSecureRandom.cpp)
target_link_libraries(tessivo_editor_reference_tests PRIVATE tessivo_testkit_plugin tessivo_phonelink)
target_compile_definitions(tessivo_editor_reference_tests PRIVATE
    TESSIVO_EDITOR_REFERENCES="${CMAKE_CURRENT_SOURCE_DIR}/editor/reference")
add_test(NAME editor_LooksAsBeforeBrowserMode COMMAND ${TESSIVO_ISOLATED} $<TARGET_FILE:tessivo_editor_reference_tests>)
set_tests_properties(editor_LooksAsBeforeBrowserMode PROPERTIES TIMEOUT 120 LABELS e2e)
