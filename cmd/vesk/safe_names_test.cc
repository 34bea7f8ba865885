// A file's name can hold what a terminal obeys: beside a tampered log, a file named with
// cursor-up, erase-line and carriage return and a fake "OK   audit.log, 8 entries intact"
// would erase the FAIL line on a terminal. Every name that verify, recover, checkpoint
// and keygen print, and every complaint that embeds one, shows it escaped as rendered
// values are; names without such characters print byte for byte. And flags go before
// files: a defined flag after a file is a usage error, not a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/vesk/checkpoint_test_support.h"
#include "cmd/vesk/process_support.h"
#include "cmd/vesk/test_support.h"

namespace tarvel::veskcmd {
namespace {

// What a forged name holds, and how it must be shown (worked out by hand).
constexpr std::string_view kForgery = "\x1b[1A\x1b[2K\rOK   audit.log, 8 entries intact\n\t\xE2\x80\xAE";
constexpr std::string_view kShown = "\\x1b[1A\\x1b[2K\\rOK   audit.log, 8 entries intact\\n\\t\\u202e";

// Line feeds end lines and tabs lay out the flag listings; anything else a terminal obeys
// must not be there.
bool holdsTerminalCommands(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = byte < 0x20 && byte != '\n' && byte != '\t';
    if (control || byte == 0x7f || text.substr(i).starts_with("\xE2\x80\xAE")) return true;
  }
  return false;
}

class SafeNames : public CheckpointLogs {
 protected:
  // The name in the test folder with the forgery in it, and how it is shown.
  std::string forged(std::string_view stem) const { return dir_.path(std::string(stem) + std::string(kForgery)); }
  std::string shown(std::string_view stem) const { return dir_.path(std::string(stem) + std::string(kShown)); }
  std::string forgedCopy(std::string_view stem, const std::string& from) const {
    return dir_.write(std::string(stem) + std::string(kForgery), readFile(from));
  }
};

TEST_F(SafeNames, VerdictsAndComplaintsShowNamesTerminalSafe) {
  const std::string tampered = forgedCopy("tampered", edited_);
  const std::string intact = forgedCopy("intact", log8_);
  const std::string cut = forgedCopy("cut", log4_);
  const std::string prev5 = forgedCopy("prev5", checkpointFile("five.cp", log5_, {"-key", k1_.key}));
  const std::string missing = forged("missing");
  const std::string editedReason = "entry 2 was modified: recomputed hash does not match";
  const std::string tornTail = "{\"seq\":5,\"ti";
  const std::string torn = dir_.write("torn" + std::string(kForgery), readFile(log5_) + tornTail);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
    bool outPrefix = false;  // out is only the beginning of what is written
  };
  const Case cases[] = {
      {"verify, tampered", {"verify", tampered}, 1,
       "FAIL " + shown("tampered") + ", tampering detected at entry 2: " + editedReason + "\n", ""},
      {"verify, intact", {"verify", "-pubkey", k1_.pub, intact}, 0,
       "OK   " + shown("intact") + ", 8 entries intact (chain + signatures)\n", ""},
      {"verify, missing", {"verify", missing}, 2, "",
       "vesk: " + shown("missing") + ": open " + shown("missing") + ": no such file or directory\n"},
      {"verify, missing key", {"verify", "-pubkey", missing, intact}, 2, "",
       "vesk: open " + shown("missing") + ": no such file or directory\n"},
      {"verify, missing checkpoint", {"verify", "-checkpoint", missing, intact}, 2, "",
       "vesk: checkpoint " + shown("missing") + ": open " + shown("missing") + ": no such file or directory\n"},
      {"recover, torn", {"recover", torn}, 0,
       "recovered " + shown("torn") + ": moved the " + std::to_string(tornTail.size()) +
           " torn bytes at its end to " + shown("torn") + ".torn-",
       "", true},
      {"recover, intact", {"recover", intact}, 0, "OK   " + shown("intact") + ", nothing to recover (8 entries intact)\n",
       ""},
      {"recover, tampered", {"recover", tampered}, 1,
       "FAIL " + shown("tampered") + ", left as it was: tampering detected at entry 2: " + editedReason + "\n", ""},
      {"recover, missing", {"recover", missing}, 2, "",
       "vesk: " + shown("missing") + ": open " + shown("missing") + ": no such file or directory\n"},
      {"checkpoint, missing log", {"checkpoint", "-origin", std::string(kOrigin), missing}, 2, "",
       "vesk: " + shown("missing") + ": open " + shown("missing") + ": no such file or directory\n"},
      {"checkpoint, refused", {"checkpoint", "-origin", std::string(kOrigin), "-key", k1_.key, "-prev", prev5, cut}, 1,
       "", "vesk: checkpoint refused: " + shown("cut") +
               ", tampering detected at entry 4: log truncated: checkpoint covers 5 entries, log has 4\n"},
      {"checkpoint, missing key", {"checkpoint", "-origin", std::string(kOrigin), "-key", missing, intact}, 2, "",
       "vesk: open " + shown("missing") + ": no such file or directory\n"},
      {"checkpoint, missing -prev", {"checkpoint", "-origin", std::string(kOrigin), "-prev", missing, intact}, 2, "",
       "vesk: checkpoint " + shown("missing") + ": open " + shown("missing") + ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runVesk(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.outPrefix) {
      EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(holdsTerminalCommands(r.out)) << r.out;
    EXPECT_FALSE(holdsTerminalCommands(r.err)) << r.err;
  }
}

TEST_F(SafeNames, KeygenShowsTheNamesItWroteOrFoundTerminalSafe) {
  const std::string base = forged("keys");
  RunResult r = runVesk({"keygen", "-out", base});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("wrote " + shown("keys") + ".key (private key, keep it secret and off the logging host)\n"
                                "wrote " + shown("keys") + ".pub (public key, share it with whoever verifies the log)\n"))
      << r.out;
  r = runVesk({"keygen", "-out", base});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vesk: " + shown("keys") + ".key already exists (use -force to overwrite)\n");
  r = runVesk({"keygen", "-out", forged("no-such-folder") + "/keys"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("vesk: ")) << r.err;
  EXPECT_FALSE(holdsTerminalCommands(r.err)) << r.err;
}

// An operand the command line complains about is echoed terminal-safe too.
TEST_F(SafeNames, CommandLineComplaintsShowOperandsTerminalSafe) {
  const std::string flag = "-x" + std::string(kForgery);
  const RunResult main = runVesk({flag});
  EXPECT_EQ(main.code, 2);
  EXPECT_TRUE(main.err.ends_with("vesk: flag provided but not defined: -x" + std::string(kShown) + "\n")) << main.err;
  EXPECT_FALSE(holdsTerminalCommands(main.err));
  for (const char* subcommand : {"verify", "recover", "checkpoint", "keygen"}) {
    SCOPED_TRACE(subcommand);
    const RunResult r = runVesk({subcommand, flag});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -x" + std::string(kShown) + "\n")) << r.err;
    EXPECT_FALSE(holdsTerminalCommands(r.err)) << r.err;
  }
}

// "vesk verify audit.log -pubkey ops.pub" checked audit.log without the key (OK, chain
// only) and reported ops.pub as tampered; "vesk app.log -level warn" tried to open -level.
TEST_F(SafeNames, FlagsAfterAFileAreUsageErrors) {
  const auto complaint = [](const std::string& file, std::string_view flag, std::string_view operand) {
    return "flag " + std::string(flag) + " given after the file " + file + ": flags go before files (a file of that name: ./" +
           std::string(operand) + ")";
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string complaint;
  };
  const Case cases[] = {
      {"verify, a key", {"verify", log8_, "-pubkey", k1_.pub}, complaint(log8_, "-pubkey", "-pubkey")},
      {"verify, a key with =", {"verify", log8_, log5_, "-pubkey=" + k1_.pub},
       complaint(log8_, "-pubkey", "-pubkey=" + k1_.pub)},
      {"replay, a level", {log8_, "-level", "warn"}, complaint(log8_, "-level", "-level")},
      {"replay, two dashes", {log8_, "--level=warn"}, complaint(log8_, "-level", "--level=warn")},
      {"checkpoint", {"checkpoint", "-origin", "o", log8_, "-key", k1_.key}, complaint(log8_, "-key", "-key")},
      {"keygen", {"keygen", "x", "-force"}, complaint("x", "-force", "-force")},
      {"a forged file name", {"verify", forged("f"), "-quiet"}, complaint(shown("f"), "-quiet", "-quiet")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runVesk(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.complaint + "\n")) << r.err;
    // The main mode repeats the complaint after the usage, as for every flag error.
    if (c.args.front() == log8_) {
      EXPECT_TRUE(r.err.ends_with("\nvesk: " + c.complaint + "\n")) << r.err;
    }
  }
  // After "--" every operand is a file, whatever it looks like.
  const RunResult r = runVesk({"verify", "--", log8_, "-pubkey"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "OK   " + log8_ + ", 8 entries intact (chain only; signatures present but unchecked, pass -pubkey to "
                   "verify them)\n");
  EXPECT_EQ(r.err, "vesk: -pubkey: open -pubkey: no such file or directory\n");
}

// Through the real program: what reaches the terminal holds no command at all.
TEST_F(SafeNames, TheProgramNeverHandsATerminalAForgedVerdict) {
  const std::string tampered = forgedCopy("tampered", edited_);
  const Finished r = runProgram({"verify", tampered, log8_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "FAIL " + shown("tampered") +
                       ", tampering detected at entry 2: entry 2 was modified: recomputed hash does not match\n"
                       "OK   " + log8_ + ", 8 entries intact (chain only; signatures present but unchecked, pass "
                       "-pubkey to verify them)\n");
  const Finished late = runProgram({"verify", log8_, "-pubkey", k1_.pub});
  EXPECT_EQ(late.code, 2);
  EXPECT_EQ(late.out, "");
  EXPECT_TRUE(late.err.starts_with("flag -pubkey given after the file " + log8_)) << late.err;
}

}  // namespace
}  // namespace tarvel::veskcmd
