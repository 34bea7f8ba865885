/*
 * Runs the recover subcommand. It parses the command line with SubcommandFlags, requires exactly
 * one file, calls audit::Recover on it and turns the result into one line on standard output plus
 * an exit code. If Recover cannot run at all, a complaint goes to the error stream with exit 2. A
 * report that is not OK gives FAIL and exit 1; otherwise the line says OK or recovered, with exit
 * 0.
 */
#include "cmd/vesk/recover_cmd.h"

#include <string_view>

#include "cmd/vesk/complaint.h"
#include "cmd/vesk/subcommand_flags.h"
#include "tarvel/audit/recover.h"

namespace tarvel::veskcmd {
namespace {

constexpr std::string_view kRecoverUsage =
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

void writeText(io::Output& output, const std::string& text) { (void)output.Write(text); }

// What was done, on standard output; the exit code that goes with it. Names are shown
// terminal-safe, so that a file's name cannot make a terminal rewrite the verdict.
int report(io::Output& out, const std::string& givenPath, const audit::Recovery& recovery) {
  const std::string path = SafeName(givenPath);
  const audit::Report& kept = recovery.report;
  // Checked before repaired, so a log that fails verification always reports FAIL and exit 1,
  // whatever else the recovery holds.
  if (!kept.OK) {
    writeText(out, "FAIL " + path + ", left as it was: tampering detected at entry " + std::to_string(kept.BadSeq) +
                       ": " + SafeName(kept.Reason) + "\n");
    return 1;
  }
  // Shared by both success lines, e.g. "3 entries intact".
  const std::string entries = std::to_string(kept.Entries) + " entries intact";
  if (!recovery.repaired) {
    writeText(out, "OK   " + path + ", nothing to recover (" + entries + ")\n");
    return 0;
  }
  writeText(out, "recovered " + path + ": moved the " + std::to_string(recovery.movedBytes) +
                     " torn bytes at its end to " + SafeName(recovery.tornPath) + "; " + entries + "\n");
  return 0;
}

}  // namespace

int recoverCmd(io::Output& out, io::Output& err, std::span<const std::string> args) {
  SubcommandFlags flags("vesk recover", kRecoverUsage, err);
  // parse yields an exit code when it has already answered, as for -h (0) or an unknown flag (2),
  // and nothing when the command should go on.
  if (auto stop = flags.parse(args)) return *stop;
  const std::vector<std::string>& files = flags.set().Args();
  // Zero files and two files both end here, with the complaint and then the usage on err, exit 2.
  if (files.size() != 1) {
    writeComplaint(err, "recover needs exactly one file");
    flags.set().PrintUsage();
    return 2;
  }
  const std::string& path = files.front();
  auto recovery = audit::Recover(path);
  // Reaching report needs a Recovery; a failed open or rename stops here instead.
  if (!recovery) {
    writeComplaint(err, path + ": " + recovery.error().message());
    return 2;
  }
  return report(out, path, *recovery);
}

}  // namespace tarvel::veskcmd
