// Word-at-a-time scans over JSON text, shared by the reader and the string decoder.
// Strings are most of a log line, so both test eight bytes at a time (tarvel/base/
// word_scan.h), sixteen where the processor has SSE2. Internal to tarvel::json.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/base/word_scan.h"
#include "tarvel/json/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvel::json::internal {

using swar::BytesBelow;
using swar::BytesEqual;
using swar::FirstFlagged;
using swar::kHighBits;
using swar::LoadWord;

// The first byte from p on that ends plain string content: a quote, a backslash or a
// control character; end when there is none. The bytes passed over are or-ed into
// seenBytes (with a few after the end, so a clear high bit proves the run is ASCII).
inline const char* plainStringEnd(const char* p, const char* const end, std::uint64_t& seenBytes) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64 one does).
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
  __m128i seen = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    seen = _mm_or_si128(seen, chunk);
    // A byte is at most 0x1f exactly when the unsigned maximum of it and 0x1f is 0x1f.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(chunk, control), control));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) {
      if (_mm_movemask_epi8(seen) != 0) seenBytes |= kHighBits;
      return p + std::countr_zero(static_cast<unsigned>(mask));
    }
  }
  if (_mm_movemask_epi8(seen) != 0) seenBytes |= kHighBits;
#endif
  for (; end - p >= 8; p += 8) {
    const std::uint64_t word = LoadWord(p);
    seenBytes |= word;
    const std::uint64_t special = BytesEqual(word, '"') | BytesEqual(word, '\\') | BytesBelow(word, 0x20);
    if (special != 0) return p + FirstFlagged(special);
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seenBytes |= c;
  }
  return p;
}

inline const char* plainStringEnd(const char* p, const char* const end) {
  std::uint64_t seenBytes = 0;
  return plainStringEnd(p, end, seenBytes);
}

// Length of the leading run of ASCII bytes other than the backslash: text that can be
// used as it is, without decoding.
inline std::size_t plainAsciiPrefix(std::string_view text) {
  const auto stops = [](std::uint64_t word) { return (word & kHighBits) | BytesEqual(word, '\\'); };
  if (text.size() < 8) {
    std::size_t n = 0;
    while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80 && text[n] != '\\') ++n;
    return n;
  }
  std::size_t n = 0;
  for (; text.size() - n > 8; n += 8) {
    if (const std::uint64_t stop = stops(LoadWord(text.data() + n)); stop != 0) return n + FirstFlagged(stop);
  }
  // The last eight bytes, overlapping bytes already found plain, so the first stop among
  // them lies at n or later.
  const std::size_t last = text.size() - 8;
  if (const std::uint64_t stop = stops(LoadWord(text.data() + last)); stop != 0) return last + FirstFlagged(stop);
  return text.size();
}

// Length of the leading run of text in which flags(word) flags no byte: eight bytes at a
// time, then the rest one by one, each alone in a word filled up with pad, which flags
// must never flag.
template <class Flags>
std::size_t unflaggedPrefix(std::string_view text, Flags flags, char pad) {
  std::size_t n = 0;
  for (; text.size() - n >= 8; n += 8) {
    if (const std::uint64_t flagged = flags(LoadWord(text.data() + n)); flagged != 0) return n + FirstFlagged(flagged);
  }
  const std::uint64_t padding = swar::kOnes * static_cast<unsigned char>(pad) & ~std::uint64_t{0xff};
  for (; n < text.size(); ++n) {
    if ((flags(padding | static_cast<unsigned char>(text[n])) & 0x80) != 0) break;
  }
  return n;
}

// Length of the leading run of printable ASCII that the writer copies into a string as
// it stands: no quote, backslash or HTML character (<, >, &).
inline std::size_t unescapedAsciiPrefix(std::string_view text) {
  return unflaggedPrefix(
      text,
      [](std::uint64_t word) {
        return swar::BytesOutsideAscii(word, 0x20) | BytesEqual(word, '"') | BytesEqual(word, '\\') |
               BytesEqual(word, '<') | BytesEqual(word, '>') | BytesEqual(word, '&');
      },
      'a');
}

// Length of the leading run of a string literal's bytes that raw JSON keeps as they
// stand: no backslash (whose escaped byte is kept too), no HTML character and no byte
// that may start U+2028 or U+2029.
inline std::size_t rawVerbatimPrefix(std::string_view text) {
  return unflaggedPrefix(
      text,
      [](std::uint64_t word) {
        return BytesEqual(word, '\\') | BytesEqual(word, '<') | BytesEqual(word, '>') | BytesEqual(word, '&') |
               BytesEqual(word, '\xE2');
      },
      'a');
}

// Length of the valid UTF-8 sequence at text[i], a byte of 0x80 or above, or 0. The
// two- and three-byte forms that most scripts use (Latin, Cyrillic, Greek, CJK; not
// the surrogates) are checked inline, with the limits of Utf8SequenceLength; the rest
// are left to it.
inline int multiByteLength(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const auto continues = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  const std::size_t left = text.size() - i;
  const unsigned char first = at(0);
  if (first >= 0xC2 && first <= 0xDF && left >= 2 && continues(1)) return 2;
  if (first >= 0xE1 && first <= 0xEF && first != 0xED && left >= 3 && continues(1) && continues(2)) return 3;
  return Utf8SequenceLength(text.substr(i));
}

// Just past the run of bytes from `from` on that string content keeps as they are: no
// backslash, only valid UTF-8. ASCII stretches are passed over eight bytes at a time.
inline std::size_t verbatimRunEnd(std::string_view body, std::size_t from) {
  std::size_t i = from;
  while (i < body.size()) {
    if (static_cast<unsigned char>(body[i]) < 0x80) {
      if (body[i] == '\\') break;
      i += plainAsciiPrefix(body.substr(i));  // at least the byte at i
      continue;
    }
    const int width = multiByteLength(body, i);
    if (width == 0) break;
    i += static_cast<std::size_t>(width);
  }
  return i;
}

}  // namespace tarvel::json::internal
