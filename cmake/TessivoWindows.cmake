# Windows (MinGW-w64 cross build, see MinGW-w64.cmake): what the module needs beyond the Linux
# build. Included by the root CMakeLists.txt after the plug-in's targets exist.

set(TESSIVO_WINDOWS_DEPS "" CACHE PATH "Prefix with the MinGW builds of libpng, libjpeg, qrcodegen")

if(NOT EXISTS "${TESSIVO_WINDOWS_DEPS}/lib/libpng.a" OR NOT EXISTS "${TESSIVO_WINDOWS_DEPS}/lib/libjpeg.a")
    message(FATAL_ERROR "TESSIVO_WINDOWS_DEPS must name the prefix filled by scripts/windows-deps.sh")
endif()

# Debian's framework has no image decoders of its own; on Linux it links the system's through
# pkg-config, on Windows nothing does. Every target that compiles the graphics module needs them.
add_library(tessivo_windows_png STATIC IMPORTED)
set_target_properties(tessivo_windows_png PROPERTIES
    IMPORTED_LOCATION "${TESSIVO_WINDOWS_DEPS}/lib/libpng.a"
    INTERFACE_INCLUDE_DIRECTORIES "${TESSIVO_WINDOWS_DEPS}/include"
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

add_library(tessivo_windows_jpeg STATIC IMPORTED)
set_target_properties(tessivo_windows_jpeg PROPERTIES
    IMPORTED_LOCATION "${TESSIVO_WINDOWS_DEPS}/lib/libjpeg.a"
    INTERFACE_INCLUDE_DIRECTORIES "${TESSIVO_WINDOWS_DEPS}/include")

target_link_libraries(juce_graphics INTERFACE tessivo_windows_png tessivo_windows_jpeg)

# The module exports exactly GetPluginFactory, InitDll and ExitDll (Tessivo.def). GNU ld adds
# every __declspec(dllexport) symbol to a .def file's list, and the framework's client marks its
# renamed factory function that way, so its one translation unit gets the attribute made inert.
target_sources(Tessivo_VST3 PRIVATE ${CMAKE_SOURCE_DIR}/plugin/Tessivo.def)
get_target_property(_tessivo_client_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set_property(SOURCE "${_tessivo_client_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
    TARGET_DIRECTORY Tessivo_VST3
    APPEND PROPERTY COMPILE_DEFINITIONS "dllexport=__unused__")

# The version resource (company, description, product, versions), written by the framework's
# helper from the plug-in's own settings, as it does for applications.
set(_tessivo_rc "${CMAKE_CURRENT_BINARY_DIR}/Tessivo_artefacts/JuceLibraryCode/TessivoVersion.rc")
add_custom_command(OUTPUT "${_tessivo_rc}"
    COMMAND juce::juceaide rcfile "$<TARGET_PROPERTY:Tessivo,JUCE_INFO_FILE>" "${_tessivo_rc}"
    DEPENDS "$<TARGET_PROPERTY:Tessivo,JUCE_INFO_FILE>"
    VERBATIM)
target_sources(Tessivo_VST3 PRIVATE "${_tessivo_rc}")

# What ships carries no symbol table.
target_link_options(Tessivo_VST3 PRIVATE $<$<CONFIG:Release>:-s>)

# The pairing credentials come from the system's cryptographic generator (BCryptGenRandom).
target_link_libraries(Tessivo PRIVATE bcrypt)

# LAME, the live stream's MP3 encoder, beside the module in the bundle: the web bridge loads it
# from there at run time (bridge/Mp3Encoder), so it stays a library of its own (LGPL). libcurl
# is inside the module; its licence goes beside it, as its terms ask.
add_custom_command(TARGET Tessivo_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${TESSIVO_WINDOWS_DEPS}/bin/libmp3lame-0.dll"
            "${TESSIVO_WINDOWS_DEPS}/bin/libmp3lame-0.LICENSE.txt" "${TESSIVO_WINDOWS_DEPS}/lib/libcurl.LICENSE.txt"
            "$<TARGET_FILE_DIR:Tessivo_VST3>/"
    VERBATIM)
