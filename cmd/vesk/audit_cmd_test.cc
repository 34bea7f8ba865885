/*
 * Runs the verify and keygen subcommands through runVesk and compares the exit code, standard
 * output and standard error exactly, so any change to a message, a usage text or an exit code must
 * be made here too. The Verify fixture writes real logs with the audit handler into a temporary
 * folder: plain, signed, edited and empty ones, plus a name that never exists. The Keygen fixture
 * parses the written PEM files back to check that they hold a matching pair and to compute the
 * expected fingerprint on its own.
 */
#include "cmd/vesk/audit_cmd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/vesk/test_support.h"
#include "tarvel/audit/handler.h"
#include "tarvel/audit/keys.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/sha256.h"
#include "tarvel/log/handler.h"

namespace tarvel::veskcmd {
namespace {

// The help verify prints: the usage text of audit_cmd.cc followed by the flags in name order. Each
// flag line carries a type word: "string" for a String flag, "value" for a Func flag, none for a
// Bool flag.
const std::string kVerifyUsage =
    "vesk verify: check the integrity of a hash-chained audit log\n"
    "\n"
    "Usage:\n"
    "  vesk verify [-pubkey audit.pub ...] [-checkpoint file [-checkpoint-pubkey k.pub ...]]\n"
    "              [-strict] [-quiet] [-j N] file ...\n"
    "\n"
    "Several -pubkey keys are those of a key rotation, in the order they were used: each\n"
    "entry must verify under the key of the entry before it or one given after that key,\n"
    "so a key rotated out cannot sign on. A log checked against a -checkpoint must hold at\n"
    "least the entries it covers, and they must hash to its root: a log cut short, emptied\n"
    "or rewritten since fails.\n"
    "\n"
    "Exit codes:\n"
    "  0  every file is intact\n"
    "  1  a file was tampered with\n"
    "  2  a file could not be read, or a key or the checkpoint could not be used\n"
    "\n"
    "Flags:\n"
    "  -checkpoint string\n"
    "    \ta checkpoint of the log (vesk checkpoint) that the log must extend\n"
    "  -checkpoint-pubkey value\n"
    "    \tEd25519 public key PEM that must have signed the checkpoint (default: the -pubkey keys)\n"
    "  -j value\n"
    "    \tthreads that check lines (default: the CPUs this process may run on; 1: no other thread)\n"
    "  -pubkey value\n"
    "    \tEd25519 public key PEM; when set, every entry must carry a valid signature (repeat it for the keys of a "
    "rotation, in the order they were used)\n"
    "  -quiet\n"
    "    \tprint nothing, rely on the exit code (0 ok, 1 tampered, 2 error)\n"
    "  -strict\n"
    "    \tevery line must be exactly what the writer writes (for logs that only it writes)\n";

// The -out line ends with its default because that default is not empty; -force's false default is
// not shown.
const std::string kKeygenUsage =
    "vesk keygen: generate an Ed25519 keypair for signing audit logs\n"
    "\n"
    "Usage:\n"
    "  vesk keygen [-out audit] [-force]\n"
    "\n"
    "Flags:\n"
    "  -force\n"
    "    \toverwrite existing key files\n"
    "  -out string\n"
    "    \tbase name for the key files (writes <out>.key and <out>.pub) (default \"audit\")\n";

// Copies of the three labels modeLabel returns, kept here so that a change to any of them fails
// these tests.
constexpr std::string_view kUnsigned = "chain only; log is unsigned";
constexpr std::string_view kUnchecked = "chain only; signatures present but unchecked, pass -pubkey to verify them";
constexpr std::string_view kChecked = "chain + signatures";

// Builds the expected OK line with no checkpoint part and no in-progress note. The path goes in
// unchanged, which matches only while SafeName leaves the temporary paths as they are.
std::string okLine(const std::string& path, int entries, std::string_view mode) {
  return "OK   " + path + ", " + std::to_string(entries) + " entries intact (" + std::string(mode) + ")\n";
}

// Audit logs written by the audit handler: intact, signed, and one with entry 1 edited.
class Verify : public testing::Test {
 protected:
  // Seq 0 and no Prev start a fresh chain; without a signer every entry is unsigned. Entry i
  // carries the message "event i" and the field i.
  std::string writeLog(std::string_view name, int entries, std::optional<crypto::PrivateKey> signer = std::nullopt) {
    io::StringWriter text;
    auto handler = audit::NewHandler(text, {.Signer = std::move(signer), .Level = {}, .Seq = 0, .Prev = {}});
    EXPECT_TRUE(handler);
    log::Logger logger(*handler);
    for (int i = 0; i < entries; ++i) EXPECT_TRUE(logger.Info("event " + std::to_string(i), {log::Int("i", i)}));
    return dir_.write(name, text.text());
  }
  // "event 1" and "event X" are both 7 bytes, so only entry 1's content changes and verify reports
  // entry 1. The source.log it starts from stays in the folder.
  std::string tampered(std::string_view name) {
    std::string content = readFile(writeLog("source.log", 3));
    content.replace(content.find("event 1"), 7, "event X");
    return dir_.write(name, content);
  }
  // runVesk takes the whole command line, so the subcommand name goes first.
  RunResult verify(std::vector<std::string> args) {
    args.insert(args.begin(), "verify");
    return runVesk(args);
  }

  // Members are initialized in declaration order: dir_ must exist before the files below are
  // written into it, and pair_ before pub_ and signed_ use it.
  TempDir dir_;
  audit::KeyPair pair_ = audit::GenerateKey().value();
  std::string pub_ = dir_.write("audit.pub", audit::MarshalPublicKeyPEM(pair_.publicKey).value());
  std::string good_ = writeLog("good.log", 3);
  std::string signed_ = writeLog("signed.log", 2, pair_.privateKey);
  std::string bad_ = tampered("bad.log");
  // A zero-byte log verifies as intact with 0 entries; missing_ is only a name and is never
  // written.
  std::string empty_ = dir_.write("empty.log", "");
  std::string missing_ = dir_.path("missing.log");
};

TEST_F(Verify, OutcomesAndExitCodes) {
  const std::string failBad = "FAIL " + bad_ + ", tampering detected at entry 1: entry 1 was modified: recomputed hash does not match\n";
  // writeComplaint prefixes "vesk: ", and the error message repeats the path after "open".
  const std::string missingError = "vesk: " + missing_ + ": open " + missing_ + ": no such file or directory\n";
  // A key of another pair, so signed_ is fine as a log but fails its signature check at entry 0.
  const std::string otherPub =
      dir_.write("other.pub", audit::MarshalPublicKeyPEM(audit::GenerateKey().value().publicKey).value());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // Verdict orders Intact, Error, Tampered, and verifyCmd keeps the std::max of them, so a
  // tampered file gives 1 even after a missing one, and its error line is still printed. With
  // -quiet nothing is printed at all. After "--", "-quiet" is a file name and fails to open.
  const Case cases[] = {
      {"intact", {good_}, 0, okLine(good_, 3, kUnsigned), ""},
      {"empty log", {empty_}, 0, okLine(empty_, 0, kUnsigned), ""},
      {"empty log with key", {"-pubkey", pub_, empty_}, 0, okLine(empty_, 0, kChecked), ""},
      {"signed without key", {signed_}, 0, okLine(signed_, 2, kUnchecked), ""},
      {"signed with key", {"-pubkey=" + pub_, signed_}, 0, okLine(signed_, 2, kChecked), ""},
      {"signed with the wrong key", {"-pubkey", otherPub, signed_}, 1,
       "FAIL " + signed_ + ", tampering detected at entry 0: entry 0 signature does not verify against the given key\n",
       ""},
      {"unsigned with key", {"-pubkey", pub_, good_}, 1,
       "FAIL " + good_ + ", tampering detected at entry 0: entry 0 is not signed but a public key was provided\n", ""},
      {"tampered", {good_, bad_, good_}, 1, okLine(good_, 3, kUnsigned) + failBad + okLine(good_, 3, kUnsigned), ""},
      {"tampering outranks errors", {missing_, bad_}, 1, failBad, missingError},
      {"error after intact", {missing_, good_}, 2, okLine(good_, 3, kUnsigned), missingError},
      {"quiet", {"-quiet", good_, bad_, missing_}, 1, "", ""},
      {"quiet error", {"--quiet", missing_, good_}, 2, "", ""},
      {"a file named like a flag, after --", {"--", good_, "-quiet"}, 2, okLine(good_, 3, kUnsigned),
       "vesk: -quiet: open -quiet: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = verify(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// makePlan loads the keys before any log is read, so out stays empty even though bad_ is given.
// The complaint is printed even under -quiet, because that error goes out before quiet is
// consulted.
TEST_F(Verify, KeyProblemsEndTheRunBeforeAnyLogIsRead) {
  const std::string notPem = dir_.write("not.pem", "hello\n");
  const std::string privatePem = dir_.write("audit.key", audit::MarshalPrivateKeyPEM(pair_.privateKey.bytes()).value());
  for (const std::string& key : {missing_, notPem, privatePem}) {
    SCOPED_TRACE(key);
    for (const char* quiet : {"-quiet=false", "-quiet"}) {
      const RunResult r = verify({quiet, "-pubkey", key, good_, bad_});
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("vesk: ")) << r.err;
      // The first newline being the last byte means the complaint is exactly one line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
  // The bad-key message names the key file alone, with no log path in front of it.
  EXPECT_EQ(verify({"-pubkey", missing_, good_}).err, "vesk: open " + missing_ + ": no such file or directory\n");
}

// Flag errors print usage on err and exit 2. Help exits 0 even when files follow. A flag after a
// file is refused, with a hint at the ./ form for a file of that name.
TEST_F(Verify, UsageAndCommandLineErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"help", {"-h", good_}, 0, kVerifyUsage},
      {"long help", {"--help"}, 0, kVerifyUsage},
      {"no file", {}, 2, "vesk: verify needs at least one file\n" + kVerifyUsage},
      {"no file even when quiet", {"-quiet"}, 2, "vesk: verify needs at least one file\n" + kVerifyUsage},
      {"unknown flag", {"-key", pub_, good_}, 2, "flag provided but not defined: -key\n" + kVerifyUsage},
      {"missing value", {"-pubkey"}, 2, "flag needs an argument: -pubkey\n" + kVerifyUsage},
      {"bad boolean", {"-quiet=2", good_}, 2, "invalid boolean value \"2\" for -quiet: parse error\n" + kVerifyUsage},
      {"three dashes", {"---quiet", good_}, 2, "bad flag syntax: ---quiet\n" + kVerifyUsage},
      {"a flag after a file", {good_, "-quiet"}, 2,
       "flag -quiet given after the file " + good_ + ": flags go before files (a file of that name: ./-quiet)\n" +
           kVerifyUsage},
      {"a key after a file", {good_, "-pubkey", pub_}, 2,
       "flag -pubkey given after the file " + good_ + ": flags go before files (a file of that name: ./-pubkey)\n" +
           kVerifyUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = verify(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

class Keygen : public testing::Test {
 protected:
  RunResult keygen(std::vector<std::string> args) {
    args.insert(args.begin(), "keygen");
    return runVesk(args);
  }
  // What keygen prints: the two files and the fingerprint of the public key written,
  // SHA-256 over its 32 bytes, computed here from the file.
  static std::string wrote(const std::string& base) {
    const auto publicKey = audit::ParsePublicKeyPEM(readFile(base + ".pub"));
    EXPECT_TRUE(publicKey);
    // An empty expectation fails the comparison in the test instead of dereferencing a failed
    // parse.
    if (!publicKey) return "";
    return "wrote " + base + ".key (private key, keep it secret and off the logging host)\n"
           "wrote " + base + ".pub (public key, share it with whoever verifies the log)\n"
           "fingerprint sha256:" + crypto::HexEncode(crypto::Sha256Of(*publicKey)) + "\n";
  }
  // The key files at base hold a matching pair.
  static void expectPair(const std::string& base) {
    // Passes only if the public key derived from the private key equals the one in the .pub file.
    auto privateKey = audit::ParsePrivateKeyPEM(readFile(base + ".key"));
    auto publicKey = audit::ParsePublicKeyPEM(readFile(base + ".pub"));
    ASSERT_TRUE(privateKey) << privateKey.error().message();
    ASSERT_TRUE(publicKey) << publicKey.error().message();
    EXPECT_EQ(privateKey->publicKey(), *publicKey);
  }

  // dir_ is declared first so that base_ can take a path inside it.
  TempDir dir_;
  std::string base_ = dir_.path("audit");
};

TEST_F(Keygen, WritesAMatchingPairAndNamesBothFiles) {
  // Operands are not checked by keygen, so the extra ones change nothing.
  const RunResult r = keygen({"-out", base_, "ignored", "operands"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, wrote(base_));
  EXPECT_EQ(r.err, "");
  expectPair(base_);
}

// Without -force, keygenCmd checks .key before .pub and stops at the first existing name with exit
// 2, before any key is generated. Each existing file therefore keeps its content, and no file is
// created at the name that was free.
TEST_F(Keygen, ExistingFilesAreLeftAloneWithoutForce) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string named;
  };
  const Case cases[] = {
      {"both", {".key", ".pub"}, ".key"},
      {"only the public key", {".pub"}, ".pub"},
      {"only the private key", {".key"}, ".key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.path("audit");
    for (const std::string& suffix : c.existing) dir.write("audit" + suffix, "keep me\n");
    const RunResult r = keygen({"-out=" + base});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesk: " + base + c.named + " already exists (use -force to overwrite)\n");
    for (const char* suffix : {".key", ".pub"}) {
      const bool existed = std::find(c.existing.begin(), c.existing.end(), suffix) != c.existing.end();
      EXPECT_EQ(std::filesystem::exists(base + suffix), existed) << suffix;
      if (existed) {
        EXPECT_EQ(readFile(base + suffix), "keep me\n");
      }
    }
  }
}

TEST_F(Keygen, ADirectoryOfThatNameCountsAsExisting) {
  // io::Exists counts a directory too, so this is refused as existing before any create is tried.
  std::filesystem::create_directory(base_ + ".key");
  const RunResult r = keygen({"-out", base_});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vesk: " + base_ + ".key already exists (use -force to overwrite)\n");
}

// The second run must replace the files, which a changed public key and a still matching pair
// show.
TEST_F(Keygen, ForceReplacesBothFilesWithANewPair) {
  ASSERT_EQ(keygen({"-out", base_}).code, 0);
  const std::string oldPublic = readFile(base_ + ".pub");
  const RunResult r = keygen({"-force", "-out", base_});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, wrote(base_));
  EXPECT_NE(readFile(base_ + ".pub"), oldPublic);
  expectPair(base_);
}

// The new pair goes into temporary files that are renamed into place: when a rename
// fails, the old files stay as they were and the temporaries are removed.
TEST_F(Keygen, AFailedReplacementLeavesTheOldFilesAndNoTemporaries) {
  // A non-empty directory at base.key makes the rename of its temporary fail. The private key is
  // renamed first, so the public temporary is never renamed and .pub keeps its old text. Leftovers
  // removes both temporaries, and the error exits 1 because the -force path returns 1 on every
  // failure.
  std::filesystem::create_directories(base_ + ".key/occupied");
  dir_.write("audit.pub", "old public key\n");
  const RunResult r = keygen({"-force", "-out", base_});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("vesk: rename " + base_ + ".key.tmp-")) << r.err;
  EXPECT_EQ(readFile(base_ + ".pub"), "old public key\n");
  std::vector<std::string> names;
  // Collects every name left in the folder, so a stray ".tmp-" file would show up in the
  // comparison below.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(""))) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"audit.key", "audit.pub"}));
}

TEST_F(Keygen, OutMayNameAnExistingDirectoryOnly) {
  std::filesystem::create_directory(dir_.path("keys"));
  const std::string prod = dir_.path("keys/prod");
  EXPECT_EQ(keygen({"-out", prod}).code, 0);
  expectPair(prod);

  const std::string nowhere = dir_.path("missing/prod");
  // With no parent folder, the exclusive create fails with something other than EEXIST, so the
  // exit is 1 and the message is the open error itself.
  const RunResult r = keygen({"-out", nowhere});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: open " + nowhere + ".key: no such file or directory\n");
}

TEST_F(Keygen, UsageAndCommandLineErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Every one of these stops inside flag parsing with nothing written to out.
  const Case cases[] = {
      {"help", {"-help", "-out", base_}, 0, kKeygenUsage},
      {"unknown flag", {"-o", base_}, 2, "flag provided but not defined: -o\n" + kKeygenUsage},
      {"missing value", {"-out"}, 2, "flag needs an argument: -out\n" + kKeygenUsage},
      {"bad boolean", {"-force=yes"}, 2, "invalid boolean value \"yes\" for -force: parse error\n" + kKeygenUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = keygen(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Not even help, which exits 0, generates or writes a key.
  EXPECT_FALSE(std::filesystem::exists(base_ + ".key"));
}

}  // namespace
}  // namespace tarvel::veskcmd
