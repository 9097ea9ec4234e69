# Sources of the editor (relative to the project root).
set(TESSIVO_EDITOR_SOURCES)
