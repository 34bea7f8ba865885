// Testing eight bytes of text at a time. The classic "has a zero byte" bit trick,
// (x - 0x01..) & ~x & 0x80.., flags the bytes of x that are zero, and with 0xNN.. in
// place of 0x01.. the bytes below NN. A borrow only carries into bytes above a byte that
// really matched, so the lowest flag of a word always marks the first match; flags above
// it may be false. The JSON reader and the pretty renderer both scan text this way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvel::swar {

// The first byte in memory is the lowest of a loaded word.
static_assert(std::endian::native == std::endian::little, "word scans assume little-endian byte order");

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The eight bytes from p on, which may lie anywhere.
inline std::uint64_t LoadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// High bit set in each byte of word below bound, which is at most 0x80.
inline std::uint64_t BytesBelow(std::uint64_t word, unsigned char bound) {
  return (word - kOnes * bound) & ~word & kHighBits;
}

// High bit set in each byte of word that equals byte.
inline std::uint64_t BytesEqual(std::uint64_t word, char byte) {
  return BytesBelow(word ^ (kOnes * static_cast<unsigned char>(byte)), 1);
}

// High bit set in each byte of word below first (at most 0x7f), equal to DEL, or 0x80 and
// above: the bytes that are not printable ASCII, for first 0x20. Exact for every byte,
// as no carry crosses from one byte into the next.
inline std::uint64_t BytesOutsideAscii(std::uint64_t word, unsigned char first) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t notBelow = low7 + kOnes * (0x80 - first);  // high bit: low seven bits >= first
  const std::uint64_t del = low7 + kOnes;                         // high bit: low seven bits all set
  return (~notBelow | del | word) & kHighBits;
}

// The index of the first byte flagged in flags, which must not be zero.
inline std::size_t FirstFlagged(std::uint64_t flags) { return static_cast<std::size_t>(std::countr_zero(flags)) / 8; }

// Whether flags(word) flags a byte of text, eight bytes at a time, the last eight
// overlapping. A text under eight bytes is tested as one word padded with pad bytes,
// which flags must never flag.
template <class Flags>
bool AnyFlagged(std::string_view text, Flags flags, char pad) {
  if (text.size() < 8) {
    // Whether a byte is flagged does not depend on its neighbours, so the bytes may be
    // tested in any arrangement and some twice: from four bytes on, the first four and
    // the last four (overlapping) fill the word with two loads; below four, the first,
    // middle and last byte cover them all.
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t word;
    if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      word = head | std::uint64_t{tail} << 32;
    } else {
      word = kOnes * static_cast<unsigned char>(pad);
      if (n > 0) {
        word = (word & ~std::uint64_t{0xffffff}) | static_cast<unsigned char>(p[0]) |
               std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
               std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
      }
    }
    return flags(word) != 0;
  }
  for (std::size_t i = 0; text.size() - i > 8; i += 8) {
    if (flags(LoadWord(text.data() + i)) != 0) return true;
  }
  return flags(LoadWord(text.data() + text.size() - 8)) != 0;
}

// The first eight bytes of text as a big-endian number, padded with zeros. Two texts whose
// prefixes differ compare as their prefixes do (bytes as unsigned values), so that
// sorting keys mostly takes one integer comparison; equal prefixes leave it to the rest.
inline std::uint64_t OrderPrefix(std::string_view text) {
  if (text.size() >= 8) return std::byteswap(LoadWord(text.data()));
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    prefix |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  }
  return prefix;
}

// The offset of the first byte from `from` on for which isMatch(offset) holds, or
// text.size(). candidates(word) flags at least every byte of the word that matches, and
// cheaply; isMatch settles each byte flagged first (and each of the last few bytes,
// which are not tested as a word), so it must answer for any byte.
template <class Candidates, class IsMatch>
std::size_t FindFirst(std::string_view text, std::size_t from, Candidates candidates, IsMatch isMatch) {
  std::size_t i = from;
  while (text.size() - i >= 8) {
    const std::uint64_t flags = candidates(LoadWord(text.data() + i));
    if (flags == 0) {
      i += 8;
      continue;
    }
    i += FirstFlagged(flags);
    if (isMatch(i)) return i;
    ++i;
  }
  for (; i < text.size(); ++i) {
    if (isMatch(i)) return i;
  }
  return text.size();
}

}  // namespace tarvel::swar
