#include "tarvel/base/quote.h"

#include "tarvel/base/utf8.h"

namespace tarvel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// The letter of C's one-letter escape for the controls that have one, else 0.
char shortEscape(char32_t r) {
  switch (r) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

}  // namespace

void AppendEscapedRune(std::string& out, char32_t r) {
  if (const char letter = shortEscape(r)) {
    out += '\\';
    out += letter;
  } else if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const utf8::Rune rune = utf8::Decode(text);
    if (!rune.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (rune.value == '"' || rune.value == '\\') {
      out += '\\';
      out += static_cast<char>(rune.value);
    } else if (utf8::IsPrint(rune.value)) {
      out.append(text.substr(0, rune.width));
    } else {
      AppendEscapedRune(out, rune.value);
    }
    text.remove_prefix(rune.width);
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

}  // namespace tarvel
