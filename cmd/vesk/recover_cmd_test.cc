/*
 * Runs vesk recover end to end through runVesk on logs built in a temporary directory. Each log is
 * written by the audit handler through a logger, so its entries carry a real chain, and a torn
 * tail can be appended after them. The tests check the exit code, the exact output and error
 * streams, and the bytes left in the log and in the torn file afterwards. kRecoverUsage repeats
 * the usage text so that help and command-line errors can be compared byte for byte.
 */
#include "cmd/vesk/recover_cmd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/vesk/test_support.h"
#include "tarvel/audit/handler.h"
#include "tarvel/log/handler.h"

namespace tarvel::veskcmd {
namespace {

const std::string kRecoverUsage =
    "vesk recover: cut off the torn tail a crash left in an audit log\n"
    "\n"
    "Usage:\n"
    "  vesk recover file\n"
    "\n"
    "Only the bytes after the last complete entry are touched, and only when none of their\n"
    "lines is whole JSON (half a line, NUL bytes) and everything before them verifies\n"
    "(chain only). They are moved to file.torn-<unix seconds> (then -1, -2 ... when that\n"
    "name exists), never deleted; a complete entry is never removed.\n"
    "\n"
    "Exit codes:\n"
    "  0  the log was repaired, or had nothing to repair\n"
    "  1  the log is broken before its last line: nothing was changed\n"
    "  2  the log could not be read or changed, or a bad command line\n";

class Recover : public testing::Test {
 protected:
  // A log of count entries written by the audit handler, followed by tail.
  std::string writeLog(std::string_view name, int count, std::string_view tail = "") {
    io::StringWriter text;
    log::Logger logger(audit::NewHandler(text).value());
    // Messages are numbered from 0, and the tails in the tests start at seq count, the entry that
    // would have come next.
    for (int i = 0; i < count; ++i) EXPECT_TRUE(logger.Info("event " + std::to_string(i)));
    return dir_.write(name, text.text() + std::string(tail));
  }
  RunResult recover(std::vector<std::string> args) {
    args.insert(args.begin(), "recover");
    return runVesk(args);
  }
  // The file the torn bytes of log went to; there must be exactly one.
  std::string tornFileOf(const std::string& log) {
    std::vector<std::string> found;
    // Matches the name recovery gives, file.torn-<seconds> with any suffix, in the log's own
    // directory.
    const std::string prefix = std::filesystem::path(log).filename().string() + ".torn-";
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(log).parent_path())) {
      if (item.path().filename().string().starts_with(prefix)) found.push_back(item.path().string());
    }
    // More than one match would mean this directory already held a torn file of the same log.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::string() : found.front();
  }

  TempDir dir_;
};

TEST_F(Recover, SaysWhatItDidAndExitsAccordingly) {
  const std::string healthy = writeLog("healthy.log", 2);
  // The tail {"seq":3,"ti is 12 bytes, the count the recovered line below reports.
  const std::string torn = writeLog("torn.log", 3, "{\"seq\":3,\"ti");
  std::string edited = readFile(writeLog("source.log", 3));
  // Changing one message keeps entry 1 whole JSON but breaks its hash, so verification fails at
  // entry 1 before the tail is considered.
  edited.replace(edited.find("event 1"), 7, "event X");
  const std::string broken = dir_.write("broken.log", edited + "{\"seq\":3,\"ti");
  const std::string missing = dir_.path("missing.log");

  RunResult r = recover({healthy});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "OK   " + healthy + ", nothing to recover (2 entries intact)\n");
  EXPECT_EQ(r.err, "");

  r = recover({torn});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "recovered " + torn + ": moved the 12 torn bytes at its end to " + tornFileOf(torn) +
                       "; 3 entries intact\n");
  EXPECT_EQ(r.err, "");

  r = recover({broken});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "FAIL " + broken +
                       ", left as it was: tampering detected at entry 1: entry 1 was modified: recomputed hash does not "
                       "match\n");
  // On FAIL the file is left byte for byte as it was, torn tail included.
  EXPECT_EQ(readFile(broken), edited + "{\"seq\":3,\"ti");

  r = recover({missing});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // The complaint carries the vesk prefix, then the path, then the open error's own message.
  EXPECT_EQ(r.err, "vesk: " + missing + ": open " + missing + ": no such file or directory\n");
}

// A crash can leave NUL bytes or half lines ended by a line feed; and a log may tear
// again within the second of its last repair, whose file must then stay as it is.
TEST_F(Recover, RepairsTailsEndingInALineFeedAgainAndAgain) {
  const std::string log = writeLog("again.log", 2);
  const std::string good = readFile(log);
  // Three tails: NUL bytes ended by a line feed, a half line followed by another half line, and a
  // line that is not JSON. Each is moved whole, as the byte count in the expected prefix shows.
  const std::string tails[] = {std::string(64, '\0') + "\n", "{\"seq\":2,\"ti\n{\"seq\":2,\"time", "garbage\n"};
  std::vector<std::string> moved;
  for (const std::string& tail : tails) {
    SCOPED_TRACE(testing::PrintToString(tail));
    dir_.write("again.log", good + tail);
    const RunResult r = recover({log});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    const std::string prefix = "recovered " + log + ": moved the " + std::to_string(tail.size()) + " torn bytes at its end to ";
    ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
    // The torn file's path is cut from the output between the prefix and the first semicolon.
    const std::string tornPath = r.out.substr(prefix.size(), r.out.find(';') - prefix.size());
    EXPECT_EQ(r.out.substr(prefix.size() + tornPath.size()), "; 2 entries intact\n");
    EXPECT_EQ(readFile(tornPath), tail);
    EXPECT_EQ(readFile(log), good);
    moved.push_back(tornPath);
  }
  std::sort(moved.begin(), moved.end());
  // Runs within one second must get distinct names through the -1, -2 suffixes; a repeated name
  // would mean an earlier torn file was overwritten.
  EXPECT_EQ(std::unique(moved.begin(), moved.end()), moved.end()) << "a torn file was written twice";
}

TEST_F(Recover, UsageAndCommandLineErrors) {
  const std::string log = writeLog("a.log", 1);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"help", {"-h", log}, 0, kRecoverUsage},
      {"long help", {"--help"}, 0, kRecoverUsage},
      {"no file", {}, 2, "vesk: recover needs exactly one file\n" + kRecoverUsage},
      {"two files", {log, log}, 2, "vesk: recover needs exactly one file\n" + kRecoverUsage},
      {"unknown flag", {"-force", log}, 2, "flag provided but not defined: -force\n" + kRecoverUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = recover(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Only the very first argument names the subcommand: here "recover" is a file to print.
  const RunResult printed = runVesk({"-no-color", "recover", log});
  EXPECT_EQ(printed.code, 1);
  EXPECT_EQ(printed.err, "vesk: open recover: no such file or directory\n");
}

}  // namespace
}  // namespace tarvel::veskcmd
