# Tessivo on the master bus of a real DAW: Debian's Ardour 7 loads the built bundle headless,
# plays a generated signal through it and records the master; the driver talks to Tessivo over
# loopback UDP meanwhile. It binds port 49320, so it runs in a private network namespace
# (unshare -n, needs root). A sanitizer build's module can't load into a host that lacks the
# sanitizer's runtime, so only ordinary builds run it.
if(TESSIVO_SANITIZE STREQUAL "")
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    # Loopback plus a private-network address for Tessivo to advertise; no display needed.
    add_test(NAME ardour_MasterBus
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/private-network.sh ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/ardour/master-bus-test.py
            --bundle ${TESSIVO_VST3_BUNDLE}
            --work ${CMAKE_CURRENT_BINARY_DIR}/ardour-master-bus)
    set_tests_properties(ardour_MasterBus PROPERTIES TIMEOUT 300 LABELS "ardour;e2e;heavy" RESOURCE_LOCK ${TESSIVO_HEAVY_LOCK})
endif()
