/*
 * Tests the terminal-safe conversions against outputs written out by hand. It checks which
 * characters AppendTerminalSafe escapes and that IsTerminalSafe agrees with it, that
 * FindTerminalUnsafe finds the first command at every offset and from any start, that
 * MakeTerminalSafe converts only what follows its offset, and that SafeName also escapes tabs and
 * line feeds.
 */
#include "tarvel/base/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tarvel/base/quote.h"
#include "tarvel/base/utf8.h"

namespace tarvel {
namespace {

std::string safe(std::string_view text) {
  std::string out;
  AppendTerminalSafe(out, text);
  return out;
}

// The escapes as a reader of the output sees them, written out by hand.
std::string expectedC0(unsigned char c) {
  // Tab and line feed have no case here: the test below checks them separately.
  switch (c) {
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x0b: return "\\v";
    case 0x0c: return "\\f";
    case 0x0d: return "\\r";
    // Every other control is \x plus two lower-case hex digits; eight bytes hold "\x1b" and its
    // terminating zero.
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", c);
      return text;
    }
  }
}

TEST(TerminalSafe, EveryC0ControlButTabAndLineFeedIsEscaped) {
  for (int c = 0; c < 0x20; ++c) {
    SCOPED_TRACE(c);
    // std::string(1, c) keeps c = 0 as one byte inside the text.
    const std::string input = "ab" + std::string(1, static_cast<char>(c)) + "cd";
    if (c == '\t') {
      EXPECT_EQ(safe(input), input);
    } else if (c == '\n') {
      EXPECT_EQ(safe(input), "ab\n    cd");
    } else {
      EXPECT_EQ(safe(input), "ab" + expectedC0(static_cast<unsigned char>(c)) + "cd");
    }
  }
}

TEST(TerminalSafe, CommandsAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string_view name, input, want;
  };
  // The backslash, invalid bytes and lead bytes cut short at the end are kept. So are © and €,
  // whose lead bytes C2 and E2 the scan must pass over to reach the RLO behind them.
  const Case cases[] = {
      {"plain", "user login", "user login"},
      {"empty", "", ""},
      {"DEL", "a\x7f", R"(a\x7f)"},
      {"first C1", "\xc2\x80", R"(\u0080)"},
      {"CSI", "\xc2\x9b" "2J", R"(\u009b2J)"},
      {"last C1", "\xc2\x9f", R"(\u009f)"},
      {"no-break space after the C1 range", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"LRE", "\xe2\x80\xaa", R"(\u202a)"},
      {"RLE", "\xe2\x80\xab", R"(\u202b)"},
      {"PDF", "\xe2\x80\xac", R"(\u202c)"},
      {"LRO", "\xe2\x80\xad", R"(\u202d)"},
      {"RLO", "txt\xe2\x80\xaegpj.exe", R"(txt\u202egpj.exe)"},
      {"LRI", "\xe2\x81\xa6", R"(\u2066)"},
      {"RLI", "\xe2\x81\xa7", R"(\u2067)"},
      {"FSI", "\xe2\x81\xa8", R"(\u2068)"},
      {"PDI", "\xe2\x81\xa9", R"(\u2069)"},
      {"neighbours of the bidi ranges kept", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"marks and other non-ASCII kept", "\xe2\x80\x8f caf\xc3\xa9 \xe6\x97\xa5 \xe2\x80\x9cq\xe2\x80\x9d",
       "\xe2\x80\x8f caf\xc3\xa9 \xe6\x97\xa5 \xe2\x80\x9cq\xe2\x80\x9d"},
      {"tab kept", "a\tb", "a\tb"},
      {"backslash kept", R"(D:\x1b)", R"(D:\x1b)"},
      {"invalid UTF-8 kept", "a\xff\x9b\xc2", "a\xff\x9b\xc2"},
      {"lead bytes cut off at the end", "abcdefgh\xe2\x80", "abcdefgh\xe2\x80"},
      {"screen clear and retitle", "\x1b[2J\x1b]0;owned\x07", R"(\x1b[2J\x1b]0;owned\a)"},
      {"overwrite with CR and BS", "ok\rFAIL\b\b", R"(ok\rFAIL\b\b)"},
      {"line feeds indent what follows", "a\n\nb\n", "a\n    \n    b\n    "},
      // Eight bytes are tested at a time: a command in a later word and in the tail.
      {"in the second word", "abcdefghij\x1bkl", R"(abcdefghij\x1bkl)"},
      {"in the tail", "abcdefghi\xc2\x9b", R"(abcdefghi\u009b)"},
      {"after a harmless lead byte", "\xc2\xa9\xe2\x82\xac abc \xe2\x80\xae", "\xc2\xa9\xe2\x82\xac abc \\u202e"},
      {"across a word boundary", "abcdefg\xe2\x80\xaexyz", R"(abcdefg\u202exyz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe(c.input), c.want);
    // IsTerminalSafe must be true exactly for the inputs that the conversion leaves unchanged.
    EXPECT_EQ(IsTerminalSafe(c.input), c.input == c.want);
  }
}

// Every code point up to U+3000 and a few above, against the character classes written
// out here: exactly those are changed.
TEST(TerminalSafe, ChangesExactlyTheCommandCharacters) {
  // Written out independently of TerminalCommandWidth, with DEL and the C1 controls as one range.
  const auto isCommand = [](char32_t r) {
    return (r < 0x20 && r != '\t') || (r >= 0x7f && r <= 0x9f) || (r >= 0x202a && r <= 0x202e) ||
           (r >= 0x2066 && r <= 0x2069);
  };
  for (char32_t r = 0; r < 0x3000; ++r) {
    // Append would turn a surrogate into U+FFFD, which would test the replacement character
    // instead.
    if (r >= 0xd800 && r <= 0xdfff) continue;
    std::string text = "x";
    utf8::Append(text, r);
    SCOPED_TRACE(text);
    EXPECT_EQ(!IsTerminalSafe(text), isCommand(r));
  }
  // A BOM, an emoji and a language tag all stay terminal-safe, even though Quote escapes the first
  // and the last, since only commands count here.
  for (char32_t r : {char32_t{0xfeff}, char32_t{0x1f600}, char32_t{0xe0001}}) EXPECT_TRUE(IsTerminalSafe([&] {
    std::string text;
    utf8::Append(text, r);
    return text;
  }()));
}

// Long texts are scanned sixteen bytes at a time, the rest eight and one at a time: each
// command, and each lead byte that starts none, at every offset of a longer text.
TEST(TerminalSafe, FindsTheFirstCommandAtEveryOffset) {
  const std::string_view kCommands[] = {"\x1b", "\n", "\x7f", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA6"};
  // Tab, © and the em dash start with flagged bytes (a C0 control, C2, E2) but start no command; é
  // starts with none.
  const std::string_view kHarmless[] = {"\t", "\xC2\xA9", "\xE2\x80\x94", "\xC3\xA9"};
  // The harmless character goes at at / 2, before the command or partly under it. Its leftover
  // bytes never form a command with the command's first byte.
  for (std::size_t at = 0; at < 40; ++at) {
    for (std::string_view command : kCommands) {
      for (std::string_view before : kHarmless) {
        std::string text(48, 'a');
        text.replace(at / 2, before.size(), before);
        text.replace(at, command.size(), command);
        SCOPED_TRACE(std::to_string(at) + ": " + Quote(text));
        EXPECT_EQ(FindTerminalUnsafe(text), at);
        // One byte past the start nothing is found, because continuation bytes such as 9B or AE
        // are not candidates.
        EXPECT_EQ(FindTerminalUnsafe(text, at + 1), text.size());
      }
    }
  }
}

TEST(TerminalSafe, FindStartsWhereAsked) {
  const std::string_view text = "\x1b" "abcdefghijk\x1b";
  EXPECT_EQ(FindTerminalUnsafe(text), 0u);
  EXPECT_EQ(FindTerminalUnsafe(text, 1), 12u);
  // Starting at the end returns text.size(), the same as finding nothing.
  EXPECT_EQ(FindTerminalUnsafe(text, 13), 13u);
}

TEST(TerminalSafe, MakeSafeLeavesWhatComesBeforeAlone) {
  std::string out = "\x1b[1m";
  const std::size_t from = out.size();
  out += "map[a:x\x1b[2J b:y\nz]";
  MakeTerminalSafe(out, from);
  // The ESC before from stays raw; the one after it is escaped and the line feed is indented.
  EXPECT_EQ(out, "\x1b[1mmap[a:x\\x1b[2J b:y\n    z]");

  std::string plain = "map[a:x]";
  MakeTerminalSafe(plain, 0);
  EXPECT_EQ(plain, "map[a:x]");
}

TEST(SafeName, EscapesWhatCouldForgeALineAndKeepsTheRest) {
  struct Case {
    std::string_view name, input, want;
  };
  // Unlike terminal-safe text, tab and line feed are escaped; invalid bytes and a lead byte cut
  // short are still kept.
  const Case kCases[] = {
      {"plain", "logs/audit.log", "logs/audit.log"},
      {"spaces and non-ASCII", "r\xc3\xa9sum\xc3\xa9 2.log", "r\xc3\xa9sum\xc3\xa9 2.log"},
      {"invalid UTF-8 kept", "a\xff.log", "a\xff.log"},
      {"cursor up, erase line, return", "x\x1b[1A\x1b[2K\rOK   audit.log", "x\\x1b[1A\\x1b[2K\\rOK   audit.log"},
      {"line feed and tab", "a\nOK\tb", "a\\nOK\\tb"},
      {"DEL and NUL", std::string_view("a\x7f\0b", 4), "a\\x7f\\x00b"},
      {"C1 CSI", "a\xc2\x9b" "2J", "a\\u009b2J"},
      {"bidi override", "gol.\xe2\x80\xaetxt", "gol.\\u202etxt"},
      {"lead byte alone", "a\xe2\x80", "a\xe2\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeName(c.input), c.want);
  }
}

}  // namespace
}  // namespace tarvel
