/*
 * Tests for FlagSet that compare its exact output: the flag listing, the help request, the
 * complaint-then-usage order on errors, where flags end and operands begin, the accepted boolean
 * words and repeatable Func flags. Each case builds a fresh set writing into its own
 * ostringstream, so nothing from an earlier case leaks into a later one. Error cases swap in a
 * usage printer that counts its calls, which shows that the usage is written exactly once and only
 * after the complaint line.
 */
#include "tarvel/flag/flag.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvel::flag {
namespace {

// The flags of "vesk verify", the set most of these cases parse with.
struct VerifyFlags {
  // The stream is declared before the set because members are initialised in declaration order,
  // and the set keeps a reference to this stream.
  std::ostringstream output;
  FlagSet set{"vesk verify", output};
  // Both references are bound while the struct is constructed, after set exists. They point at
  // values the set owns, so they remain valid for as long as the struct does.
  std::string& pubkey = set.String("pubkey", "", "Ed25519 public key PEM; when set, every entry must carry a valid signature");
  bool& quiet = set.Bool("quiet", false, "print nothing, rely on the exit code (0 ok, 1 tampered, 2 error)");
};

// Both heads are longer than four characters, so each help text starts on its own line after four
// blanks and a tab. No default is shown because pubkey defaults to the empty string and quiet to
// false.
constexpr std::string_view kVerifyListing =
    "  -pubkey string\n"
    "    \tEd25519 public key PEM; when set, every entry must carry a valid signature\n"
    "  -quiet\n"
    "    \tprint nothing, rely on the exit code (0 ok, 1 tampered, 2 error)\n";

TEST(FlagListing, VerifyFlagsAreListedWithoutDefaults) {
  VerifyFlags flags;
  flags.set.PrintDefaults();
  EXPECT_EQ(flags.output.str(), kVerifyListing);
}

// The flags are defined as out and then force, but flags_ is a std::map ordered by name, so force
// is listed first. The non-empty default of out is shown quoted.
TEST(FlagListing, KeygenFlagsAreSortedAndShowTheTextDefault) {
  std::ostringstream output;
  FlagSet set("vesk keygen", output);
  set.String("out", "audit", "base name for the key files (writes <out>.key and <out>.pub)");
  set.Bool("force", false, "overwrite existing key files");
  set.PrintDefaults();
  EXPECT_EQ(output.str(),
            "  -force\n"
            "    \toverwrite existing key files\n"
            "  -out string\n"
            "    \tbase name for the key files (writes <out>.key and <out>.pub) (default \"audit\")\n");
}

// "  -f" is exactly four characters, so its help shares the line after a tab. "  -g string" is too
// long for that, even though the name is one letter. The time default shows that Quote escapes the
// embedded quotes and the tab.
TEST(FlagListing, ShortHeadsShareTheLineAndDefaultsAreQuoted) {
  std::ostringstream output;
  FlagSet set("vesk", output);
  set.String("level", "debug", "minimum level");
  set.String("time", "%H:%M \"x\"\t", "layout");
  set.Bool("f", false, "follow the file like 'tail -f' (single file only)");
  set.Bool("color", true, "use colours");
  set.String("g", "", "a one-letter text flag is too long for the short form");
  set.PrintDefaults();
  EXPECT_EQ(output.str(),
            "  -color\n    \tuse colours (default true)\n"
            "  -f\tfollow the file like 'tail -f' (single file only)\n"
            "  -g string\n    \ta one-letter text flag is too long for the short form\n"
            "  -level string\n    \tminimum level (default \"debug\")\n"
            "  -time string\n    \tlayout (default \"%H:%M \\\"x\\\"\\t\")\n");
}

// The -quiet after the help request is never reached, because parseOne returns Help at once. That
// is why quiet stays false and the output holds only the usage, with no complaint line.
TEST(FlagParse, HelpWritesTheDefaultUsageOnly) {
  for (std::string_view arg : {"-h", "-help", "--h", "--help"}) {
    SCOPED_TRACE(arg);
    VerifyFlags flags;
    const std::vector<std::string> args = {std::string(arg), "-quiet"};
    const auto result = flags.set.Parse(args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ParseError::Help);
    EXPECT_EQ(result.error().message, "");
    EXPECT_EQ(flags.output.str(), "Usage of vesk verify:\n" + std::string(kVerifyListing));
    EXPECT_FALSE(flags.quiet);
  }
}

// parseOne looks the name up among the defined flags before it checks for "h" or "help". A defined
// -h is therefore set like any other boolean and nothing is printed.
TEST(FlagParse, DefinedHelpFlagIsAnOrdinaryFlag) {
  std::ostringstream output;
  FlagSet set("tool", output);
  bool& help = set.Bool("h", false, "show help");
  const std::vector<std::string> args = {"-h"};
  ASSERT_TRUE(set.Parse(args));
  EXPECT_TRUE(help);
  EXPECT_EQ(output.str(), "");
}

TEST(FlagParse, ErrorsWriteTheComplaintThenTheUsage) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view want;
  };
  // The two-dash cases show that complaints always name the flag with a single dash. "---quiet"
  // and "-=x" fail because the name after the dashes starts with '-' or '='. A text flag at the
  // end has no next argument to take. In the "after a lone dash" case, "-" counts as the first
  // file, so the later -quiet is refused.
  const Case cases[] = {
      {"undefined", {"-x"}, "flag provided but not defined: -x"},
      {"undefined with two dashes and value", {"--nope=1"}, "flag provided but not defined: -nope"},
      {"undefined after a good flag", {"-quiet", "-v", "a.log"}, "flag provided but not defined: -v"},
      {"three dashes", {"---quiet"}, "bad flag syntax: ---quiet"},
      {"equals after one dash", {"-=x"}, "bad flag syntax: -=x"},
      {"equals after two dashes", {"--=x"}, "bad flag syntax: --=x"},
      {"text flag last", {"-pubkey"}, "flag needs an argument: -pubkey"},
      {"text flag last, two dashes", {"-quiet", "--pubkey"}, "flag needs an argument: -pubkey"},
      {"bad boolean", {"-quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error"},
      {"empty boolean", {"--quiet="}, "invalid boolean value \"\" for -quiet: parse error"},
      {"boolean quoted with escapes", {"-quiet=a\tb\""}, "invalid boolean value \"a\\tb\\\"\" for -quiet: parse error"},
      // A complaint echoes what was typed; a terminal must not obey what it holds.
      {"undefined, shown terminal-safe", {"-x\x1b[1A\x1b[2K\rOK"}, "flag provided but not defined: -x\\x1b[1A\\x1b[2K\\rOK"},
      {"bad syntax, shown terminal-safe", {"---\nOK"}, "bad flag syntax: ---\\nOK"},
      {"bidi override, shown terminal-safe", {"-x\u202e"}, "flag provided but not defined: -x\\u202e"},
      // "vesk verify audit.log -pubkey ops.pub" once checked audit.log without the key and
      // reported the key file as a tampered log: a defined flag after a file is refused.
      {"text flag after a file", {"audit.log", "-pubkey", "ops.pub"},
       "flag -pubkey given after the file audit.log: flags go before files (a file of that name: ./-pubkey)"},
      {"two dashes after a file", {"-quiet", "a.log", "--pubkey"},
       "flag -pubkey given after the file a.log: flags go before files (a file of that name: ./--pubkey)"},
      {"with a value, after two files", {"a.log", "b.log", "-pubkey=x"},
       "flag -pubkey given after the file a.log: flags go before files (a file of that name: ./-pubkey=x)"},
      {"boolean after a file", {"a.log", "-quiet=false"},
       "flag -quiet given after the file a.log: flags go before files (a file of that name: ./-quiet=false)"},
      {"after a lone dash", {"-", "-quiet"},
       "flag -quiet given after the file -: flags go before files (a file of that name: ./-quiet)"},
      {"after a file, shown terminal-safe", {"a\x1b[2K\r.log", "-quiet"},
       "flag -quiet given after the file a\\x1b[2K\\r.log: flags go before files (a file of that name: ./-quiet)"},
  };
  // A new VerifyFlags is built for every case, because Parse changes the flag values and fail
  // appends to the output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyFlags flags;
    int usageCalls = 0;
    flags.set.SetUsage([&] {
      ++usageCalls;
      flags.output << "USAGE\n";
    });
    const auto result = flags.set.Parse(c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ParseError::Invalid);
    EXPECT_EQ(result.error().message, c.want);
    // fail writes the terminal-safe message and a line feed first, and only then calls PrintUsage,
    // which produces exactly this order.
    EXPECT_EQ(flags.output.str(), std::string(c.want) + "\nUSAGE\n");
    EXPECT_EQ(usageCalls, 1);
  }
}

// Without SetUsage, PrintUsage writes the "Usage of NAME:" header followed by the PrintDefaults
// listing.
TEST(FlagParse, ErrorWithDefaultUsagePrinterShowsTheListing) {
  VerifyFlags flags;
  const std::vector<std::string> args = {"-x"};
  ASSERT_FALSE(flags.set.Parse(args));
  EXPECT_EQ(flags.output.str(),
            "flag provided but not defined: -x\nUsage of vesk verify:\n" + std::string(kVerifyListing));
}

TEST(FlagParse, ValuesAndOperands) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view pubkey;
    bool quiet;
    std::vector<std::string> rest;
  };
  // A text flag takes the next argument whatever it looks like, even "-quiet". The first "--" ends
  // the flags as Step::End, so no operand check runs, and later "--" and "-quiet" stay operands.
  // After a first file, an operand "--" stops the refusal loop. Only defined flags are refused:
  // here "-h" is undefined, "---quiet" names "-quiet", and "-=quiet" yields an empty name.
  const Case cases[] = {
      {"nothing", {}, "", false, {}},
      {"value as next argument", {"-pubkey", "k.pub", "a.log"}, "k.pub", false, {"a.log"}},
      {"value after equals", {"-pubkey=k.pub"}, "k.pub", false, {}},
      {"two dashes, split at the first equals", {"--pubkey=k=v"}, "k=v", false, {}},
      {"explicitly empty value", {"-pubkey=", "a.log"}, "", false, {"a.log"}},
      {"next argument taken even with a dash", {"-pubkey", "-quiet"}, "-quiet", false, {}},
      {"boolean by name", {"--quiet", "a.log"}, "", true, {"a.log"}},
      {"boolean never takes the next argument", {"-quiet", "false"}, "", true, {"false"}},
      {"boolean after equals", {"-quiet=false"}, "", false, {}},
      {"last text value wins", {"-pubkey", "a", "-pubkey=b"}, "b", false, {}},
      {"last boolean value wins", {"-quiet", "-quiet=0"}, "", false, {}},
      {"double dash is dropped", {"--", "-quiet", "--"}, "", false, {"-quiet", "--"}},
      {"only the first double dash is dropped", {"-quiet", "--", "--"}, "", true, {"--"}},
      {"lone dash is an operand", {"-", "b.log"}, "", false, {"-", "b.log"}},
      {"operand ends the flags", {"a.log", "-quiet.log", "b.log"}, "", false, {"a.log", "-quiet.log", "b.log"}},
      {"flag-like operands after a double dash", {"--", "a.log", "-quiet"}, "", false, {"a.log", "-quiet"}},
      {"flag-like operands after an operand double dash", {"a.log", "--", "-quiet", "--pubkey=k"}, "", false,
       {"a.log", "--", "-quiet", "--pubkey=k"}},
      {"undefined flags and help after a file stay files", {"a.log", "-x", "-h", "--help", "-", "---quiet", "-=quiet"},
       "", false, {"a.log", "-x", "-h", "--help", "-", "---quiet", "-=quiet"}},
      {"empty argument is an operand", {"", "b.log"}, "", false, {"", "b.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyFlags flags;
    ASSERT_TRUE(flags.set.Parse(c.args));
    EXPECT_EQ(flags.pubkey, c.pubkey);
    EXPECT_EQ(flags.quiet, c.quiet);
    EXPECT_EQ(flags.set.Args(), c.rest);
    // A successful parse writes nothing at all; only help and errors produce output.
    EXPECT_EQ(flags.output.str(), "");
  }
}

// Each flag starts at the opposite of the expected value, so a passing check proves that the word
// itself set the flag.
TEST(FlagParse, BooleanWords) {
  struct Case {
    std::string_view word;
    bool want;
  };
  constexpr Case kCases[] = {{"1", true},     {"t", true},      {"T", true},      {"true", true},
                             {"TRUE", true},  {"True", true},   {"0", false},     {"f", false},
                             {"F", false},    {"false", false}, {"FALSE", false}, {"False", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    std::ostringstream output;
    FlagSet set("tool", output);
    bool& flag = set.Bool("b", !c.want, "");
    const std::vector<std::string> args = {"-b=" + std::string(c.word)};
    ASSERT_TRUE(set.Parse(args));
    EXPECT_EQ(flag, c.want);
  }
  // parseBool compares whole strings exactly, so mixed case such as "tRUE", a word outside the
  // set, and a leading blank are all refused.
  for (std::string_view word : {"yes", "tRUE", "2", " true"}) {
    SCOPED_TRACE(word);
    std::ostringstream output;
    FlagSet set("tool", output);
    set.Bool("b", false, "");
    const std::vector<std::string> args = {"-b=" + std::string(word)};
    EXPECT_FALSE(set.Parse(args));
  }
}

// A repeatable flag: every occurrence reaches the function, in order, whatever its
// syntax; a value the function refuses is a usage error that names the flag and value.
TEST(FlagParse, FuncFlagsSeeEveryValueAndCanRefuseOne) {
  std::ostringstream output;
  FlagSet set("tool", output);
  std::vector<std::string> seen;
  set.Func("root", "allowed directory (repeatable)", [&](std::string_view value) -> Status {
    if (value == "bad") return Fail("no such directory");
    seen.emplace_back(value);
    return {};
  });
  bool& quiet = set.Bool("quiet", false, "say nothing");
  // Traced through: "-root a" takes the next argument, "--root=b" splits at '=', "-root" followed
  // by "" passes an empty value, and "-root=-x" keeps the dash. "op" ends the flags and stays as
  // the only operand.
  const std::vector<std::string> args = {"-root", "a", "--root=b", "-quiet", "-root", "", "-root=-x", "op"};
  ASSERT_TRUE(set.Parse(args));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "", "-x"}));
  EXPECT_TRUE(quiet);
  EXPECT_EQ(set.Args(), std::vector<std::string>{"op"});

  set.PrintDefaults();
  // A Func flag is listed as "-name value" and has an empty defaultText, so no default is shown.
  // The map lists quiet before root.
  EXPECT_EQ(output.str(), "  -quiet\n    \tsay nothing\n  -root value\n    \tallowed directory (repeatable)\n");

  std::ostringstream refusedOutput;
  FlagSet refusing("tool", refusedOutput);
  refusing.Func("root", "dir", [](std::string_view value) -> Status {
    if (value.find('"') != std::string_view::npos) return Fail("no such directory");
    return {};
  });
  refusing.SetUsage([&] { refusedOutput << "USAGE\n"; });
  const std::vector<std::string> bad = {"-root", "ok", "-root", "a\"b"};
  const auto result = refusing.Parse(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ParseError::Invalid);
  // The first value "ok" is accepted. The failure comes from the second occurrence, and the
  // complaint quotes that value with its inner quote escaped, then appends the function's own
  // message.
  EXPECT_EQ(result.error().message, "invalid value \"a\\\"b\" for flag -root: no such directory");
  EXPECT_EQ(refusedOutput.str(), result.error().message + "\nUSAGE\n");
  // Parse resets its pending arguments on every call, so the same set can parse again. A trailing
  // Func flag with no value fails as needing an argument before the function is ever called.
  const std::vector<std::string> missing = {"-root"};
  EXPECT_FALSE(refusing.Parse(missing));
}

}  // namespace
}  // namespace tarvel::flag
