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
# link it: the plug-in's parts, the tests and the tools that drive the plug-in in-process.
function(tessivo_use_core target)
    target_link_libraries(${target} PRIVATE Tessivo)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tessivo,COMPILE_DEFINITIONS>)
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
