// UTF-8 decoding and encoding, and the Unicode character classes that the system's
// text rules need (white space trimming, printable characters for quoting).
// Invalid input never fails: a byte that does not start a valid sequence decodes as
// U+FFFD with width 1, which is how every reader here replaces invalid UTF-8.
#pragma once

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

// Lower case for matching against ASCII names: ASCII letters are lowered, and so are
// the two non-ASCII code points whose lower case is an ASCII letter (U+0130 to i,
// U+212A KELVIN SIGN to k). Every other byte is kept as it is, since it can never match.
std::string LowerForAsciiMatch(std::string_view text);

}  // namespace tarvel::utf8
