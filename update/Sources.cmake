# Sources of the update checker (relative to the project root).
set(TESSIVO_UPDATE_SOURCES
    update/PluginUpdateChecker.cpp
    update/UpdateDocument.cpp
    update/UpdateSettingsStore.cpp)
