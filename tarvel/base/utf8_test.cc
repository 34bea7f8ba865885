/*
 * Table-driven tests of the UTF-8 helpers, where each test runs its named cases in a loop under
 * SCOPED_TRACE so that a failure names its case. They cover decoding, encoding, validation,
 * white-space classification, trimming, printability and the lowercase fold used to match ASCII
 * names. Decode serves as the reference for the others: a malformed sequence must come back as one
 * replacement rune of width one. The PrintableWidth test holds that function's shortcut to Decode
 * plus IsPrint over every lead byte. Most cases sit on range edges (the surrogates, U+10FFFF, the
 * end of Latin-1, the end of the BMP), where an off-by-one shows at once.
 */
#include "tarvel/base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarvel::utf8 {
namespace {

// The width is set by the lead byte. For example 0xE2 opens a three-byte sequence, so E2 82 AC
// gives 0x20AC with width 3, and F4 8F BF BF, the highest four-byte form, gives 0x10FFFF.
TEST(Utf8Decode, AcceptsWellFormedSequencesOfEveryWidth) {
  struct Case {
    std::string_view name, input;
    char32_t want;
    int width;
  };
  // The NUL case needs an explicit length because a plain literal would end at the zero byte. The
  // two surrogate neighbours check that the rejected range D800 to DFFF is exact on both sides.
  // The last case shows that trailing text is ignored and only the first rune's width is reported.
  const Case cases[] = {
      {"ascii", "A", U'A', 1},
      {"nul", std::string_view("\0z", 2), 0, 1},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"first after surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first rune", "\xC3\xA9xyz", 0xE9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rune r = Decode(c.input);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.value, c.want);
    EXPECT_EQ(r.width, c.width);
  }
}

// Every malformed input must give kReplacement with width 1, so a caller stepping by width moves
// on one byte and tries again there. C0 AF is rejected because it spells 0x2F, which fits in one
// byte. ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be 0x110000.
TEST(Utf8Decode, RejectsMalformedSequencesOneByteAtATime) {
  struct Case {
    std::string_view name, input;
  };
  const Case cases[] = {
      {"lone continuation", "\x80"},
      {"overlong two-byte slash", "\xC0\xAF"},
      {"overlong C1", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"overlong four-byte", "\xF0\x80\x80\xAF"},
      {"high surrogate", "\xED\xA0\x80"},
      {"low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"FF byte", "\xFF"},
      {"truncated three-byte", "\xE2\x82"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"bad third byte", "\xE2\x82x"},
      {"bad fourth byte", "\xF0\x9F\x98\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rune r = Decode(c.input);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.value, kReplacement);
    EXPECT_EQ(r.width, 1);
    // IsValid must agree with Decode, so it cannot accept a string that Decode treats as broken.
    EXPECT_FALSE(IsValid(c.input));
  }
}

// Append adds to what is already there, so each output starts with a marker that must survive. The
// pairs 0x7FF/0x800 and 0xFFFF/0x10000 straddle the width changes. A surrogate or a value above
// 0x10FFFF becomes EF BF BD, the encoding of U+FFFD.
TEST(Utf8Append, EncodesEveryWidthAndReplacesWhatCannotBeEncoded) {
  struct Case {
    std::string_view name;
    char32_t rune;
    std::string_view want;
  };
  const Case cases[] = {
      {"ascii", U'z', "z"},
      {"two bytes", 0x7FF, "\xDF\xBF"},
      {"three bytes", 0x800, "\xE0\xA0\x80"},
      {"micro sign", 0xB5, "\xC2\xB5"},
      {"top of the BMP", 0xFFFF, "\xEF\xBF\xBF"},
      {"four bytes", 0x10000, "\xF0\x90\x80\x80"},
      {"surrogate", 0xD800, "\xEF\xBF\xBD"},
      {"too large", 0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "<";
    Append(out, c.rune);
    EXPECT_EQ(out, "<" + std::string(c.want));
  }
}

// The whole string must decode. A lead byte cut off at the end makes it false, and so does a
// continuation byte left over after a complete rune, like the extra AC after the euro sign. The
// empty string counts as valid.
TEST(Utf8IsValid, NeedsEveryByteInAValidSequence) {
  EXPECT_TRUE(IsValid(""));
  EXPECT_TRUE(IsValid("plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValid("ok until the end \xC3"));
  EXPECT_FALSE(IsValid("\xE2\x82\xAC\xAC"));
}

TEST(Utf8IsSpace, MatchesTheUnicodeWhiteSpaceList) {
  // The list includes the C1 next-line control 0x85 and both ends of the range 0x2000 to 0x200A.
  // In the second list, 0x84 and 0x86 make sure that 0x85 is matched alone and not as part of a
  // range.
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                     char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F},
                     char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
  // Look-alikes that are not white space: NUL, the information separators, the zero
  // width space, the byte order mark and the Mongolian vowel separator.
  for (char32_t r : {char32_t{0}, char32_t{0x1C}, char32_t{0x1F}, char32_t{0x200B}, char32_t{0xFEFF},
                     char32_t{0x180E}, U'x', char32_t{0x84}, char32_t{0x86}}) {
    EXPECT_FALSE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
}

TEST(Utf8TrimSpace, TrimsUnicodeSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view name, input, want;
  };
  // A byte that does not decode is not space, so it stops trimming and stays. That is also why a
  // space cut short to E3 80 is kept. In the last two cases a full ideographic space is trimmed
  // when it ends the text, even after a stray continuation byte. When a stray byte follows the
  // space, nothing is trimmed, because the last rune is not space.
  const Case cases[] = {
      {"empty", "", ""},
      {"blanks only", " \t\r\n ", ""},
      {"ascii around", "  WARNING\n", "WARNING"},
      {"inner space kept", "\ta b\t", "a b"},
      {"no-break and ideographic spaces", "\xC2\xA0info\xE3\x80\x80", "info"},
      {"next line and em space", "\xC2\x85\xE2\x80\x83x\xE2\x80\xA8", "x"},
      {"zero width space is not trimmed", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"invalid byte is kept", " \xFF ", "\xFF"},
      {"truncated space sequence is kept", "x\xE3\x80", "x\xE3\x80"},
      {"space after a stray continuation byte", "x\x80\xE3\x80\x80", "x\x80"},
      {"stray continuation byte after a space", "x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.input), c.want);
  }
}

// Accepted runes are letters, marks, numbers, punctuation and symbols, plus the ASCII space,
// across several planes. Many cases sit next to a rejected neighbour: 0xA1 after 0xA0, 0xAC and
// 0xAE around 0xAD, 0x531 after 0x530, and 0xE01EF before 0xE01F0.
TEST(Utf8IsPrint, CopiesLettersMarksNumbersPunctuationAndSymbolsInEveryPlane) {
  struct Case {
    std::string_view name;
    char32_t rune;
  };
  // Categories checked against the Unicode database outside this code.
  const Case cases[] = {
      {"space", U' '},
      {"tilde", U'~'},
      {"inverted exclamation, after no-break space", 0xA1},
      {"not sign, before soft hyphen", 0xAC},
      {"registered sign, after soft hyphen", 0xAE},
      {"superscript two (No)", 0xB2},
      {"e acute", 0xE9},
      {"y diaeresis, last of Latin-1", 0xFF},
      {"A macron, first past Latin-1", 0x100},
      {"combining acute (Mn)", 0x301},
      {"devanagari visarga (Mc)", 0x903},
      {"devanagari digit (Nd)", 0x966},
      {"combining enclosing circle (Me)", 0x20DD},
      {"euro (Sc)", 0x20AC},
      {"roman numeral one (Nl)", 0x2160},
      {"cyrillic zhe", 0x0416},
      {"last of cyrillic supplement", 0x052F},
      {"armenian capital ayb, after an unassigned point", 0x0531},
      {"hiragana a", 0x3042},
      {"cjk", 0x4E2D},
      {"last hangul syllable", 0xD7A3},
      {"object replacement character", 0xFFFC},
      {"replacement character", 0xFFFD},
      {"linear b, first supplementary", 0x10000},
      {"skin tone modifier (Sk)", 0x1F3FB},
      {"emoji", 0x1F600},
      {"cjk extension b", 0x20000},
      {"cjk compatibility supplement", 0x2FA1D},
      {"plane 3 ideograph", 0x30000},
      {"variation selector 17", 0xE0100},
      {"variation selector 256", 0xE01EF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsPrint(c.rune));
  }
}

// U+0020 is the only white space that is printable. The no-break, en, narrow and ideographic
// spaces are rejected here, although IsSpace accepts them. 0xFFFFFFFF checks that values beyond
// the code space are refused.
TEST(Utf8IsPrint, RejectsControlsFormatSeparatorsPrivateUseNoncharactersAndUnassigned) {
  struct Case {
    std::string_view name;
    char32_t rune;
  };
  const Case cases[] = {
      {"nul", 0},
      {"tab", U'\t'},
      {"del", 0x7F},
      {"C1 first", 0x80},
      {"C1 next line", 0x85},
      {"C1 last", 0x9F},
      {"no-break space", 0xA0},
      {"soft hyphen", 0xAD},
      {"unassigned greek 0378", 0x0378},
      {"unassigned greek 0380", 0x0380},
      {"unassigned between cyrillic and armenian", 0x0530},
      {"arabic number sign", 0x600},
      {"mongolian vowel separator", 0x180E},
      {"unassigned after vedic extensions", 0x1CFF},
      {"en quad", 0x2000},
      {"zero width space", 0x200B},
      {"zero width joiner", 0x200D},
      {"right-to-left mark", 0x200F},
      {"line separator", 0x2028},
      {"paragraph separator", 0x2029},
      {"narrow no-break space", 0x202F},
      {"word joiner", 0x2060},
      {"ideographic space", 0x3000},
      {"unassigned after hangul jamo", 0xD7FC},
      {"surrogate", 0xD800},
      {"last surrogate", 0xDFFF},
      {"private use", 0xE000},
      {"last BMP private use", 0xF8FF},
      {"noncharacter FDD0", 0xFDD0},
      {"byte order mark", 0xFEFF},
      {"unassigned specials", 0xFFF0},
      {"interlinear annotation", 0xFFF9},
      {"noncharacter FFFE", 0xFFFE},
      {"noncharacter FFFF", 0xFFFF},
      {"kaithi number sign", 0x110BD},
      {"noncharacter 1FFFF", 0x1FFFF},
      {"egyptian format", 0x1343F},
      {"musical begin beam", 0x1D173},
      {"unassigned plane 4", 0x40000},
      {"language tag", 0xE0001},
      {"tag space", 0xE0020},
      {"unassigned after the tags", 0xE0080},
      {"unassigned after the variation selectors", 0xE01F0},
      {"supplementary private use", 0x100000},
      {"last private use", 0x10FFFD},
      {"last code point, a noncharacter", 0x10FFFF},
      {"beyond unicode", 0x110000},
      {"largest value", 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsPrint(c.rune));
  }
}

// PrintableWidth takes a shortcut for two- and three-byte sequences: over every lead byte
// and every second and third byte around the continuation range, cut short or not, it must
// say what Decode and IsPrint say.
TEST(Utf8PrintableWidth, SaysWhatDecodeAndIsPrintSayForEveryLeadAndFollowingBytes) {
  // Reference answer: the width of the first rune when it decodes and is printable, otherwise 0.
  // PrintableWidth must return exactly this for every input tried.
  const auto expected = [](std::string_view text) {
    const Rune rune = Decode(text);
    return rune.valid && IsPrint(rune.value) ? rune.width : 0;
  };
  int mismatches = 0;
  // Only non-ASCII leads are tried. Each lead is paired with every second byte, and it is also
  // tried alone to cover a sequence cut after one byte.
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0x00; second <= 0xFF; ++second) {
      const std::string two{static_cast<char>(lead), static_cast<char>(second)};
      // A bool mismatch adds 0 or 1, so the loops count the failures and report one total instead
      // of hundreds of thousands of expectations.
      mismatches += PrintableWidth(two) != expected(two);
      mismatches += PrintableWidth(two.substr(0, 1)) != expected(two.substr(0, 1));
      // Three-byte inputs are built only for leads from 0xE0 on, with second and third bytes in
      // 0x70 to 0xCF. This window reaches just below and above the continuation range 0x80 to 0xBF
      // and keeps the work at 32 × 96 × 96 inputs, each tried twice.
      if (lead < 0xE0 || second < 0x70 || second > 0xCF) continue;
      for (int third = 0x70; third <= 0xCF; ++third) {
        const std::string three = two + static_cast<char>(third);
        mismatches += PrintableWidth(three) != expected(three);
        // Appending a continuation byte gives four-byte leads a complete sequence to judge. For
        // shorter runes it checks that the reported width ignores what follows.
        mismatches += PrintableWidth(three + "\x80") != expected(three + "\x80");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Fixed answers are needed as well, because agreement with the reference alone would pass if
  // both were wrong the same way.
  EXPECT_EQ(PrintableWidth("\xD0\x96"), 2);       // Cyrillic
  EXPECT_EQ(PrintableWidth("\xE4\xB8\x96"), 3);  // CJK
  EXPECT_EQ(PrintableWidth("\xC2\x9B"), 0);       // a C1 control
  EXPECT_EQ(PrintableWidth("\xE2\x80\xAE"), 0);  // a bidi override
}

// Only runes whose lowercase is ASCII change: ASCII capitals, the dotted capital I (C4 B0)
// becoming i, and the Kelvin sign becoming k, so the byte length can shrink. Other non-ASCII text
// and invalid bytes, including a lead byte cut off at the end, are copied as they are.
TEST(Utf8LowerForAsciiMatch, LowersOnlyWhatCanMatchAnAsciiName) {
  struct Case {
    std::string_view name, input, want;
  };
  const Case cases[] = {
      {"ascii", "WaRnInG", "warning"},
      {"digits and signs", "INFO+2", "info+2"},
      {"dotted capital I", "\xC4\xB0NFO", "info"},
      {"kelvin sign", "\xE2\x84\xAA", "k"},
      {"other non-ascii kept", "\xC3\x89RROR", "\xC3\x89rror"},
      {"invalid bytes kept", "\xFF" "A\xC4", "\xFF" "a\xC4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LowerForAsciiMatch(c.input), c.want);
  }
}

}  // namespace
}  // namespace tarvel::utf8
