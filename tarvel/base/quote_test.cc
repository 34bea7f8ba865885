/*
 * Checks Quote against a table of inputs and their exact quoted forms: every escape class,
 * characters that must be copied as they stand, and malformed UTF-8. It also checks that
 * AppendQuoted adds to what its output already holds.
 */
#include "tarvel/base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarvel {
namespace {

TEST(Quote, EscapesExactlyWhatIsNotPrintable) {
  struct Case {
    std::string_view name, input, want;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "hello world", R"("hello world")"},
      {"quote and backslash", R"(say "D:\tmp")", R"("say \"D:\\tmp\"")"},
      {"short escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other C0 controls", std::string_view("\0\x1b\x1f", 3), R"("\x00\x1b\x1f")"},
      {"del", "a\x7F", R"("a\x7f")"},
      {"C1 control", "\xC2\x85", R"("\u0085")"},
      {"no-break space", "a\xC2\xA0z", R"("a\u00a0z")"},
      {"line separator", "\xE2\x80\xA8", R"("\u2028")"},
      {"byte order mark", "\xEF\xBB\xBF", R"("\ufeff")"},
      {"supplementary private use", "\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"language tag", "\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"BMP private use", "\xEE\x80\x80", R"("\ue000")"},
      {"noncharacter FDD0", "\xEF\xB7\x90", R"("\ufdd0")"},
      {"noncharacter FFFE", "\xEF\xBF\xBE", R"("\ufffe")"},
      {"zero width joiner", "\xE2\x80\x8D", R"("\u200d")"},
      {"paragraph separator", "\xE2\x80\xA9", R"("\u2029")"},
      {"supplementary format", "\xF0\x9D\x85\xB3", R"("\U0001d173")"},
      {"unassigned 0378 between letters", "a\xCD\xB8z", R"("a\u0378z")"},
      {"unassigned 1CFF", "\xE1\xB3\xBF", R"("\u1cff")"},
      {"unassigned E0080", "\xF3\xA0\x82\x80", R"("\U000e0080")"},
      {"accents copied", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"combining mark copied", "e\xCC\x81", "\"e\xCC\x81\""},
      {"supplementary ideograph copied", "\xF0\xA0\x80\x80", "\"\xF0\xA0\x80\x80\""},
      {"variation selector copied", "\xF3\xA0\x84\x80", "\"\xF3\xA0\x84\x80\""},
      {"emoji copied", "\xF0\x9F\x98\x80!", "\"\xF0\x9F\x98\x80!\""},
      {"replacement character copied", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"invalid byte", "a\xFFz", R"("a\xffz")"},
      {"each byte of a truncated sequence", "\xE2\x82", R"("\xe2\x82")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
  };
  for (const auto& c : cases) {
    // One test runs every row, so the trace names the failing case in the gtest output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.input), c.want);
  }
}

// out already holds a prefix, and AppendQuoted must add to it rather than replace it; the inner
// quote shows the \" escape.
TEST(Quote, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "level=";
  AppendQuoted(out, "a\"b");
  EXPECT_EQ(out, R"(level="a\"b")");
}

}  // namespace
}  // namespace tarvel
