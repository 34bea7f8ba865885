/*
 * Drives the whole vesk program in memory and checks what it writes and the exit code it returns.
 * Most tests go through runVesk, which yields a RunResult of code, out and err. One test calls run
 * itself with an Environment that records every name it is asked for. Together the tests cover the
 * exact usage and flag-error text, version resolution, level and colour choice, the -keys, -show,
 * -hide and -time flags, the choice between standard input and files, where flags end, and how a
 * subcommand is selected.
 */
#include "cmd/vesk/cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/vesk/test_support.h"

namespace tarvel::veskcmd {
namespace {

// The version shown is the one resolvedVersion yields in the test build. Each subcommand line is
// padded to kSummaryColumn (39) counted from "vesk". For example, "vesk verify [-pubkey k.pub]
// file ..." is 36 characters, and resize(max(37, 39)) adds three spaces before its summary. The
// flag listing puts -F before -f, because uppercase sorts first.
const std::string kUsage =
    "vesk 0.3.0: pretty-print JSON structured logs\n"
    "\n"
    "Usage:\n"
    "  vesk [flags] [file ...]\n"
    "  myapp 2>&1 | vesk [flags]\n"
    "\n"
    "Subcommands:\n"
    "  vesk verify [-pubkey k.pub] file ...   check a hash-chained audit log's integrity\n"
    "  vesk keygen [-out audit]               generate an Ed25519 signing keypair\n"
    "  vesk recover file                      cut off the torn tail a crash left in a log\n"
    "  vesk checkpoint -origin name file      print a signed checkpoint of a log's head\n"
    "\n"
    "Flags:\n"
    "  -F\tfollow the file by name across rotation like 'tail -F' (single file only)\n"
    "  -f\tfollow the file like 'tail -f' (single file only)\n"
    "  -grep string\n"
    "    \tonly show lines containing this substring (raw line, before JSON parse)\n"
    "  -hide value\n"
    "    \tdo not show this attribute (repeatable)\n"
    "  -j value\n"
    "    \tthreads that render lines (default: the CPUs this process may run on; 1: no other thread)\n"
    "  -keys value\n"
    "    \tread time, level and message from other loggers' keys: auto, or time=KEY,level=KEY,msg=KEY\n"
    "  -level string\n"
    "    \tminimum level to show (debug, info, warn, error) (default \"debug\")\n"
    "  -no-color\n"
    "    \tdisable ANSI colors\n"
    "  -show value\n"
    "    \tshow only this attribute (repeatable); time, level and message always show\n"
    "  -since value\n"
    "    \tonly show records at or after this time (RFC 3339, a date, or 15m, 2h, 3d back from now)\n"
    "  -source\n"
    "    \tshow source file:line if present in record\n"
    "  -time string\n"
    "    \tstrftime time format for timestamps (default \"%H:%M:%S.%3N\")\n"
    "  -until value\n"
    "    \tonly show records before this time (forms as for -since)\n"
    "  -version\n"
    "    \tprint version and exit\n"
    "  -where value\n"
    "    \tonly show records where this holds: key=v, key!=v, key~text, key>n, >=, <, <=, key, !key (repeatable)\n";

// One record at each named level, and a line that is not JSON.
constexpr std::string_view kLevels =
    "{\"level\":\"DEBUG\",\"msg\":\"d\"}\n"
    "{\"level\":\"INFO\",\"msg\":\"i\"}\n"
    "{\"level\":\"WARN\",\"msg\":\"w\"}\n"
    "{\"level\":\"ERROR\",\"msg\":\"e\"}\n"
    "plain text\n";

// The help flag stops parsing before -version is looked at. Parse reports Help, which dispatch
// does not treat as Invalid, so the exit code is 0 and nothing reaches out.
TEST(Usage, HelpRequestsPrintTheUsageAndListingExactly) {
  for (const char* help : {"-h", "-help", "--h", "--help"}) {
    SCOPED_TRACE(help);
    const RunResult r = runVesk({help, "-version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

// The expected error has three parts in order: the flag set's own complaint, the usage its
// SetUsage hook prints, and the "vesk: "-prefixed complaint written by dispatch. The exit code is
// 2 because the failure kind is Invalid.
TEST(Usage, FlagErrorsPrintTheComplaintTheUsageAndThePrefixedComplaint) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string complaint;
  };
  const Case cases[] = {
      {"undefined", {"-x"}, "flag provided but not defined: -x"},
      {"undefined with two dashes", {"--nope=1"}, "flag provided but not defined: -nope"},
      {"three dashes", {"---level=info"}, "bad flag syntax: ---level=info"},
      {"equals right after the dash", {"-=info"}, "bad flag syntax: -=info"},
      {"text flag without value", {"-level"}, "flag needs an argument: -level"},
      {"bad boolean", {"-no-color=yes"}, "invalid boolean value \"yes\" for -no-color: parse error"},
      {"keys without a value", {"-keys"}, "flag needs an argument: -keys"},
      {"keys with an unknown role", {"-keys", "time=ts,lvl=x"},
       "invalid value \"time=ts,lvl=x\" for flag -keys: unknown role \"lvl\" (roles: time, level, msg)"},
      {"keys that are not pairs", {"-keys=ts"},
       "invalid value \"ts\" for flag -keys: \"ts\" is not ROLE=KEY; want auto or time=KEY,level=KEY,msg=KEY (any of "
       "the three)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runVesk(c.args, "{}\n");
    EXPECT_EQ(r.code, 2);
    // An undefined flag given with two dashes is reported with one dash ("-nope"), as the expected
    // complaint shows.
    EXPECT_EQ(r.err, c.complaint + "\n" + kUsage + "vesk: " + c.complaint + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// The level is checked only after Parse succeeds, so there is no flag-set complaint line.
// PrintUsage writes the usage, then the Invalid message follows, and the expected text carries the
// prefix twice.
TEST(Usage, UnknownLevelPrintsUsageThenTheDoublyPrefixedError) {
  const RunResult r = runVesk({"-level", " Inf"}, "{}\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, kUsage + "vesk: vesk: unknown level \" Inf\"\n");
  EXPECT_EQ(r.out, "");
}

// The version check sits before the level is parsed and before any input is chosen. So "bogus" is
// never judged, extra.log is never opened and standard input is not replayed. VersionPrinted is
// not Invalid, so the exit code is 0.
TEST(Version, PrintsTheVersionOnTheOutputBeforeAnythingElseIsChecked) {
  const std::vector<std::string> cases[] = {
      {"-version"}, {"--version"}, {"-version", "extra.log"}, {"-version", "-level", "bogus"}, {"-version=true"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const RunResult r = runVesk(args, "{\"msg\":\"not replayed\"}\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "0.3.0\n");
    EXPECT_EQ(r.err, "");
  }
}

// Traced through resolveVersion: "Dev" is not exactly "dev" and is kept. A "(devel)" module, an
// empty module and a missing module all fall through to returning the version as given, even when
// that is "dev" or empty.
TEST(Version, FallsBackToTheModuleVersionOnlyForAnUnsetVersion) {
  struct Case {
    std::string_view name, version;
    std::optional<std::string_view> module;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"set version wins", "0.3.0", "v9.9.9", "0.3.0"},
      {"dev falls back", "dev", "v1.2.3", "v1.2.3"},
      {"empty falls back", "", "v1.2.3", "v1.2.3"},
      {"devel module keeps dev", "dev", "(devel)", "dev"},
      {"empty module keeps empty", "", "", ""},
      {"no build metadata", "dev", std::nullopt, "dev"},
      {"only exactly dev is unset", "Dev", "v1.2.3", "Dev"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveVersion(c.version, c.module), c.want);
  }
}

// The "plain text" line is shown at every level. When -level is repeated, the last value counts:
// "trace" then "fatal" shows only ERROR.
TEST(LevelFlag, AcceptsLevelNamesInAnyCaseAndSpacing) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{}, "DBG d\nINF i\nWRN w\nERR e\nplain text\n"},
      {{"-level", "WARNING"}, "WRN w\nERR e\nplain text\n"},
      {{"-level= Info "}, "INF i\nWRN w\nERR e\nplain text\n"},
      {{"-level="}, "INF i\nWRN w\nERR e\nplain text\n"},
      {{"-level", "err"}, "ERR e\nplain text\n"},
      {{"-level", "trace", "-level", "fatal"}, "ERR e\nplain text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // -no-color is appended so the expected output stays free of escape sequences.
    args.push_back("-no-color");
    const RunResult r = runVesk(args, kLevels);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

// Here run gets no environment. colourRefused returns false for an empty Environment, so colour
// stays on.
TEST(Output, ColourIsOnUnlessSwitchedOff) {
  constexpr std::string_view kLine = "{\"time\":\"2024-05-01T12:34:56.789Z\",\"level\":\"WARN\",\"msg\":\"m\",\"k\":1}\n";
  EXPECT_EQ(runVesk({}, kLine).out,
            "\x1b[2m12:34:56.789\x1b[0m \x1b[33mWRN\x1b[0m \x1b[1mm\x1b[0m \x1b[34mk\x1b[0m=1\n");
  EXPECT_EQ(runVesk({"-no-color"}, kLine).out, "12:34:56.789 WRN m k=1\n");
}

// An empty NO_COLOR keeps colour on; any other value, even "false", turns it off.
TEST(Output, NoColorInTheEnvironmentSwitchesColourOffWhenNotEmpty) {
  constexpr std::string_view kLine = "{\"level\":\"WARN\",\"msg\":\"m\"}\n";
  const std::string coloured = "\x1b[33mWRN\x1b[0m \x1b[1mm\x1b[0m\n";
  struct Case {
    std::string_view name;
    std::optional<std::string> noColor;
    std::string want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, coloured},
      {"empty", "", coloured},
      {"set", "1", "WRN m\n"},
      {"set to anything", "false", "WRN m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> looked;
    const Environment env = [&](std::string_view name) {
      looked.emplace_back(name);
      return name == "NO_COLOR" ? c.noColor : std::nullopt;
    };
    io::StringReader in(kLine);
    io::StringOutput out, err;
    const std::vector<std::string> args;
    EXPECT_EQ(run(in, out, err, args, env), 0);
    EXPECT_EQ(out.text(), c.want);
    // Only NO_COLOR is read, and it is read exactly once per run.
    EXPECT_EQ(looked, std::vector<std::string>{"NO_COLOR"});
  }
}

// With -keys auto, the millisecond epoch 1734343200123 becomes 10:00:00.123 and level 40 becomes
// WRN. With -show, only the named attributes appear, while time, level and message always show. A
// -show name that matches nothing leaves just those three.
TEST(Output, KeysShowAndHideFlags) {
  constexpr std::string_view kLine =
      "{\"level\":40,\"time\":1734343200123,\"pid\":1,\"hostname\":\"h\",\"msg\":\"m\",\"a\":1}\n";
  struct Case {
    std::vector<std::string> args;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, "ERR m a=1 hostname=h pid=1\n"},  // 40 on our own scale, and no readable time
      {{"-keys", "auto"}, "10:00:00.123 WRN m a=1 hostname=h pid=1\n"},
      {{"-keys", "time=time"}, "10:00:00.123 WRN m a=1 hostname=h pid=1\n"},
      {{"-keys", "auto", "-hide", "pid", "-hide", "hostname"}, "10:00:00.123 WRN m a=1\n"},
      {{"-keys", "auto", "-show", "pid", "-show=a"}, "10:00:00.123 WRN m a=1 pid=1\n"},
      {{"-show", "pid", "-level", "warn"}, "ERR m pid=1\n"},
      {{"-keys", "auto", "-level", "warn", "-show", "nothing"}, "10:00:00.123 WRN m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("-no-color");
    const RunResult r = runVesk(args, kLine);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.want);
  }
}

// An empty -time falls back to the default layout, giving 12:34:56.789. The clock time is shown at
// its own +02:00 offset, which %z writes as +0200.
TEST(Output, TimeLayoutFlag) {
  constexpr std::string_view kLine = "{\"time\":\"2024-05-01T12:34:56.789123+02:00\",\"msg\":\"m\"}\n";
  struct Case {
    std::vector<std::string> args;
    std::string_view want;
  };
  const Case cases[] = {
      {{"-time="}, "12:34:56.789 INF m\n"},
      {{"-time", "%Y-%m-%dT%H:%M:%S.%6N%z"}, "2024-05-01T12:34:56.789123+0200 INF m\n"},
      {{"-time", "%H:%M"}, "12:34 INF m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("-no-color");
    EXPECT_EQ(runVesk(args, kLine).out, c.want);
  }
}

// With no files, replay reads the stream even when -f is set, because the follow branches apply
// only when files were given. Empty input exits 0. The unterminated last line "b" is shown as
// plain text with a newline added.
TEST(Input, StandardInputIsReadWithoutFilesEvenWithFollow) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-f"}}) {
    SCOPED_TRACE(args.size());
    std::vector<std::string> withColor = args;
    withColor.push_back("-no-color");
    EXPECT_EQ(runVesk(withColor, "").code, 0);
    const RunResult r = runVesk(withColor, "{\"msg\":\"a\"}\nb");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "INF a\nb\n");
  }
}

// good_ holds one record. missing_ is only a path inside the temporary directory and is never
// written.
class FileInput : public testing::Test {
 protected:
  TempDir dir_;
  const std::string good_ = dir_.write("good.log", "{\"msg\":\"from good\"}\n");
  const std::string missing_ = dir_.path("missing.log");
};

// The one-file rule for -f is checked before any file is opened, so missing_ produces no open
// error, only the -f complaint and exit 2.
TEST_F(FileInput, FollowWithTwoFilesOpensNeither) {
  const RunResult r = runVesk({"-f", missing_, good_});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vesk: -f requires exactly one file\n");
  EXPECT_EQ(r.out, "");
}

// With exactly one file, -f goes to FollowFile, which reports the open failure and exits 1.
TEST_F(FileInput, FollowingAMissingFileFails) {
  const RunResult r = runVesk({"-f", missing_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vesk: open " + missing_ + ": no such file or directory\n");
}

// Each missing file is reported where it appears, reading goes on with the next one, and the exit
// code is 1.
TEST_F(FileInput, MissingFileIsReportedAndTheNextStillRead) {
  const RunResult r = runVesk({"-no-color", missing_, good_, missing_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "INF from good\n");
  const std::string openError = "vesk: open " + missing_ + ": no such file or directory\n";
  EXPECT_EQ(r.err, openError + openError);
}

// Once files are named, standard input is ignored. The CRLF line still renders, and a file named
// twice is read twice.
TEST_F(FileInput, FilesAreReadInOrderWithTheSameHandler) {
  const std::string second = dir_.write("second.log", "{\"level\":\"ERROR\",\"msg\":\"second\"}\r\n");
  const RunResult r = runVesk({"-no-color", second, good_, second}, "{\"msg\":\"stdin is not read\"}\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ERR second\nINF from good\nERR second\n");
  EXPECT_EQ(r.err, "");
}

// The 1 MiB line (1048576 bytes) exceeds the 1048575-byte limit by one byte, so it is shown raw.
// EXPECT_TRUE reports only the size on failure, rather than printing megabytes of output.
TEST_F(FileInput, AnOverLongLineIsShownAsItIsAndTheFileGoesOn) {
  const std::string longText(1024 * 1024, 'x');
  const std::string longLine = dir_.write("long.log", "{\"msg\":\"before\"}\n" + longText + "\nafter\n");
  const RunResult r = runVesk({"-no-color", good_, longLine, longLine});
  EXPECT_EQ(r.code, 0);
  const std::string shown = "INF before\n" + longText + "\nafter\n";
  EXPECT_TRUE(r.out == "INF from good\n" + shown + shown) << r.out.size() << " bytes";
  // Lines are counted within each input.
  const std::string notice = "vesk: line 2 is longer than 1048575 bytes; shown as is\n";
  EXPECT_EQ(r.err, notice + notice);
}

// Each case expects exit 1 and one open error per named file, in order. A subcommand name counts
// only as the very first argument. The boolean "-f=false" does not consume the next argument, so
// "false" is a file.
TEST(Operands, FlagsEndAtTheFirstOperand) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> files;  // the names the open errors must mention, in order
  };
  const Case cases[] = {
      {"names like flags after double dash are files", {"--", "no-such-a.log", "-level", "warn"},
       {"no-such-a.log", "-level", "warn"}},
      {"names like flags after a double dash file are files", {"no-such-a.log", "--", "-level"},
       {"no-such-a.log", "--", "-level"}},
      {"undefined flags after a file are files", {"no-such-a.log", "-x"}, {"no-such-a.log", "-x"}},
      {"a lone dash is a file", {"-"}, {"-"}},
      {"double dash ends the flags", {"--", "-no-color"}, {"-no-color"}},
      {"capitalised subcommand is a file", {"Verify"}, {"Verify"}},
      {"subcommand path is a file", {"./verify"}, {"./verify"}},
      {"checkpoint path is a file", {"./checkpoint"}, {"./checkpoint"}},
      {"subcommand after a flag is a file", {"-no-color", "verify", "keygen", "checkpoint"}, {"verify", "keygen", "checkpoint"}},
      {"a boolean never takes the next argument", {"-f=false", "false"}, {"false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runVesk(c.args, "{}\n");
    EXPECT_EQ(r.code, 1);
    std::string want;
    for (const std::string& file : c.files) want += "vesk: open " + file + ": no such file or directory\n";
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
  }
}

// The exact first argument "verify" dispatches to verifyCmd, which complains and exits 2. "keygen
// -h" prints keygen's own help and exits 0.
TEST(Subcommands, OnlyTheExactFirstArgumentSelectsOne) {
  const RunResult verify = runVesk({"verify"});
  EXPECT_EQ(verify.code, 2);
  EXPECT_TRUE(verify.err.starts_with("vesk: verify needs at least one file\n")) << verify.err;
  const RunResult keygen = runVesk({"keygen", "-h"});
  EXPECT_EQ(keygen.code, 0);
  EXPECT_TRUE(keygen.err.starts_with("vesk keygen: generate an Ed25519 keypair")) << keygen.err;
}

}  // namespace
}  // namespace tarvel::veskcmd
