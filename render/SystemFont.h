// SystemFont: the TrueType font used when a font the scenes name ("msyh.ttf", "simhei.ttf") is not
// in the content. It must cover Chinese, so both scene languages read.
#pragma once

#include <string>

namespace render {

// First hit of: the environment variable RIDEDECK_FONT; the files of Debian's CJK font packages
// (fonts-wqy-microhei and others) and Android's system CJK fonts; fontconfig's choice for Chinese
// (fc-match, where it is installed); DejaVu as a last resort without Chinese. "" when none exists.
// The phone build looks only at the phone's own font files (/system/fonts: Noto Sans CJK, else
// Droid Sans Fallback, else Roboto without Chinese) and starts no process.
// The result is computed once per process.
const std::string& systemFallbackFont();

// The same search, uncached: an explicit override first, fontconfig only when asked.
std::string findFallbackFont(const char* envOverride, bool askFontconfig);

}  // namespace render
