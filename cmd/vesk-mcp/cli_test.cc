/*
 * Tests the command line end to end through serve, which runs the program on a given input and
 * captures its status, standard output and standard error, and tests parseLockWait directly. The
 * first test shows that help, version and every usage error end the program before it answers the
 * waiting ping. The last shows that valid argument lists do answer it, with nothing on err.
 */
#include "cmd/vesk-mcp/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/test_support.h"

namespace tarvel::veskmcp {
namespace {

using testing::serve;
using testing::TempDir;

// Written out by hand: what a user sees after -h or a usage error.
constexpr std::string_view kUsage =
    "vesk-mcp 0.3.0: MCP server for Tarvel audit logs on standard input and output\n"
    "\n"
    "Usage:\n"
    "  vesk-mcp [-root dir]... [-max-answer bytes] [-lock-wait duration]\n"
    "\n"
    "Flags:\n"
    "  -lock-wait value\n"
    "    \thow long an append waits for another process's lock on the log (default 10s; 0: not at all)\n"
    "  -max-answer value\n"
    "    \tthe most bytes of one answer line (default 4194304); read_audit_log answers the most recent entries that "
    "fit\n"
    "  -root value\n"
    "    \tconfine the tools' file paths to this directory (repeatable); without -root any path is allowed\n"
    "  -version\n"
    "    \tprint version and exit\n";

// A request whose answer on out is the sign that the program went on to serve.
constexpr std::string_view kPing = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
constexpr std::string_view kPingAnswer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

// None of these serves: the request waiting on the input is never answered.
TEST(CommandLine, HelpVersionAndUsageErrorsEndBeforeServing) {
  TempDir dir;
  // A plain file, so that -root can be refused as not a directory.
  testing::writeFile(dir.path("file"), "x");
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The missing path is never created, so resolving it fails.
  const std::string missing = dir.path("missing"), file = dir.path("file");
  // The root before --help is validated first, yet help still ends with 0; after "--" the "-v" is
  // an operand, not a flag; the expected usage lists the flags in name order, not in the order
  // parseOptions declares them.
  const Case cases[] = {
      {"-h", {"-h"}, 0, "", std::string(kUsage)},
      {"--help after a root", {"-root", dir.path(""), "--help"}, 0, "", std::string(kUsage)},
      {"-version", {"-version"}, 0, "0.3.0\n", ""},
      {"unknown flag", {"-x"}, 2, "", "flag provided but not defined: -x\n" + std::string(kUsage)},
      {"operand", {"audit.log"}, 2, "", "vesk-mcp takes no operands: audit.log\n" + std::string(kUsage)},
      {"operand after the flags", {"-root", dir.path(""), "--", "-v"}, 2, "",
       "vesk-mcp takes no operands: -v\n" + std::string(kUsage)},
      {"root without a value", {"-root"}, 2, "", "flag needs an argument: -root\n" + std::string(kUsage)},
      {"root that does not exist", {"-root", missing}, 2, "",
       "invalid value \"" + missing + "\" for flag -root: resolve " + missing + ": no such file or directory\n" +
           std::string(kUsage)},
      {"root that is a file", {"-root=" + file}, 2, "",
       "invalid value \"" + file + "\" for flag -root: not a directory\n" + std::string(kUsage)},
      {"empty root", {"-root", ""}, 2, "",
       "invalid value \"\" for flag -root: resolve : no such file or directory\n" + std::string(kUsage)},
      {"answer bound below the least", {"-max-answer", "16383"}, 2, "",
       "invalid value \"16383\" for flag -max-answer: must be at least 16384\n" + std::string(kUsage)},
      {"answer bound not a number", {"-max-answer=4k"}, 2, "",
       "invalid value \"4k\" for flag -max-answer: not a number of bytes\n" + std::string(kUsage)},
      {"lock wait without unit", {"-lock-wait", "10"}, 2, "",
       "invalid value \"10\" for flag -lock-wait: not a duration such as 500ms, 10s or 2m\n" + std::string(kUsage)},
      {"lock wait over an hour", {"-lock-wait", "61m"}, 2, "",
       "invalid value \"61m\" for flag -lock-wait: at most 1h\n" + std::string(kUsage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case feeds the ping; out holds only what -version printed, so an empty out shows the
    // ping went unanswered.
    auto session = serve(kPing, c.args);
    EXPECT_EQ(session.status, c.status);
    EXPECT_EQ(session.out, c.out);
    EXPECT_EQ(session.err, c.err);
  }
}

TEST(CommandLine, LockWaitsReadInTheirUnit) {
  struct Case {
    std::string_view text;
    std::int64_t millis;
  };
  // "60m" is exactly the one-hour bound: 60 × 60'000 = 3'600'000 milliseconds.
  constexpr Case kCases[] = {{"0", 0}, {"250ms", 250}, {"10s", 10'000}, {"2m", 120'000}, {"60m", 3'600'000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto wait = parseLockWait(c.text);
    ASSERT_TRUE(wait.has_value()) << wait.error().message();
    EXPECT_EQ(wait->count(), c.millis);
  }
  // Each bad text fails in its own way: no digits at all, no count before the unit, a sign, a
  // fraction, a space before the unit, an unknown unit, and a suffix that is not at the end.
  for (std::string_view bad : {"", "s", "-1s", "1.5s", "10 s", "1h", "0s0"}) EXPECT_FALSE(parseLockWait(bad)) << bad;
}

TEST(CommandLine, RootsAndNoArgumentsServe) {
  TempDir dir;
  std::filesystem::create_directories(dir.path("a"));
  // No flags, one root, two roots (the second given with two dashes and =), and the least answer
  // bound with no lock wait.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-root", dir.path("a")}, {"-root", dir.path("a"), "--root=" + dir.path("")},
        {"-max-answer", "16384", "-lock-wait=0"}}) {
    auto session = serve(kPing, args);
    EXPECT_EQ(session.status, 0);
    EXPECT_EQ(session.out, kPingAnswer);
    EXPECT_EQ(session.err, "");
  }
}

}  // namespace
}  // namespace tarvel::veskmcp
