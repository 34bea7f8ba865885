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

namespace {

// Just past the run from i on that quoting keeps as it stands: printable characters
// other than the quote and the backslash.
std::size_t keptRunEnd(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
    } else if (const int width = c >= 0x80 ? utf8::PrintableWidth(text.substr(i)) : 0; width != 0) {
      i += static_cast<std::size_t>(width);
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  // Most of a text is kept as it is: it is copied in runs, and only the characters
  // between them are escaped one by one.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t runEnd = keptRunEnd(text, i);
    out.append(text.substr(i, runEnd - i));
    if (runEnd == text.size()) break;
    const utf8::Rune rune = utf8::Decode(text.substr(runEnd));
    if (!rune.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[runEnd]), 2);
    } else if (rune.value == '"' || rune.value == '\\') {
      out += '\\';
      out += static_cast<char>(rune.value);
    } else {
      AppendEscapedRune(out, rune.value);
    }
    i = runEnd + static_cast<std::size_t>(rune.width);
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
