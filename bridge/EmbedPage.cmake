# Builds the page phones open, one file with its scripts inlined, and writes it as C++:
#   cmake -DPAGE_DIR=... -DSCRIPTS=a.js,b.js -DOUTPUT=WebPage.cpp -P EmbedPage.cmake
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
file(READ "${PAGE_DIR}/index.html" page)
set(scripts "<script>\n")

foreach(script IN LISTS SCRIPTS)
    file(READ "${PAGE_DIR}/${script}" text)
    string(APPEND scripts "${text}")
endforeach()

string(APPEND scripts "</script>")
string(REPLACE "<!-- scripts -->" "${scripts}" page "${page}")
file(WRITE "${OUTPUT}.html" "${page}")

file(READ "${OUTPUT}.html" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from page/ by EmbedPage.cmake.\n#include \"WebPage.h\"\n\n"
     "namespace\n{\n    const unsigned char bytes[] = { ${bytes} };\n}\n\n"
     "std::string WebPage::html()\n{\n    return std::string (reinterpret_cast<const char*> (bytes), sizeof (bytes));\n}\n")
