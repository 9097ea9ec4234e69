# How the project's targets are made, in one place.

# The programs land in one folder of the build: build/bin.
set(TESSIVO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

function(tessivo_program target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TESSIVO_BIN_DIR})

    foreach(config Debug Release RelWithDebInfo MinSizeRel)
        string(TOUPPER ${config} upper)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY_${upper} ${TESSIVO_BIN_DIR})
    endforeach()
endfunction()

# Lets a target compile against the framework exactly as the plug-in's shared code does, and
# link that code, the framework's modules in it: for the tests, the benchmarks and the tools that
# drive the plug-in in-process (a program that needs only the framework takes
# tessivo_framework_library instead).
function(tessivo_use_plugin_code target)
    target_link_libraries(${target} PRIVATE Tessivo)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,COMPILE_DEFINITIONS>)
endfunction()

# A static library of the framework's own modules (and the modules they need), for a program that
# is no plug-in and uses none of its code: compiled once, with the settings every program of
# Tessivo has, and handed on to what links it, which compiles against the same settings.
function(tessivo_framework_library target)
    add_library(${target} STATIC)

    foreach(module ${ARGN})
        target_link_libraries(${target} PRIVATE juce::${module})
    endforeach()

    target_link_libraries(${target} PUBLIC juce::juce_recommended_config_flags)
    target_compile_definitions(${target}
        PUBLIC
            JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
            JUCE_USE_CURL=0
            JUCE_WEB_BROWSER=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_MODAL_LOOPS_PERMITTED=0
        INTERFACE
            $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
endfunction()

# One part of the plug-in (a folder): its objects go into the plug-in's shared code, compiled
# with the framework's settings and the project's warnings.
function(tessivo_plugin_part target)
    add_library(${target} OBJECT ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,COMPILE_OPTIONS>)
    target_link_libraries(${target} PRIVATE tessivo_warnings juce::juce_recommended_config_flags)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    target_link_libraries(Tessivo PRIVATE ${target})
endfunction()
