# The editor's tests. Included from tests/CMakeLists.txt, so paths are relative to tests/.

# zbar reads the QR symbols back as a phone would; it is linked into the tests only.
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)

set(TESSIVO_EDITOR_TEST_SUPPORT
    editor/RenderProbe.cpp
    editor/QrDecoder.cpp)

# Controls, panels and the pairing card on their own: no processor, no port.
tessivo_add_gtest(tessivo_editor_tests
    editor/CherryButtonTests.cpp
    editor/EditorLayoutTests.cpp
    editor/LayerCacheTests.cpp
    editor/PairingCardTests.cpp
    editor/PaletteTests.cpp
    editor/SegmentedControlTests.cpp
    ${TESSIVO_EDITOR_TEST_SUPPORT})
target_link_libraries(tessivo_editor_tests PRIVATE PkgConfig::ZBAR)
gtest_discover_tests(tessivo_editor_tests DISCOVERY_MODE PRE_TEST)

# The whole window over a real processor, moved between its states by a phone on loopback.
tessivo_add_gtest(tessivo_editor_window_tests
    editor/EditorWindowFixture.cpp
    editor/EditorWindowTests.cpp
    editor/EditorBannerTests.cpp
    editor/EditorCacheTests.cpp
    ${TESSIVO_EDITOR_TEST_SUPPORT})
# The update banner is driven by documents served from tests/support's loopback web server.
target_link_libraries(tessivo_editor_window_tests PRIVATE PkgConfig::ZBAR tessivo_loopback_http tessivo_phone)
gtest_discover_tests(tessivo_editor_window_tests DISCOVERY_MODE PRE_TEST)
