// Quoted forms of texts for messages.
#pragma once

#include "runnerclient/cxx20.h"

#include <string>
#include <string_view>

namespace runnerclient {

// `text` in double quotes with backslash escapes: \a \b \f \n \r \t \v, \" and \\;
// other control bytes, 0x7F and bytes that are not valid UTF-8 as \xHH; characters that
// are not printable as \uHHHH or \UHHHHHHHH; everything else unchanged.
std::string quote(std::string_view text);

// One byte shown as the character with that code (U+0000 to U+00FF) in single quotes,
// escaped by the same rules ('\'' for a single quote, '"' unescaped).
std::string quoteByte(unsigned char byte);

// Whether a code point is a letter, mark, number, punctuation or symbol, or U+0020.
bool isPrintable(char32_t codePoint);

}  // namespace runnerclient
