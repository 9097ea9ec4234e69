# The web bridge. Included from tests/CMakeLists.txt, so paths are relative to tests/.
# Its logic and the server itself over real TCP on loopback, in-process.
tessivo_add_gtest(tessivo_web_tests
    bridge/AdmissionTests.cpp
    bridge/WebLogicTests.cpp
    bridge/WebBridgeTests.cpp
    bridge/LiveStreamTests.cpp
    bridge/WebAudioFormTests.cpp
    ${PROJECT_SOURCE_DIR}/programs/bridge/TerminalQr.cpp)
target_link_libraries(tessivo_web_tests PRIVATE tessivo_bridge tessivo_testkit PkgConfig::QRCODEGEN PkgConfig::OPUS Boost::headers)
gtest_discover_tests(tessivo_web_tests DISCOVERY_MODE PRE_TEST)

# The page in a real browser (Debian's Chromium, driven by playwright-core from tests/bridge's
# package.json, installed by scripts/test.sh with npm ci), against the built bundle in the
# headless host and tessivo-bridge, in a private network namespace where the page
# is served from 192.168.137.5: a local-network address, so no secure context. About a minute.
# Its processes run at a raised priority, as a phone gives its foreground page the processor.
add_test(NAME web_PageInABrowser
    COMMAND nice -n -10 ${TESSIVO_ISOLATED} node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/browser.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# TESSIVO_SANITIZED tells the test that timing figures mean nothing in this build.
if(TESSIVO_SANITIZE STREQUAL "")
    set(_tessivo_sanitized 0)
else()
    set(_tessivo_sanitized 1)
endif()
set_tests_properties(web_PageInABrowser PROPERTIES TIMEOUT 300 LABELS "e2e;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK} ENVIRONMENT
    "TESSIVO_HOST_PATH=$<TARGET_FILE:tessivo-host>;TESSIVO_BRIDGE_PATH=$<TARGET_FILE:tessivo-bridge>;TESSIVO_PROBE_PATH=$<TARGET_FILE:tessivo-probe>;TESSIVO_BUNDLE_PATH=${TESSIVO_VST3_BUNDLE};TESSIVO_OUT=${CMAKE_SOURCE_DIR}/out;TESSIVO_SANITIZED=${_tessivo_sanitized}")

# The plug-in serving phone browsers itself: browser mode switched by a click in its window, the
# browser link read back from the QR code, Chromium playing from a phone's address of its own on
# the test network; every sample traced to the ramp; the limits and the unloading. About a minute.
add_test(NAME web_PluginServesBrowsers
    COMMAND nice -n -10 ${TESSIVO_ISOLATED} node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/plugin.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(web_PluginServesBrowsers PROPERTIES TIMEOUT 300 LABELS "e2e;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK} ENVIRONMENT
    "TESSIVO_HOST_PATH=$<TARGET_FILE:tessivo-host>;TESSIVO_PROBE_PATH=$<TARGET_FILE:tessivo-probe>;TESSIVO_BUNDLE_PATH=${TESSIVO_VST3_BUNDLE};TESSIVO_OUT=${CMAKE_SOURCE_DIR}/out;TESSIVO_SANITIZED=$<BOOL:${TESSIVO_SANITIZE}>")

# The page in each engine a phone user has, from Debian: Chromium at a phone's size with touch, as
# a desktop and as an iPhone before Safari 16.4 (the media-element route), Firefox ESR over
# WebDriver BiDi, WebKitGTK's MiniBrowser through WebKitWebDriver. Each plays into a sound server
# the test starts itself (tests/bridge/SoundServer.mjs), whose sink is traced to the ramp, from a
# host 300 ppm fast; then the screen's video and the screen-off stream. About 40 s each.
foreach(_setup chromium-phone chromium-desktop chromium-iphone firefox webkit)
    add_test(NAME web_Engine_${_setup}
        COMMAND nice -n -10 ${TESSIVO_ISOLATED} node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/engines.test.mjs
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(web_Engine_${_setup} PROPERTIES TIMEOUT 300 LABELS "e2e;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK} ENVIRONMENT
        "TESSIVO_WEB_SETUP=${_setup};TESSIVO_HOST_PATH=$<TARGET_FILE:tessivo-host>;TESSIVO_PROBE_PATH=$<TARGET_FILE:tessivo-probe>;TESSIVO_BUNDLE_PATH=${TESSIVO_VST3_BUNDLE};TESSIVO_OUT=${CMAKE_SOURCE_DIR}/out;TESSIVO_SANITIZED=$<BOOL:${TESSIVO_SANITIZE}>")
endforeach()

# The page's own logic in Node: jitter buffer, resampler, clock follower.
add_test(NAME web_PageLogic COMMAND node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/page-logic.test.mjs)

# The page's player in simulated time: ten minutes on each kind of link and phone, every sample
# checked (about 20 s).
add_test(NAME web_PageSimulation COMMAND node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/page-simulation.test.mjs)

# The browser recorder's recording laid out by the output's frames, in Node.
add_test(NAME web_Recording COMMAND node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/recording.test.mjs)

# The window's Quality and Mode as a browser hears them: each choice clicked in the plug-in's
# window in the headless host, Chromium on a phone's address taking the page's input (Opus decoded
# by the page's WebAssembly); Lossless and Mono bit for bit, Normal within a dithered 16-bit step,
# Low the tones at one lag; the line the page shows. About half a minute.
add_test(NAME web_QualityAndMode
    COMMAND nice -n -10 ${TESSIVO_ISOLATED} node --test ${CMAKE_CURRENT_SOURCE_DIR}/bridge/selectors.test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(web_QualityAndMode PROPERTIES TIMEOUT 300 LABELS "e2e;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK} ENVIRONMENT
    "TESSIVO_HOST_PATH=$<TARGET_FILE:tessivo-host>;TESSIVO_BUNDLE_PATH=${TESSIVO_VST3_BUNDLE};TESSIVO_OUT=${CMAKE_SOURCE_DIR}/out;TESSIVO_SANITIZED=$<BOOL:${TESSIVO_SANITIZE}>")
