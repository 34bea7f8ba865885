/*
 * Tests Base64Encode, Base64Decode, PemEncode and PemDecodeFirst through their public calls.
 * Base64 is checked in both directions on fixed vectors and on all 256 byte values, then against
 * inputs the strict decoder must refuse. PEM output is compared with known Base64 lines and
 * round-tripped at many sizes. PemDecodeFirst gets differently laid-out blocks, broken blocks
 * followed by a good one, and texts with no good block.
 */
#include "tarvel/crypto/pem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/crypto/hex.h"

namespace tarvel::crypto {
namespace {

// Bytes 0, 1, 2, ... in order, wrapping after 255; counting(256) holds each byte value once.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Views the characters of text as bytes without copying, so text must outlive the span.
std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// RFC 4648 section 10.
struct Base64Case {
  std::string_view plain, encoded;
};
// Lengths 0 to 6 cover every remainder mod 3: one leftover byte gives two characters and "==", two
// give three characters and "=", and whole groups need no padding.
constexpr Base64Case kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  for (const auto& c : kRfc4648) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Base64Encode(asBytes(c.plain)), c.encoded);
    const auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(std::ranges::equal(*decoded, asBytes(c.plain)));
  }
}

// 256 = 85 × 3 + 1, so the text ends in one padded group for the last byte and is 344 characters
// long.
TEST(Base64, EveryByteValueRoundTrips) {
  const auto all = counting(256);
  // Python: base64.b64encode(bytes(range(256)))[-8:] == b"/P3+/w=="
  const std::string encoded = Base64Encode(all);
  EXPECT_TRUE(encoded.ends_with("/P3+/w=="));
  const auto decoded = Base64Decode(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::ranges::equal(*decoded, all));
}

// Base64Decode uses Spaces::Rejected, so white space that a PEM body may hold fails here. In
// "Zh==", 'h' is sextet 33, whose low bit lands at bit 12 of the group, inside the 16 bits that a
// one-byte group must leave zero; "Zg==" ('g' is 32) passes.
TEST(Base64, DecodeIsStrict) {
  struct Case {
    std::string_view name, input;
  };
  constexpr Case kCases[] = {
      {"missing padding", "Zg"},
      {"short padding", "Zg="},
      {"length not a multiple of four", "Zm9vY"},
      {"padding in first half of group", "Z==="},
      {"only padding", "===="},
      {"padding then data", "Zg=a"},
      {"data after padded group", "Zg==Zm9v"},
      {"padded group twice", "Zg==Zg=="},
      {"leftover bits after one byte", "Zh=="},
      {"leftover bits after two bytes", "Zm9="},
      {"URL-safe alphabet", "Zm-_"},
      {"line feed", "Zm9v\nZm9v"},
      {"leading space", " Zm9v"},
      {"trailing carriage return", "Zm9v\r"},
      {"NUL", std::string_view("Zm9\0", 4)},
      {"non-ASCII", "Zm9\xc3\xa9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Base64Decode(c.input).has_value());
  }
}

// Base64 lines computed with Python's base64 module.
constexpr std::string_view kLine1 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v";
// Bytes 48 to 95 of counting(); with kLine1 this gives the first two 48-byte lines of a PEM body.
constexpr std::string_view kLine2 =
    "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f";

// "key-sized" is 32 bytes, or 44 characters. Its first 43 match kLine1 because the third sextet of
// group 0x1e1f20 lies above the only set bit of byte 32, so dropping that byte leaves the sextet
// unchanged. "exactly one line" checks that no empty line follows a full 48 bytes.
TEST(Pem, EncodeWritesStandardLines) {
  struct Case {
    std::string_view name;
    std::size_t size;
    std::string want;
  };
  const std::string begin = "-----BEGIN TEST KEY-----\n";
  const std::string end = "-----END TEST KEY-----\n";
  const Case cases[] = {
      {"empty", 0, begin + end},
      {"one byte", 1, begin + "AA==\n" + end},
      {"key-sized", 32, begin + std::string(kLine1.substr(0, 43)) + "=\n" + end},
      {"exactly one line", 48, begin + std::string(kLine1) + "\n" + end},
      {"three lines", 100,
       begin + std::string(kLine1) + "\n" + std::string(kLine2) + "\nYGFiYw==\n" + end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PemEncode("TEST KEY", counting(c.size)), c.want);
  }
}

// Steps of 7 give each remainder mod 3 and partial last lines; 49 bytes, for example, makes one
// full line plus a one-byte padded line.
TEST(Pem, RoundTripsContentOfAnySize) {
  for (std::size_t size = 0; size <= 200; size += 7) {
    SCOPED_TRACE(size);
    const auto bytes = counting(size);
    const std::string text = PemEncode("SOME DATA", bytes);
    const auto block = PemDecodeFirst(text);
    ASSERT_TRUE(block.has_value()) << text;
    EXPECT_EQ(block->type, "SOME DATA");
    EXPECT_TRUE(std::ranges::equal(block->bytes, bytes));
  }
}

// Content "AAECAw==" is the four bytes 00 01 02 03; "BAUG" is 04 05 06.
constexpr std::string_view kGoodA = "-----BEGIN A-----\nAAECAw==\n-----END A-----\n";
// "BAUG" is one whole group, so no padding is needed; the broken-block tests put this block after
// each faulty one.
constexpr std::string_view kGoodB = "-----BEGIN B-----\nBAUG\n-----END B-----\n";

struct FoundCase {
  std::string_view name;
  std::string input;
  std::string_view wantType, wantHex;
};

void expectFound(const FoundCase& c) {
  SCOPED_TRACE(c.name);
  const auto block = PemDecodeFirst(c.input);
  ASSERT_TRUE(block.has_value()) << c.input;
  EXPECT_EQ(block->type, c.wantType);
  EXPECT_EQ(HexEncode(block->bytes), c.wantHex);
}

// "colon in the label" passes because isHeaderLine ignores lines that start with dashes, so the
// end line is not taken for a header. "no final line feed" relies on Lines treating the end of the
// text as the end of a line.
TEST(Pem, ReadsBlocksWrittenByOtherTools) {
  const std::string a(kGoodA);
  const FoundCase cases[] = {
      {"plain", a, "A", "00010203"},
      {"leading comment", "# key made for the tests\n\n" + a, "A", "00010203"},
      {"text after the block", a + "trailing notes\n-----BEGIN", "A", "00010203"},
      {"no final line feed", a.substr(0, a.size() - 1), "A", "00010203"},
      {"CRLF", "-----BEGIN A-----\r\nAAEC\r\nAw==\r\n-----END A-----\r\n", "A", "00010203"},
      {"trailing white space on marker lines",
       "-----BEGIN A----- \t\nAAECAw==\n-----END A-----  \n", "A", "00010203"},
      {"white space inside the body", "-----BEGIN A-----\n\n  AAEC Aw==\t\n\n-----END A-----\n",
       "A", "00010203"},
      {"headers", "-----BEGIN A-----\nProc-Type: 4,TEST\nComment: x\n\nAAECAw==\n-----END A-----\n",
       "A", "00010203"},
      {"headers with CRLF",
       "-----BEGIN A-----\r\nComment: x\r\n\r\nAAECAw==\r\n-----END A-----\r\n", "A", "00010203"},
      {"empty content", "-----BEGIN A-----\n-----END A-----\n", "A", ""},
      {"colon in the label, no content", "-----BEGIN A:B-----\n-----END A:B-----\n", "A:B", ""},
      {"label with spaces",
       "-----BEGIN TARVEL ED25519 PUBLIC KEY-----\nBAUG\n"
       "-----END TARVEL ED25519 PUBLIC KEY-----\n",
       "TARVEL ED25519 PUBLIC KEY", "040506"},
  };
  for (const auto& c : cases) expectFound(c);
}

// After a block fails, the search resumes one past its begin line. In "no end line", A's body
// reaches B's begin line, which starts with dashes but is not A's end line, so A fails and B is
// found next.
TEST(Pem, MalformedBlockIsPassedOverForTheNextOne) {
  const std::string b(kGoodB);
  const FoundCase cases[] = {
      {"no end line", "-----BEGIN A-----\nAAECAw==\n" + b, "B", "040506"},
      {"wrong end label", "-----BEGIN A-----\nAAECAw==\n-----END X-----\n" + b, "B", "040506"},
      {"end label in other case", "-----BEGIN A-----\nAAECAw==\n-----END a-----\n" + b, "B",
       "040506"},
      {"bad Base64", "-----BEGIN A-----\nAA!CAw==\n-----END A-----\n" + b, "B", "040506"},
      {"short Base64 group", "-----BEGIN A-----\nAAECA\n-----END A-----\n" + b, "B", "040506"},
      {"headers without blank line",
       "-----BEGIN A-----\nComment: x\nAAECAw==\n-----END A-----\n" + b, "B", "040506"},
      {"begin line without closing dashes", "-----BEGIN A\nAAECAw==\n-----END A-----\n" + b, "B",
       "040506"},
      {"damaged closing dashes", "-----BEGIN A----x\nAAECAw==\n-----END A-----\n" + b, "B",
       "040506"},
      {"junk after end marker", "-----BEGIN A-----\nAAECAw==\n-----END A----- x\n" + b, "B",
       "040506"},
      {"begin marker inside a line", "see -----BEGIN A-----\nAAECAw==\n-----END A-----\n" + b, "B",
       "040506"},
      {"well-formed block comes first", std::string(kGoodA) + b, "A", "00010203"},
  };
  for (const auto& c : cases) expectFound(c);
}

// "headers then end" fails because skipHeaders needs a blank line after the headers but sees the
// end line. "bad Base64" leaves three characters of a group when the end line arrives.
TEST(Pem, NoBlockWhenNothingIsWellFormed) {
  struct Case {
    std::string_view name, input;
  };
  constexpr Case kCases[] = {
      {"empty", ""},
      {"plain text", "no key here\n"},
      {"begin line only", "-----BEGIN A-----\n"},
      {"wrong end label", "-----BEGIN A-----\nAAECAw==\n-----END B-----\n"},
      {"bad Base64", "-----BEGIN A-----\nAAECAw=\n-----END A-----\n"},
      {"leftover bits", "-----BEGIN A-----\nAAECAx==\n-----END A-----\n"},
      {"header after content", "-----BEGIN A-----\nAAECAw==\nComment: x\n-----END A-----\n"},
      {"headers then end", "-----BEGIN A-----\nComment: x\n-----END A-----\n"},
      {"indented begin", " -----BEGIN A-----\nAAECAw==\n-----END A-----\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PemDecodeFirst(c.input).has_value());
  }
}

}  // namespace
}  // namespace tarvel::crypto
