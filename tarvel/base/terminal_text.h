// Text from a log on its way to a terminal. A terminal obeys some characters instead of
// showing them: C0 controls and DEL move the cursor, ring or erase, ESC and the C1
// controls (U+009B is CSI) start sequences that clear the screen or retitle the window,
// and the bidirectional overrides and isolates (U+202A..U+202E, U+2066..U+2069) reorder
// what follows them. Terminal-safe text shows each of these as the escape AppendQuoted
// writes for it (\x1b, \r, \x7f, \u009b, \u202e), keeps tabs, and follows each line feed
// with an indent, so that text spread over several lines can never start a line at the
// first column, where records start. Text without any of them is kept byte for byte.
// Bytes that are not valid UTF-8 are kept as they are: a UTF-8 terminal shows them as
// replacement characters and obeys none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/base/word_scan.h"

namespace tarvel {

// What follows a line feed inside terminal-safe text.
inline constexpr std::string_view kContinuationIndent = "    ";

// The offset of the first character from `from` on that terminal-safe text does not keep
// as it stands (a line feed included), or text.size() when there is none.
std::size_t FindTerminalUnsafe(std::string_view text, std::size_t from = 0);

// Inline, as renderers ask it of every message and key.
inline bool IsTerminalSafe(std::string_view text);

// Appends the terminal-safe form of text.
void AppendTerminalSafe(std::string& out, std::string_view text);

// Turns what out holds from offset `from` on into its terminal-safe form, in place.
void MakeTerminalSafe(std::string& out, std::size_t from);

// A name (a file path, a key's origin) shown on one line beside a verdict: like
// terminal-safe text, but tabs and line feeds are escaped too (\t, \n), so a name can
// neither move the cursor nor start a line of its own that looks like another verdict.
// A name without any such character is kept byte for byte.
void AppendSafeName(std::string& out, std::string_view name);
std::string SafeName(std::string_view name);

// The length in bytes (2 or 3) of the C1 control or bidirectional override or isolate
// whose UTF-8 form starts at text[i], or 0 when none starts there. Only the lead bytes
// 0xC2 and 0xE2 can start one.
inline std::size_t TerminalCommandWidth(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const std::size_t left = text.size() - i;
  if (byte(i) == 0xC2) return left >= 2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F ? 2 : 0;
  if (byte(i) != 0xE2 || left < 3) return 0;
  const unsigned char second = byte(i + 1), third = byte(i + 2);
  const bool embeddingOrOverride = second == 0x80 && third >= 0xAA && third <= 0xAE;  // U+202A..U+202E
  const bool isolate = second == 0x81 && third >= 0xA6 && third <= 0xA9;               // U+2066..U+2069
  return embeddingOrOverride || isolate ? 3 : 0;
}

namespace internal {

// Flags the bytes that may start a character terminal-safe text changes: every C0
// control (tabs included, sorted out later), DEL, and the lead bytes of the C1 controls
// and of the bidi characters.
inline std::uint64_t terminalCandidates(std::uint64_t word) {
  return swar::BytesBelow(word, 0x20) | swar::BytesEqual(word, 0x7f) | swar::BytesEqual(word, '\xC2') |
         swar::BytesEqual(word, '\xE2');
}

// Whether text holds anything but printable ASCII. Text that does not is terminal-safe
// as it stands: that settles most texts in a few instructions.
inline bool mayBeTerminalUnsafe(std::string_view text) {
  return swar::AnyFlagged(text, [](std::uint64_t word) { return swar::BytesOutsideAscii(word, 0x20); }, 'a');
}

}  // namespace internal

inline bool IsTerminalSafe(std::string_view text) {
  return !internal::mayBeTerminalUnsafe(text) || FindTerminalUnsafe(text) == text.size();
}

}  // namespace tarvel
