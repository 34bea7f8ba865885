#include "tarvel/base/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace tarvel::utf8 {
namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

bool isSurrogate(char32_t r) { return r >= 0xD800 && r <= 0xDFFF; }

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte for each lead byte; the third and fourth bytes
// are always 80..BF. Narrowing the second byte is what rules out overlong forms
// (E0, F0), surrogates (ED) and values above U+10FFFF (F4), as the Unicode standard's
// table of well-formed sequences does.
struct Lead {
  int width;
  unsigned char secondLow, secondHigh;
};

Lead leadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr Rune kInvalid{kReplacement, 1, false};

// The printable code points as [first, last] ranges, generated from the Unicode
// database by gen_printable.py. The table lists what is printable rather than what is
// not, so that code points unassigned in that Unicode version are escaped: a reader
// cannot tell one from a blank or an invisible character, and a later version may give
// it any meaning. The BMP half takes 16-bit pairs to keep the common lookups compact.
template <typename CodeUnit>
struct PrintableRange {
  CodeUnit first, last;
};

#include "tarvel/base/printable_ranges.inc"

template <typename CodeUnit, std::size_t N>
bool inRanges(const PrintableRange<CodeUnit> (&ranges)[N], char32_t r) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), r,
                                    [](char32_t value, const PrintableRange<CodeUnit>& range) {
                                      return value < range.first;
                                    });
  return it != std::begin(ranges) && r <= std::prev(it)->last;
}

// The BMP as a bitmap (8 KiB) built from the same table at compile time: quoting asks
// about every code point of every string the pretty handler quotes, and text in
// Cyrillic, Greek or CJK would otherwise cost a binary search per character. Ranges
// are set a word at a time, so that building it takes few constant-evaluation steps.
constexpr std::array<std::uint64_t, 0x10000 / 64> printableBmpBits() {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  for (const auto& range : kPrintableBmp) {
    for (std::uint32_t r = range.first; r <= range.last;) {
      const std::uint32_t wordEnd = (r | 63) < range.last ? (r | 63) : range.last;
      const std::uint32_t count = wordEnd - r + 1;
      const std::uint64_t ones = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      bits[r >> 6] |= ones << (r & 63);
      r = wordEnd + 1;
    }
  }
  return bits;
}

}  // namespace

constinit const std::array<std::uint64_t, 0x10000 / 64> internal::kPrintableBmpBits = printableBmpBits();

Rune Decode(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {first, 1, true};
  const Lead lead = leadOf(first);
  if (lead.width == 0 || text.size() < static_cast<std::size_t>(lead.width)) return kInvalid;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < lead.secondLow || second > lead.secondHigh) return kInvalid;
  char32_t value = first & (0xFF >> (lead.width + 1));
  value = (value << 6) | (second & 0x3F);
  for (int i = 2; i < lead.width; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (!isContinuation(next)) return kInvalid;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, lead.width, true};
}

void Append(std::string& out, char32_t r) {
  if (isSurrogate(r) || r > kMaxRune) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
    return;
  }
  if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (r & 0x3F));
}

bool IsValid(std::string_view text) {
  while (!text.empty()) {
    const Rune rune = Decode(text);
    if (!rune.valid) return false;
    text.remove_prefix(rune.width);
  }
  return true;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  // Both ends are walked rune by rune, so the cost is the white space trimmed, not the
  // length of the text (verification trims every line of a log).
  while (!text.empty()) {
    const Rune rune = Decode(text);
    if (!rune.valid || !IsSpace(rune.value)) break;
    text.remove_prefix(static_cast<std::size_t>(rune.width));
  }
  while (!text.empty()) {
    // The last rune starts at the nearest byte that is not a continuation byte; a valid
    // sequence has the same boundaries read from either end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Rune rune = Decode(text.substr(start));
    if (!rune.valid || start + static_cast<std::size_t>(rune.width) != text.size() || !IsSpace(rune.value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool IsPrint(char32_t r) {
  if (r < 0x10000) return internal::isPrintBmp(r);
  return inRanges(kPrintableSupplementary, r);
}

std::string LowerForAsciiMatch(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= 'A' && c <= 'Z') {
      lowered += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(pos, 2) == "\xC4\xB0") {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      lowered += 'i';
      pos += 1;
    } else if (text.substr(pos, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      lowered += 'k';
      pos += 2;
    } else {
      lowered += c;
    }
  }
  return lowered;
}

}  // namespace tarvel::utf8
