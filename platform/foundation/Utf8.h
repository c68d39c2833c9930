#pragma once
// Small UTF-8 helpers shared by the text parsers and formatters. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Appends one code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Reads a quoted string's body, from text[pos] (just past its opening quote) through its closing
// `quote`, onto `out` with its C escapes decoded: \n \t \r \a \b \f \v; up to three octal
// digits; \U or \u with up to four hex digits, a UTF-16 surrogate pair joined and a lone
// surrogate U+FFFD; any other escaped character stands for itself. pos ends past the closing
// quote. Returns nullptr, or what is wrong: "unterminated string", "\U without hex digits".
const char* readCEscapedString(std::string_view text, std::size_t& pos, char quote,
                               std::string& out);

}  // namespace tw
