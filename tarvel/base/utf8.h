// UTF-8 decoding and encoding, and the Unicode character classes that the system's
// text rules need (white space trimming, printable characters for quoting).
// Invalid input never fails: a byte that does not start a valid sequence decodes as
// U+FFFD with width 1, which is how every reader here replaces invalid UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;  // kReplacement for an invalid byte
  int width;       // bytes consumed, at least 1 when the input is not empty
  bool valid;      // false when the bytes were not valid UTF-8
};

// Decodes the rune at the start of text (text must not be empty). Surrogates,
// overlong forms and values above U+10FFFF are invalid.
Rune Decode(std::string_view text);

// Appends the UTF-8 form of r (U+FFFD for a surrogate or a value above U+10FFFF).
void Append(std::string& out, char32_t r);

// True when every byte of text belongs to a valid sequence.
bool IsValid(std::string_view text);

// White space as Unicode defines it: ASCII \t \n \v \f \r and space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);

// Removes leading and trailing white space (IsSpace) from text.
std::string_view TrimSpace(std::string_view text);

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space, as
// assigned by the Unicode version named in printable_ranges.inc. Controls, other spaces,
// format characters, line and paragraph separators, surrogates, private use,
// noncharacters and unassigned code points are not.
bool IsPrint(char32_t r);

// The width of the printable character that starts text (non-empty, its first byte 0x80
// or above), or 0 when the bytes there are not valid UTF-8 or the character is not
// printable: Decode and IsPrint in one. Inline for the two- and three-byte forms that
// most scripts use, since quoting asks it of every such character it copies.
inline int PrintableWidth(std::string_view text);

// Lower case for matching against ASCII names: ASCII letters are lowered, and so are
// the two non-ASCII code points whose lower case is an ASCII letter (U+0130 to i,
// U+212A KELVIN SIGN to k). Every other byte is kept as it is, since it can never match.
std::string LowerForAsciiMatch(std::string_view text);

namespace internal {

// IsPrint's table for the Basic Multilingual Plane, one bit per code point.
extern const std::array<std::uint64_t, 0x10000 / 64> kPrintableBmpBits;

inline bool isPrintBmp(char32_t r) { return (kPrintableBmpBits[r >> 6] >> (r & 63)) & 1; }

}  // namespace internal

inline int PrintableWidth(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const char32_t first = byte(0);
  // The limits of a valid sequence, as Decode has them: no overlong forms (below C2, and
  // E0 with a second byte below A0) and no surrogates (ED with A0 or above) here.
  if (first >= 0xC2 && first <= 0xDF && text.size() >= 2 && continues(1)) {
    return internal::isPrintBmp(((first & 0x1F) << 6) | (byte(1) & 0x3F)) ? 2 : 0;
  }
  if (first >= 0xE1 && first <= 0xEF && first != 0xED && text.size() >= 3 && continues(1) && continues(2)) {
    return internal::isPrintBmp(((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)) ? 3 : 0;
  }
  const Rune rune = Decode(text);
  return rune.valid && IsPrint(rune.value) ? rune.width : 0;
}

}  // namespace tarvel::utf8
