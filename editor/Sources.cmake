# Sources of the editor (relative to the project root).
set(TESSIVO_EDITOR_SOURCES
    editor/CherryButton.cpp
    editor/ControlImageCache.cpp
    editor/EditorLayout.cpp
    editor/LayerCache.cpp
    editor/PairingCard.cpp
    editor/Palette.cpp
    editor/SegmentedControl.cpp
    editor/TessivoEditor.cpp)
