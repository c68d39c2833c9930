/*
 * Encodes code points as UTF-8 and decodes the body of a quoted, C-escaped string into UTF-8.
 * readCEscapedString walks the text once: it copies plain bytes unchanged and sends every numeric
 * escape through appendUtf8, so octal and \U values come out as encoded characters rather than raw
 * bytes. A \U high surrogate is held in pendingHigh until the next step shows whether a low
 * surrogate completes it.
 */
#include "platform/foundation/Utf8.h"

namespace tw {

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The shortest form is chosen by the value's size, e.g. U+00E9 gives 0xC3 0xA9 (0xC0|3,
    // 0x80|0x29); values rewritten to U+FFFD take the three-byte branch.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* readCEscapedString(std::string_view text, std::size_t& pos, char quote,
                               std::string& out) {
  std::uint32_t pendingHigh = 0;  // a \U high surrogate waiting for its partner
  // Runs before anything else is appended, so a high surrogate not directly followed by a \U low
  // surrogate becomes U+FFFD in its own place.
  auto flushHigh = [&] {
    if (pendingHigh) appendUtf8(out, 0xFFFD);
    pendingHigh = 0;
  };
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == quote) {
      flushHigh();
      return nullptr;
    }
    if (c != '\\') {
      flushHigh();
      out += c;
      continue;
    }
    // A backslash as the last character ends the loop, and the string is reported unterminated.
    if (pos >= text.size()) break;
    char e = text[pos++];
    if (e == 'U' || e == 'u') {
      std::uint32_t u = 0;
      int n = 0;
      // At most four hex digits are read, so \U1F600 gives U+1F60 followed by a literal '0'.
      while (n < 4 && pos < text.size() && hexDigit(text[pos]) >= 0) {
        u = (u << 4) | static_cast<std::uint32_t>(hexDigit(text[pos++]));
        ++n;
      }
      if (n == 0) return "\\U without hex digits";
      if (u >= 0xD800 && u <= 0xDBFF) {
        flushHigh();
        pendingHigh = u;
      } else if (u >= 0xDC00 && u <= 0xDFFF && pendingHigh) {
        appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
        pendingHigh = 0;
      } else {
        flushHigh();
        // A low surrogate with no pending high lands here, and appendUtf8 turns it into U+FFFD.
        appendUtf8(out, u);
      }
      continue;
    }
    flushHigh();
    if (e >= '0' && e <= '7') {
      auto v = static_cast<std::uint32_t>(e - '0');
      // \777 reads as 511 and becomes the two-byte encoding of U+01FF, not a single byte.
      for (int n = 1; n < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++n)
        v = v * 8 + static_cast<std::uint32_t>(text[pos++] - '0');
      appendUtf8(out, v);
      continue;
    }
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        out += e;  // \" \\ \' and anything else stand for themselves
    }
  }
  return "unterminated string";
}

}  // namespace tw
