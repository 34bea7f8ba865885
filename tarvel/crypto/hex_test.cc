/*
 * Tests the hex codec through its public calls only: digit order and case when encoding, appending
 * onto existing text, decoding either case, a round trip of all 256 byte values, and the exact
 * text of error messages. The kErrors table is shared by HexDecode and HexDecodeInto, so both are
 * held to the same check order (characters before parity) and the same quoting of bad characters.
 */
#include "tarvel/crypto/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 0x0f and 0x10 tell the digit order apart: high half first gives "0f" and "10", and 0xa5 shows
// that letters come out lowercase.
TEST(Hex, EncodesLowercaseHighHalfFirst) {
  EXPECT_EQ(HexEncode(Bytes{0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0xa5, 0xfe, 0xff}),
            "00010f107f80a5feff");
  EXPECT_EQ(HexEncode(Bytes{}), "");
}

// AppendHex writes after the current size of out, so the prefix survives and an empty span leaves
// out unchanged.
TEST(Hex, AppendKeepsWhatIsThere) {
  std::string out = "sig=";
  AppendHex(out, Bytes{0xde, 0xad});
  AppendHex(out, Bytes{});
  AppendHex(out, Bytes{0xbe, 0xef});
  EXPECT_EQ(out, "sig=deadbeef");
}

// "aBcD" mixes cases inside one byte; the digit table gives 'A'–'F' and 'a'–'f' the same values,
// so it decodes like "abcd".
TEST(Hex, DecodesEitherCase) {
  struct Case {
    std::string_view name, input;
    Bytes want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"lowercase", "00ff7f80", {0x00, 0xff, 0x7f, 0x80}},
      {"uppercase", "DEADBEEF", {0xde, 0xad, 0xbe, 0xef}},
      {"mixed within a byte", "aBcD", {0xab, 0xcd}},
      {"every digit",
       "0123456789abcdefABCDEF",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = HexDecode(c.input);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Each byte becomes exactly two digits, so 256 bytes give 512 characters.
TEST(Hex, EveryByteRoundTrips) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = HexEncode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(HexDecode(text), all);
}

// want is the whole message, so the offset and the escaped form of the bad character are both
// checked exactly.
struct ErrorCase {
  std::string_view name, input, want;
};

// The first bad character wins over parity, and the message shows invisible and
// non-ASCII characters in escaped form with their byte offset.
constexpr ErrorCase kErrors[] = {
    {"odd", "abc", "odd number of hex digits"},
    {"single digit", "0", "odd number of hex digits"},
    {"letter past f", "00112z", R"(invalid hex character "z" at offset 5)"},
    {"bad character beats parity", "abz", R"(invalid hex character "z" at offset 2)"},
    {"first of several", "zx00", R"(invalid hex character "z" at offset 0)"},
    {"0x prefix", "0x12", R"(invalid hex character "x" at offset 1)"},
    {"space", "00 11", R"(invalid hex character " " at offset 2)"},
    {"quotation mark", "0\"", R"(invalid hex character "\"" at offset 1)"},
    {"backslash", "0\\", R"(invalid hex character "\\" at offset 1)"},
    {"line feed", "0011\n", R"(invalid hex character "\n" at offset 4)"},
    {"tab", "\t", R"(invalid hex character "\t" at offset 0)"},
    {"carriage return", "00\r\n", R"(invalid hex character "\r" at offset 2)"},
    {"NUL", std::string_view("0\0", 2), R"(invalid hex character "\x00" at offset 1)"},
    {"escape", "\x1b", R"(invalid hex character "\x1b" at offset 0)"},
    {"DEL", "00\x7f", R"(invalid hex character "\x7f" at offset 2)"},
    {"two-byte UTF-8", "00\xc3\xa9", R"(invalid hex character "\u00e9" at offset 2)"},
    {"three-byte UTF-8", "\xe2\x82\xac", R"(invalid hex character "\u20ac" at offset 0)"},
    {"four-byte UTF-8", "0\xf0\x9f\x98\x80", R"(invalid hex character "\U0001f600" at offset 1)"},
    {"stray continuation byte", "0\x80", R"(invalid hex character "\x80" at offset 1)"},
    {"truncated sequence", "0\xc3", R"(invalid hex character "\xc3" at offset 1)"},
    {"overlong form", "\xc0\x80", R"(invalid hex character "\xc0" at offset 0)"},
    {"surrogate", "\xed\xa0\x80", R"(invalid hex character "\xed" at offset 0)"},
    {"not UTF-8 at all", "ab\xff", R"(invalid hex character "\xff" at offset 2)"},
};

// "abz" has an odd length, but the scan for bad characters covers the whole text before the parity
// test, so the message names "z" at offset 2. A rejected UTF-8 sequence, such as the surrogate
// \xed\xa0\x80, is quoted as its first byte.
TEST(Hex, DecodeErrorsNameTheFault) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.name);
    const auto got = HexDecode(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Hex, DecodeIntoReportsTheSameErrors) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.name);
    // The size of out plays no part: HexDecodeInto runs checkHex before it compares lengths, so
    // each error is returned whatever out holds.
    std::array<std::uint8_t, 2> out{};
    const auto got = HexDecodeInto(c.input, out);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Hex, DecodeIntoFillsOnlyAnExactFit) {
  struct Case {
    std::string_view name, input;
    std::size_t wantLength;
    std::array<std::uint8_t, 3> wantOut;
  };
  // Fill value for out; where wantOut repeats it, the test shows that nothing was written because
  // the lengths differed.
  constexpr std::uint8_t kUntouched = 0x5a;
  constexpr Case kCases[] = {
      {"exact", "A1b2C3", 3, {0xa1, 0xb2, 0xc3}},
      {"too short", "a1b2", 2, {kUntouched, kUntouched, kUntouched}},
      {"too long", "a1b2c3d4", 4, {kUntouched, kUntouched, kUntouched}},
      {"empty", "", 0, {kUntouched, kUntouched, kUntouched}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 3> out;
    out.fill(kUntouched);
    const auto got = HexDecodeInto(c.input, out);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The returned length is what the text holds, not out.size(): 2 for "a1b2" and 4 for
    // "a1b2c3d4".
    EXPECT_EQ(*got, c.wantLength);
    EXPECT_EQ(out, c.wantOut);
  }
}

// Empty text and an empty target fit exactly: length 0 equals out.size() 0, so the decode loop
// runs zero times and 0 is returned.
TEST(Hex, DecodeIntoAcceptsAnEmptyTarget) {
  EXPECT_EQ(HexDecodeInto("", std::span<std::uint8_t>{}), 0u);
}

}  // namespace
}  // namespace tarvel::crypto
