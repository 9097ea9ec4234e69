# Builds the page phones open, one file with its scripts inlined, and writes it as C++:
#   cmake -DPAGE_DIR=... -DSCRIPTS=a.js,b.js [-DLIBRARIES=/path/lib.min.js,...] -DOUTPUT=WebPage.cpp -P EmbedPage.cmake
# LIBRARIES are scripts from npm inlined before the page's own, byte for byte but for one thing:
# inside a <script> element a browser reads a NUL as U+FFFD, so each NUL, which a library keeps
# only within a raw template string (opus-decoder's encoded WebAssembly), is written as the
# substitution ${"\0"}, which puts the same character back; a NUL after one backslash, which
# would escape the substitution's "$", as ${"\\\0"} in place of both. A NUL after more than one
# backslash stops the build: no version so far has one.
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")
file(READ "${PAGE_DIR}/index.html" page)

set(marker "<!-- scripts -->")
string(FIND "${page}" "${marker}" at)
string(LENGTH "${marker}" markerLength)
string(SUBSTRING "${page}" 0 ${at} before)
math(EXPR afterAt "${at} + ${markerLength}")
string(SUBSTRING "${page}" ${afterAt} -1 after)

set(scripts "")
foreach(script IN LISTS SCRIPTS)
    file(READ "${PAGE_DIR}/${script}" text)
    string(APPEND scripts "${text}")
endforeach()

string(HEX "${before}<script>\n" hex)

foreach(library IN LISTS LIBRARIES)
    file(READ "${library}" libraryHex HEX)
    # Byte by byte (pairs of digits, so a match never straddles two bytes).
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1," libraryHex "${libraryHex}")
    string(FIND ",${libraryHex}" ",5c,5c,00," escapedTwice)
    if(NOT escapedTwice EQUAL -1)
        message(FATAL_ERROR "${library}: a NUL after two backslashes, which EmbedPage.cmake cannot inline")
    endif()
    string(REPLACE ",5c,00," ",24,7b,22,5c,5c,5c,30,22,7d," libraryHex ",${libraryHex}")
    string(REPLACE ",00," ",24,7b,22,5c,30,22,7d," libraryHex "${libraryHex}")
    string(REPLACE "," "" libraryHex "${libraryHex}")
    string(HEX "\n" newline)
    string(APPEND hex "${libraryHex}${newline}")
endforeach()

string(HEX "${scripts}</script>${after}" rest)
string(APPEND hex "${rest}")

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from page/ by EmbedPage.cmake.\n#include \"WebPage.h\"\n\n"
     "namespace\n{\n    const unsigned char bytes[] = { ${bytes} };\n}\n\n"
     "std::string WebPage::html()\n{\n    return std::string (reinterpret_cast<const char*> (bytes), sizeof (bytes));\n}\n")
