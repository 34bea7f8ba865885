#include "tarvel/base/terminal_text.h"

#include <cstdint>

#include "tarvel/base/quote.h"
#include "tarvel/base/word_scan.h"

namespace tarvel {
namespace {

// Whether the candidate at text[i] really is a character the safe form changes.
bool unsafeAt(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20) return byte != '\t';
  if (byte == 0x7f) return true;
  return TerminalCommandWidth(text, i) != 0;
}

// The code point of the C1 control or bidi character of the given width at text[i].
char32_t commandAt(std::string_view text, std::size_t i, std::size_t width) {
  const auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(text[at])); };
  if (width == 2) return byte(i + 1);  // 0xC2 0x80..0x9F is U+0080..U+009F
  return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
}

// Appends the safe form of the unsafe character at text[i]; returns its length.
std::size_t appendSafeCharacter(std::string& out, std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte == '\n') {
    out += '\n';
    out += kContinuationIndent;
    return 1;
  }
  if (byte < 0x80) {
    AppendEscapedRune(out, byte);
    return 1;
  }
  const std::size_t width = TerminalCommandWidth(text, i);
  AppendEscapedRune(out, commandAt(text, i, width));
  return width;
}

}  // namespace

std::size_t FindTerminalUnsafe(std::string_view text, std::size_t from) {
  return swar::FindFirst(text, from, internal::terminalCandidates, [&](std::size_t i) { return unsafeAt(text, i); });
}

void AppendTerminalSafe(std::string& out, std::string_view text) {
  if (!internal::mayBeTerminalUnsafe(text)) {
    out += text;
    return;
  }
  std::size_t copied = 0;
  for (std::size_t i = FindTerminalUnsafe(text); i < text.size(); i = FindTerminalUnsafe(text, copied)) {
    out.append(text.substr(copied, i - copied));
    copied = i + appendSafeCharacter(out, text, i);
  }
  out.append(text.substr(copied));
}

void MakeTerminalSafe(std::string& out, std::size_t from) {
  if (!internal::mayBeTerminalUnsafe(std::string_view(out).substr(from))) return;
  const std::size_t first = FindTerminalUnsafe(out, from);
  if (first == out.size()) return;
  const std::string rest = out.substr(first);
  out.resize(first);
  AppendTerminalSafe(out, rest);
}

}  // namespace tarvel
