#pragma once

#include <string>

/** The page phones open: page/index.html with its scripts inlined (EmbedPage.cmake), built into
    the program so the bridge serves it from memory.
*/
namespace WebPage
{
    std::string html();
}
