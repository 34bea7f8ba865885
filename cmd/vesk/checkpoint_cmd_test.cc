/*
 * Runs vesk as a process and checks its exit code, standard output and standard error byte for
 * byte. The Checkpoints fixture adds an unsigned log and its longer rewrite to the logs and keys
 * of CheckpointLogs. Output is compared with checkpoints computed independently, and signatures
 * are checked directly and with stock OpenSSL. Tables of cases cover: refusals of logs that do not
 * extend -prev, which keys -prev must be signed by, command-line and file errors, verifier keys,
 * non-regular checkpoint files and unwritable output.
 */
#include "cmd/vesk/checkpoint_cmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cmd/vesk/checkpoint_test_support.h"
#include "cmd/vesk/process_support.h"
#include "cmd/vesk/test_support.h"
#include "tarvel/audit/note.h"

namespace tarvel::veskcmd {
namespace {

// Expected usage, flag lines included. The flag set lists flags sorted by name rather than in
// declaration order (origin is declared first but printed second), so a new flag goes here by its
// name.
const std::string kCheckpointUsage =
    "vesk checkpoint: print a checkpoint of an audit log, to keep away from the log\n"
    "\n"
    "Usage:\n"
    "  vesk checkpoint -origin name [-key audit.key] [-prev old.checkpoint [-prev-pubkey old.pub]] file\n"
    "  vesk checkpoint -vkey -origin name -pubkey audit.pub\n"
    "\n"
    "A checkpoint states how many entries the log has and the Merkle root over them, signed\n"
    "with -key (without it, the text alone). Keep it on another machine: \"vesk verify\n"
    "-checkpoint\" then fails a log that was cut short, emptied or rewritten since. The log\n"
    "must verify (chain only) and extend the -prev checkpoint: as many entries or more, the\n"
    "same root over its size. With -key, the -prev checkpoint must be signed by that key or\n"
    "by -prev-pubkey (the key before a rotation), so that no file anyone could write decides\n"
    "what gets signed. -vkey prints the verifier key of -pubkey under the origin's name, for\n"
    "tools that check signed notes, and then the key's fingerprint.\n"
    "\n"
    "Exit codes:\n"
    "  0  the checkpoint (or the verifier key) was printed\n"
    "  1  refused: the log does not verify, or does not extend the -prev checkpoint\n"
    "  2  a file could not be read or trusted, or the output written, or a bad command line\n"
    "\n"
    "Flags:\n"
    "  -key string\n"
    "    \tEd25519 private key PEM that signs the checkpoint; without it, the text is unsigned\n"
    "  -origin string\n"
    "    \tthe log's name, by convention a URL without scheme (example.com/app-audit)\n"
    "  -prev string\n"
    "    \tthe log's last checkpoint: refuse unless the log extends it (with -key, it must be signed by that key or "
    "-prev-pubkey)\n"
    "  -prev-pubkey string\n"
    "    \tEd25519 public key PEM that may have signed -prev (the key before a rotation)\n"
    "  -pubkey string\n"
    "    \twith -vkey: the Ed25519 public key PEM whose verifier key is printed\n"
    "  -vkey\n"
    "    \tprint the verifier key of -pubkey and its fingerprint instead of a checkpoint\n";

// Puts the subcommand word in front of its arguments.
RunResult vesk(std::string_view subcommand, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(subcommand));
  return runVesk(args);
}

// The logs of CheckpointLogs, an unsigned log and a longer rewrite of it.
class Checkpoints : public CheckpointLogs {
 protected:
  // Five "event" entries, then seven "forged" ones. The rewrite is longer than the 5-entry log,
  // but its first entries differ, so it must not pass as an extension.
  std::string unsigned_ = dir_.write("unsigned.log", auditLog(5, "event"));
  std::string rewritten_ = dir_.write("rewritten.log", auditLog(7, "forged"));
};

// What vesk checkpoint prints is, byte for byte, the three lines worked out from the
// entries' hashes, and with -key one signature line that holds under K1 and carries its
// key ID.
TEST_F(Checkpoints, PrintsTheLogsHeadSignedUnderItsOrigin) {
  // Covers the empty log, a single entry, and sizes that are and are not a power of two.
  for (const int entries : {0, 1, 5, 8}) {
    const std::string text = firstLines(text8_, entries);
    const std::string log = dir_.write("log-" + std::to_string(entries), text);
    SCOPED_TRACE(std::to_string(entries) + " entries");
    const std::string want = referenceCheckpointText(kOrigin, text);
    // Without -key, the output is exactly the checkpoint text with no signature line.
    EXPECT_EQ(vesk("checkpoint", {"-origin", std::string(kOrigin), log}).out, want);

    // The "-origin=value" form must parse like "-origin value".
    const RunResult r = vesk("checkpoint", {"-origin=" + std::string(kOrigin), "-key", k1_.key, log});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto note = splitNote(r.out, kOrigin);
    ASSERT_TRUE(note) << r.out;
    EXPECT_EQ(note->text, want);
    EXPECT_EQ(note->keyId, referenceKeyId(kOrigin, k1_.pair.publicKey));
    // splitNote has already decoded the signature line. The signature must be a valid Ed25519
    // signature by K1 over exactly the expected text, its 64 bytes being kSignatureSize.
    const auto* signature = reinterpret_cast<const std::uint8_t*>(note->signature.data());
    EXPECT_TRUE(crypto::VerifySignature(k1_.pair.publicKey,
                                        std::span(reinterpret_cast<const std::uint8_t*>(want.data()), want.size()),
                                        std::span<const std::uint8_t, crypto::kSignatureSize>(signature, 64)));
  }
}

// A log must never get two checkpoints that contradict each other.
TEST_F(Checkpoints, RefusesALogThatDoesNotVerifyOrDoesNotExtendPrev) {
  // prev5 is K1's checkpoint of the 5-entry log. otherOrigin is validly signed by K1 but under
  // another origin, so only the origin check can reject it.
  const std::string prev5 = checkpointFile("five.cp", log5_, {"-key", k1_.key});
  const std::string prevUnsigned = checkpointFile("unsigned.cp", unsigned_, {"-key", k1_.key});
  const std::string otherOrigin =
      dir_.write("other.cp", runVesk({"checkpoint", "-origin", "example.com/other", "-key", k1_.key, log5_}).out);
  // Refused as verify would fail the log: "PATH, tampering detected at entry N: ...".
  const auto refused = [](const std::string& log, int entry, const std::string& reason) {
    return "vesk: checkpoint refused: " + log + ", tampering detected at entry " + std::to_string(entry) + ": " +
           reason + "\n";
  };
  // The expected refusal is built from verify's own FAIL line, minus "FAIL ", so both commands
  // must describe a break in the same words.
  const std::string editedFail = vesk("verify", {edited_}).out;
  ASSERT_TRUE(editedFail.starts_with("FAIL ")) << editedFail;
  const std::string editedRefusal = "vesk: checkpoint refused: " + editedFail.substr(5);
  struct Case {
    std::string name, prev, log;
    int code;
    std::string err;
  };
  // A log extends prev5 only with 5 or more entries whose first 5 hash to its root. 4 entries is
  // refused at entry 4, the first one missing, and an empty log at entry 0.
  const Case cases[] = {
      {"entries appended since", prev5, log8_, 0, ""},
      {"nothing appended since", prev5, log5_, 0, ""},
      {"last line cut off", prev5, log4_, 1, refused(log4_, 4, "log truncated: checkpoint covers 5 entries, log has 4")},
      {"emptied", prev5, empty_, 1, refused(empty_, 0, "log truncated: checkpoint covers 5 entries, log has 0")},
      {"an unsigned log rewritten longer", prevUnsigned, rewritten_, 1,
       refused(rewritten_, 4, "log diverges from checkpoint: entries 0 to 4 do not hash to its root")},
      {"another origin's checkpoint", otherOrigin, log8_, 1,
       "vesk: checkpoint refused: previous checkpoint is for origin example.com/other, not " + std::string(kOrigin) +
           "\n"},
      {"a log that does not verify", prev5, edited_, 1, editedRefusal},
      {"a log that does not verify, without -prev", "", edited_, 1, editedRefusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-origin", std::string(kOrigin), "-key", k1_.key};
    if (!c.prev.empty()) args.insert(args.end(), {"-prev", c.prev});
    args.push_back(c.log);
    const RunResult r = vesk("checkpoint", args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    // An accepted log's output must be the reference checkpoint of that log, not of prev.
    if (c.code == 0) {
      EXPECT_EQ(splitNote(r.out, kOrigin).value_or(SplitNote{}).text, referenceCheckpointText(kOrigin, readFile(c.log)));
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The -prev checkpoint decides what may be signed: with -key it must be signed by a key
// the signer trusts, or a file anyone can write (an unsigned text of size 0, a note
// signed by any key) would have a checkpoint signed over a log cut short.
TEST_F(Checkpoints, APreviousCheckpointMustBeSignedByATrustedKey) {
  // forged0 and forged0Text claim size 0 for the log, which any log extends. K2 and k3 are keys
  // the signer does not hold, and k3 plays the key after a rotation.
  const std::string prev5 = checkpointFile("five.cp", log5_, {"-key", k1_.key});
  const std::string prev5Text = checkpointFile("five-text.cp", log5_);
  const std::string forged0 = checkpointFile("forged0.cp", empty_, {"-key", k2_.key});
  const std::string forged0Text = checkpointFile("forged0-text.cp", empty_);
  const KeyFiles k3 = writeKeyFiles(dir_, "k3");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string log;
    int code;
    std::string err;  // the beginning of its one line
  };
  // Trust failures exit 2 before the log is compared; only a trusted prev that the log fails to
  // extend exits 1. An unsigned prev under -key fails as a malformed note, not as an untrusted
  // signature.
  const Case cases[] = {
      {"signed by the signing key", {"-key", k1_.key, "-prev", prev5}, log8_, 0, ""},
      {"an unsigned size 0 over a log cut short", {"-key", k1_.key, "-prev", forged0Text}, log4_, 2,
       "vesk: checkpoint " + forged0Text + ": malformed note"},
      {"signed by another key, over a log cut short", {"-key", k1_.key, "-prev", forged0}, log4_, 2,
       "vesk: checkpoint " + forged0 + ": unverifiable: no signature by a trusted key"},
      {"the old key's after a rotation, not given", {"-key", k3.key, "-prev", prev5}, log8_, 2,
       "vesk: checkpoint " + prev5 + ": unverifiable: no signature by a trusted key"},
      {"the old key's after a rotation, given", {"-key", k3.key, "-prev", prev5, "-prev-pubkey", k1_.pub}, log8_, 0, ""},
      {"the old key's after a rotation, a log cut short", {"-key", k3.key, "-prev", prev5, "-prev-pubkey", k1_.pub},
       log4_, 1, "vesk: checkpoint refused: " + log4_ + ", tampering detected at entry 4: log truncated"},
      {"-prev-pubkey names another key", {"-key", k3.key, "-prev", prev5, "-prev-pubkey", k2_.pub}, log8_, 2,
       "vesk: checkpoint " + prev5 + ": unverifiable"},
      {"an unsigned output compares with an unsigned -prev", {"-prev", prev5Text}, log8_, 0, ""},
      {"an unsigned output with -prev-pubkey", {"-prev", prev5Text, "-prev-pubkey", k1_.pub}, log8_, 2,
       "vesk: checkpoint " + prev5Text + ": malformed note"},
      {"-prev-pubkey missing", {"-key", k1_.key, "-prev", prev5, "-prev-pubkey", dir_.path("none.pub")}, log8_, 2,
       "vesk: open " + dir_.path("none.pub") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-origin", std::string(kOrigin), c.log});
    const RunResult r = vesk("checkpoint", args);
    EXPECT_EQ(r.code, c.code);
    // Only the start of each message is fixed, because the rest comes from lower layers.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.starts_with(referenceCheckpointText(kOrigin, readFile(c.log)))) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
      // The complaint is exactly one line, ending in its only newline.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

TEST_F(Checkpoints, UsageAndCommandLineErrors) {
  const std::string origin = "-origin=" + std::string(kOrigin);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Every case, -h included, leaves standard output empty and puts the usage on standard error. An
  // unknown flag's message has no "vesk:" prefix, and a flag after the file is refused with a hint
  // on naming a file that starts with "-".
  const Case cases[] = {
      {"help", {"-h", log8_}, 0, kCheckpointUsage},
      {"no origin", {log8_}, 2, "vesk: checkpoint needs -origin\n" + kCheckpointUsage},
      {"origin with a space", {"-origin", "a b", log8_}, 2,
       "vesk: -origin \"a b\" is not a valid name (no spaces, \"+\" or control characters)\n" + kCheckpointUsage},
      {"origin with a plus", {"-origin", "a+b", log8_}, 2,
       "vesk: -origin \"a+b\" is not a valid name (no spaces, \"+\" or control characters)\n" + kCheckpointUsage},
      {"origin with an escape", {"-origin", "a\x1b[2J", log8_}, 2,
       "vesk: -origin \"a\\x1b[2J\" is not a valid name (no spaces, \"+\" or control characters)\n" +
           kCheckpointUsage},
      {"no file", {origin}, 2, "vesk: checkpoint needs exactly one file\n" + kCheckpointUsage},
      {"two files", {origin, log8_, log5_}, 2, "vesk: checkpoint needs exactly one file\n" + kCheckpointUsage},
      {"-pubkey without -vkey", {origin, "-pubkey", k1_.pub, log8_}, 2,
       "vesk: checkpoint -pubkey goes with -vkey\n" + kCheckpointUsage},
      {"-vkey without -pubkey", {origin, "-vkey"}, 2, "vesk: checkpoint -vkey needs -pubkey\n" + kCheckpointUsage},
      {"-vkey with a file", {origin, "-vkey", "-pubkey", k1_.pub, log8_}, 2,
       "vesk: checkpoint -vkey takes no -key, -prev or file\n" + kCheckpointUsage},
      {"-vkey with -key", {origin, "-vkey", "-pubkey", k1_.pub, "-key", k1_.key}, 2,
       "vesk: checkpoint -vkey takes no -key, -prev or file\n" + kCheckpointUsage},
      {"unknown flag", {"-strict", log8_}, 2, "flag provided but not defined: -strict\n" + kCheckpointUsage},
      {"-prev-pubkey without -prev", {origin, "-prev-pubkey", k1_.pub, log8_}, 2,
       "vesk: checkpoint -prev-pubkey goes with -prev\n" + kCheckpointUsage},
      {"a flag after the file", {origin, log8_, "-key", k1_.key}, 2,
       "flag -key given after the file " + log8_ + ": flags go before files (a file of that name: ./-key)\n" +
           kCheckpointUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = vesk("checkpoint", c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Every file the command reads is checked before anything is printed; what cannot be
// read or used ends the run with 2.
TEST_F(Checkpoints, FilesThatCannotBeUsedEndTheRun) {
  // crlf holds a checkpoint with CRLF line endings, which must be refused as malformed rather than
  // read as three lines.
  const std::string missing = dir_.path("missing");
  const std::string crlf = dir_.write("crlf.cp", "example.com/app-audit\r\n0\r\n47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\r\n");
  const std::string origin = "-origin=" + std::string(kOrigin);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;  // the beginning of the one line on standard error
  };
  // Log errors begin with the log's path, key errors with "open", and -prev errors with
  // "checkpoint PATH". A key of the wrong kind is rejected by the audit layer.
  const Case cases[] = {
      {"missing log", {origin, missing}, "vesk: " + missing + ": open " + missing + ": no such file or directory\n"},
      {"missing key", {origin, "-key", missing, log8_}, "vesk: open " + missing + ": no such file or directory\n"},
      {"public key as -key", {origin, "-key", k1_.pub, log8_}, "vesk: audit: "},
      {"missing -prev", {origin, "-prev", missing, log8_},
       "vesk: checkpoint " + missing + ": open " + missing + ": no such file or directory\n"},
      {"malformed -prev", {origin, "-prev", crlf, log8_}, "vesk: checkpoint " + crlf + ": malformed"},
      {"key file as -prev", {origin, "-prev", k1_.key, log8_}, "vesk: checkpoint " + k1_.key + ": malformed"},
      {"-vkey of a missing key", {origin, "-vkey", "-pubkey", missing},
       "vesk: open " + missing + ": no such file or directory\n"},
      {"-vkey of a private key", {origin, "-vkey", "-pubkey", k1_.key}, "vesk: audit: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = vesk("checkpoint", c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    // Whatever the cause, the complaint is one line and nothing is printed.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

// The published verifier key of a signed-note key, and K1's, which must name the key
// that signs our notes.
TEST_F(Checkpoints, VerifierKeyIsThePublishedTextAndNamesTheSigningKey) {
  // The key is all but the first byte of the published decoded bytes. Its verifier key, printed
  // for this origin, must reproduce the published text exactly.
  const auto published = crypto::Base64Decode("AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k").value();
  crypto::PublicKey foo{};
  std::copy(published.begin() + 1, published.end(), foo.begin());
  const std::string fooPub = dir_.write("foo.pub", audit::MarshalPublicKeyPEM(foo).value());
  RunResult r = vesk("checkpoint", {"-vkey", "-origin", "example.com/foo", "-pubkey", fooPub});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "example.com/foo+530d903a+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k\nfingerprint sha256:" +
                       crypto::HexEncode(crypto::Sha256Of(foo)) + "\n");

  // K1's verifier key must parse back to the origin and K1's public key, so tools given it accept
  // our notes.
  r = vesk("checkpoint", {"-vkey", "-origin", std::string(kOrigin), "-pubkey", k1_.pub});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto verifier = audit::ParseVerifierKey(r.out.substr(0, r.out.find('\n')));
  ASSERT_TRUE(verifier) << verifier.error().message();
  EXPECT_EQ(verifier->Name, kOrigin);
  EXPECT_EQ(verifier->Key, k1_.pair.publicKey);
  const auto note = splitNote(readFile(checkpointFile("k1.cp", log5_, {"-key", k1_.key})), kOrigin);
  ASSERT_TRUE(note);
  const std::string keyId = note->keyId;
  // The key ID's four bytes in the note, read big-endian, must equal KeyId. For example, bytes 01
  // 02 03 04 give 0x01020304.
  EXPECT_EQ(verifier->KeyId, std::uint32_t(std::uint8_t(keyId[0])) << 24 | std::uint32_t(std::uint8_t(keyId[1])) << 16 |
                                 std::uint32_t(std::uint8_t(keyId[2])) << 8 | std::uint8_t(keyId[3]));
  // The second line of -vkey output is the fingerprint of the same key.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "fingerprint " + audit::KeyFingerprint(k1_.pair.publicKey) + "\n");
}


// What stock OpenSSL says of a note's signature over its text: exit code 0 and
// "Signature Verified Successfully" when it holds.
struct OpenSSLAnswer {
  // -1 when popen failed or openssl did not exit normally.
  int code;
  std::string output;
};

// Writes the key, text and signature to files in dir and runs openssl on them. -rawin makes
// openssl verify over the message itself, which Ed25519 needs; 2>&1 captures its messages in
// output.
OpenSSLAnswer opensslVerify(const TempDir& dir, const crypto::PublicKey& key, std::string_view text,
                            std::string_view signature) {
  // SubjectPublicKeyInfo DER of an Ed25519 key: a fixed 12-byte prefix and the key.
  const std::string der = bytesOf(crypto::HexDecode("302a300506032b6570032100").value()) + bytesOf(key);
  const std::string command = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + dir.write("key.der", der) +
                              " -rawin -in " + dir.write("note.text", text) + " -sigfile " +
                              dir.write("note.sig", signature) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char chunk[256];
  // Reads until end of file, so the whole output is collected before pclose waits for the process.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(Checkpoints, StockOpenSSLVerifiesTheNotesSignature) {
  // log8_ has 8 entries, so its size line is "8", which is altered below.
  const Finished r = runProgram({"checkpoint", "-origin", std::string(kOrigin), "-key", k1_.key, log8_});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto note = splitNote(r.out, kOrigin);
  ASSERT_TRUE(note) << r.out;
  const OpenSSLAnswer good = opensslVerify(dir_, k1_.pair.publicKey, note->text, note->signature);
  EXPECT_EQ(good.code, 0) << good.output;
  EXPECT_NE(good.output.find("Signature Verified Successfully"), std::string::npos) << good.output;
  // The same check fails when one digit of the size changes, or under another key.
  std::string altered = note->text;
  // Changing only the size line must break the signature, which shows the signature covers the
  // size.
  altered.replace(altered.find("\n8\n"), 3, "\n9\n");
  // The altered text under K1, and the original text under K2: each must fail.
  for (const auto& [text, key] : {std::pair{altered, k1_.pair.publicKey}, std::pair{note->text, k2_.pair.publicKey}}) {
    const OpenSSLAnswer bad = opensslVerify(dir_, key, text, note->signature);
    EXPECT_NE(bad.code, 0) << bad.output;
    EXPECT_NE(bad.output.find("Signature Verification Failure"), std::string::npos) << bad.output;
  }
}

// A FIFO without a writer would block an open for ever, /dev/zero would be read without end.
TEST_F(Checkpoints, CheckpointFilesThatAreNotRegularAreRefusedAtOnce) {
  const std::string fifo = dir_.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // verify -checkpoint and checkpoint -prev read through readCheckpoint, so each refuses both
  // paths at once with the same message, instead of blocking or reading forever.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const std::vector<std::string> commands[] = {
        {"verify", "-checkpoint", path, log8_},
        {"verify", "-pubkey", k1_.pub, "-checkpoint", path, log8_},
        {"checkpoint", "-origin", std::string(kOrigin), "-prev", path, log8_},
    };
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(args[0] + " " + args[args.size() - 2]);
      const Finished r = runProgram(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vesk: checkpoint " + path + ": open " + path + ": not a regular file\n");
    }
  }
}

// The printed checkpoint is the product: when it cannot be written, the run fails.
TEST_F(Checkpoints, AnOutputThatCannotBeWrittenFailsTheRun) {
  // Every write to /dev/full fails, so it stands in for an output that cannot be written; the test
  // is skipped where the device is absent.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::string> commands[] = {
      {"checkpoint", "-origin", std::string(kOrigin), "-key", k1_.key, log8_},
      {"checkpoint", "-vkey", "-origin", std::string(kOrigin), "-pubkey", k1_.pub},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[1]);
    // Standard output goes to /dev/full for both the checkpoint and the -vkey paths, which both
    // end in finish.
    const Finished r = runProgram(args, "", {.output = full});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "vesk: could not write to standard output\n");
  }
  ::close(full);
}

// Only an exact first argument "checkpoint" runs the subcommand. "./checkpoint" is read as a file,
// so its contents reach the output, while the bare word runs the subcommand, which fails without
// -origin.
TEST(CheckpointWord, OnlyTheExactFirstArgumentIsTheSubcommand) {
  TempDir dir;
  dir.write("checkpoint", "{\"msg\":\"from the file\"}\n");
  // Runs inside dir so that "./checkpoint" names the file just written.
  Finished r = runProgram({"./checkpoint"}, "", {.directory = dir.path("")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("from the file"), std::string::npos) << r.out;
  r = runProgram({"checkpoint"}, "", {.directory = dir.path("")});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("vesk: checkpoint needs -origin\nvesk checkpoint: ")) << r.err;
}

}  // namespace
}  // namespace tarvel::veskcmd
