/*
 * Checks LevelFromString against a table of accepted spellings and a table of rejected ones. Each
 * rejection must quote the input exactly as given, so surrounding blanks, inner tabs and line
 * feeds stay visible, escaped, in the error message.
 */
#include "tarvel/vesk/level.h"

#include <gtest/gtest.h>

namespace tarvel::vesk {
namespace {

using log::LogLevel;

TEST(LevelFromString, AcceptsEveryNameInAnyCaseWithSurroundingSpace) {
  struct Case {
    std::string_view input;
    LogLevel want;
  };
  // Inputs made only of ASCII letters are matched by the fast fold. The empty text, blanks,
  // controls and non-ASCII letters fail that fold and take the trim-and-lower path, where "" and
  // all-blank input both reach the empty name, INFO.
  constexpr Case kCases[] = {
      {"  WARNING \n", LogLevel::Warn},
      {"Info", LogLevel::Info},
      {"", LogLevel::Info},
      {" \t\r\n ", LogLevel::Info},
      {"debug", LogLevel::Debug},
      {"DBG", LogLevel::Debug},
      {"trace", LogLevel::Debug},
      {"warn", LogLevel::Warn},
      {"ERROR", LogLevel::Error},
      {"err", LogLevel::Error},
      {"Fatal", LogLevel::Error},
      {"\u00a0info\u3000", LogLevel::Info},  // Unicode spaces are trimmed too
      {"\u0130NFO", LogLevel::Info},         // capital I with dot lowers to i
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto level = LevelFromString(c.input);
    // ASSERT ends the case before the failed result is dereferenced, and the message shows the
    // error.
    ASSERT_TRUE(level) << level.error().message();
    EXPECT_EQ(*level, c.want);
  }
}

TEST(LevelFromString, RejectsOtherTextQuotingItAsGiven) {
  struct Case {
    std::string_view input, want;
  };
  // Trimming removes only the ends, so an inner tab or line feed still fails. Offset forms,
  // numbers and near misspellings are refused too.
  constexpr Case kCases[] = {
      {"info+2", R"(vesk: unknown level "info+2")"},
      {"INFO-1", R"(vesk: unknown level "INFO-1")"},
      {"inf", R"(vesk: unknown level "inf")"},
      {"wrn", R"(vesk: unknown level "wrn")"},
      {"critical", R"(vesk: unknown level "critical")"},
      {"4", R"(vesk: unknown level "4")"},
      {" Bogus ", R"(vesk: unknown level " Bogus ")"},
      {"de\tbug", R"(vesk: unknown level "de\tbug")"},
      {"warn\ning", R"(vesk: unknown level "warn\ning")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto level = LevelFromString(c.input);
    ASSERT_FALSE(level);
    EXPECT_EQ(level.error().message(), c.want);
  }
}

}  // namespace
}  // namespace tarvel::vesk
