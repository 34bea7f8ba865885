#include "tarvel/base/word_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvel::swar {
namespace {

// Bytes below 0x20, and '=': one test made of the carry-prone "below" trick and an
// equality, as the renderer's tests are.
bool special(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '='; }
std::uint64_t specialBytes(std::uint64_t word) { return BytesBelow(word, 0x20) | BytesEqual(word, '='); }

// Every length up to three words, with zero, one or two special bytes at every place:
// the scans must agree with a plain byte loop whatever the length and the alignment of
// the tail that a word does not cover.
TEST(WordScan, AgreesWithAByteLoopAtEveryLengthAndPlace) {
  for (std::size_t length = 0; length <= 24; ++length) {
    for (std::size_t first = 0; first <= length; ++first) {
      for (std::size_t second = first; second <= length; ++second) {
        std::string text(length, 'x');
        if (first < length) text[first] = '\x1b';
        if (second < length && second != first) text[second] = '=';
        std::size_t want = 0;
        while (want < length && !special(text[want])) ++want;
        SCOPED_TRACE(testing::Message() << "length " << length << ", special at " << first << " and " << second);
        EXPECT_EQ(AnyFlagged(text, specialBytes, 'x'), want < length);
        for (std::size_t from = 0; from <= length; ++from) {
          std::size_t wantFrom = from;
          while (wantFrom < length && !special(text[wantFrom])) ++wantFrom;
          EXPECT_EQ(FindFirst(text, from, specialBytes, [&](std::size_t i) { return special(text[i]); }), wantFrom);
        }
      }
    }
  }
}

TEST(WordScan, BytesOutsideAsciiIsExactForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::uint64_t word = kOnes * static_cast<unsigned char>(byte);
    const bool outside = byte < 0x20 || byte >= 0x7f;
    EXPECT_EQ(BytesOutsideAscii(word, 0x20), outside ? kHighBits : 0) << byte;
  }
}

}  // namespace
}  // namespace tarvel::swar
