// The options of vesk verify beyond one key: -checkpoint (a log cut short, emptied or
// rewritten since its checkpoint fails; a checkpoint that cannot be trusted is an error),
// several -pubkey keys across a key rotation, and -strict.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cmd/vesk/checkpoint_test_support.h"
#include "cmd/vesk/test_support.h"
#include "tarvel/crypto/random.h"

namespace tarvel::veskcmd {
namespace {

constexpr std::string_view kChecked = "chain + signatures";
constexpr std::string_view kUnchecked = "chain only; signatures present but unchecked, pass -pubkey to verify them";

RunResult verify(std::vector<std::string> args) {
  args.insert(args.begin(), "verify");
  return runVesk(args);
}

std::string okLine(const std::string& path, int entries, std::string_view mode, std::string_view checkpoint = "") {
  return "OK   " + path + ", " + std::to_string(entries) + " entries intact (" + std::string(mode) +
         std::string(checkpoint) + ")\n";
}

std::string failLine(const std::string& path, int entry, std::string_view reason) {
  return "FAIL " + path + ", tampering detected at entry " + std::to_string(entry) + ": " + std::string(reason) + "\n";
}

// The logs of CheckpointLogs and K1's checkpoint of the first 5 entries.
class VerifyOptionFlags : public CheckpointLogs {
 protected:
  // The file name holding the bytes of from with what replaced by with.
  std::string edited(const std::string& name, const std::string& from, std::string_view what, std::string_view with) {
    return dir_.write(name, replaced(readFile(from), what, with));
  }
  static std::string replaced(std::string bytes, std::string_view what, std::string_view with) {
    const std::size_t at = bytes.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) bytes.replace(at, what.size(), with);
    return bytes;
  }

  std::string cp5_ = checkpointFile("five.cp", log5_, {"-key", k1_.key});
  std::string covers5_ = "; checkpoint " + std::string(kOrigin) + " covers 5";
};

TEST_F(VerifyOptionFlags, OutcomesAndExitCodes) {
  const std::string cp5Text = checkpointFile("five-text.cp", log5_);
  const std::string cp0 = checkpointFile("zero.cp", empty_, {"-key", k1_.key});
  // Co-signatures by keys nobody here trusts: a witness, and K2 under the origin's name.
  std::uint8_t stranger[68];
  ASSERT_TRUE(crypto::RandomBytes(stranger));
  const std::string k2KeyId = referenceKeyId(kOrigin, k2_.pair.publicKey);
  const std::string k2Bogus = k2KeyId + std::string(64, 'x');
  const std::string cosignedCp = dir_.write(
      "cosigned.cp", readFile(cp5_) + "\xE2\x80\x94 witness.example/w1 " + crypto::Base64Encode(stranger) + "\n" +
                         "\xE2\x80\x94 " + std::string(kOrigin) + " " +
                         crypto::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(k2Bogus.data()), 68)) + "\n");
  // An unsigned log rewritten with a valid chain of its own, as long and longer.
  const std::string unsignedLog = dir_.write("unsigned.log", auditLog(5, "event"));
  const std::string unsignedCp = checkpointFile("unsigned.cp", unsignedLog, {"-key", k1_.key});
  const std::string rewritten5 = dir_.write("rewritten5.log", auditLog(5, "forged"));
  const std::string rewritten7 = dir_.write("rewritten7.log", auditLog(7, "forged"));
  // An origin with a bidi override, from a checkpoint nobody signed.
  const std::string reordering = dir_.write(
      "reordering.cp", "evil\u202eorigin\n0\n47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\n");
  const std::string diverges = "log diverges from checkpoint: entries 0 to 4 do not hash to its root";
  // The message of an edit in the middle is today's, with or without a checkpoint.
  const std::string editedFail = verify({"-pubkey", k1_.pub, edited_}).out;
  ASSERT_TRUE(editedFail.starts_with("FAIL " + edited_ + ", tampering detected at entry 2: ")) << editedFail;
  const std::string k1 = k1_.pub;

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"entries appended since", {"-pubkey", k1, "-checkpoint", cp5_, log8_}, 0, okLine(log8_, 8, kChecked, covers5_)},
      {"nothing appended since", {"-pubkey", k1, "-checkpoint", cp5_, log5_}, 0, okLine(log5_, 5, kChecked, covers5_)},
      {"only the checkpoint's key", {"-checkpoint", cp5_, "-checkpoint-pubkey", k1, log8_}, 0,
       okLine(log8_, 8, kUnchecked, covers5_)},
      {"no key", {"-checkpoint", cp5_, log8_}, 0, okLine(log8_, 8, kUnchecked, covers5_ + ", its signature not checked")},
      {"unsigned checkpoint, no key", {"-checkpoint", cp5Text, log8_}, 0,
       okLine(log8_, 8, kUnchecked, covers5_ + ", its signature not checked")},
      {"size 0", {"-pubkey", k1, "-checkpoint", cp0, log8_, empty_}, 0,
       okLine(log8_, 8, kChecked, "; checkpoint " + std::string(kOrigin) + " covers 0") +
           okLine(empty_, 0, kChecked, "; checkpoint " + std::string(kOrigin) + " covers 0")},
      {"an origin that would reorder the terminal", {"-checkpoint", reordering, log4_}, 0,
       okLine(log4_, 4, kUnchecked, "; checkpoint evil\\u202eorigin covers 0, its signature not checked")},
      {"unknown co-signatures", {"-pubkey", k1, "-checkpoint", cosignedCp, log8_}, 0,
       okLine(log8_, 8, kChecked, covers5_)},
      {"last line cut off", {"-pubkey", k1, "-checkpoint", cp5_, log4_}, 1,
       failLine(log4_, 4, "log truncated: checkpoint covers 5 entries, log has 4")},
      {"emptied", {"-pubkey", k1, "-checkpoint", cp5_, empty_}, 1,
       failLine(empty_, 0, "log truncated: checkpoint covers 5 entries, log has 0")},
      {"emptied, no key", {"-checkpoint", cp5Text, empty_}, 1,
       failLine(empty_, 0, "log truncated: checkpoint covers 5 entries, log has 0")},
      {"edited in the middle", {"-pubkey", k1, "-checkpoint", cp5_, edited_}, 1, editedFail},
      {"unsigned log rewritten", {"-checkpoint-pubkey", k1, "-checkpoint", unsignedCp, rewritten5, rewritten7}, 1,
       failLine(rewritten5, 4, diverges) + failLine(rewritten7, 4, diverges)},
      {"every file against the one checkpoint", {"-quiet=false", "-pubkey", k1, "-checkpoint", cp5_, log8_, log4_}, 1,
       okLine(log8_, 8, kChecked, covers5_) + failLine(log4_, 4, "log truncated: checkpoint covers 5 entries, log has 4")},
      {"quiet", {"-quiet", "-pubkey", k1, "-checkpoint", cp5_, log8_, log4_}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = verify(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A checkpoint whose signature does not check is an error (exit 2), but the logs are
// still searched for tampering without it, which outranks the error; a log that shows
// none gets no OK line, since it was not checked as asked.
TEST_F(VerifyOptionFlags, ACheckpointThatIsNotTrustedIsAnErrorThatTamperingOutranks) {
  // The attacker's log and checkpoint, both signed with K2.
  const std::string forged = dir_.write("forged.log", auditLog(5, "forged", &k2_.pair.privateKey));
  const std::string forgedCp = checkpointFile("forged.cp", forged, {"-key", k2_.key});
  // The attacker's checkpoint under an origin that would reorder the terminal.
  const RunResult evil = runVesk({"checkpoint", "-origin", "evil\u202eorigin", "-key", k2_.key, log5_});
  ASSERT_EQ(evil.code, 0) << evil.err;
  const std::string evilCp = dir_.write("evil.cp", evil.out);
  // K1's own checkpoint with the size changed after signing.
  const std::string resized = edited("resized.cp", cp5_, "\n5\n", "\n4\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out, err;  // err: the beginning of its one line
  };
  const Case cases[] = {
      {"no signature by the trusted key", {"-checkpoint-pubkey", k1_.pub, "-checkpoint", forgedCp, forged}, 2,
       "", "vesk: checkpoint " + forgedCp + ": unverifiable"},
      {"no signature by the trusted key, and the log's signatures fail", {"-pubkey", k1_.pub, "-checkpoint", forgedCp, forged},
       1, failLine(forged, 0, "entry 0 signature does not verify against the given key"),
       "vesk: checkpoint " + forgedCp + ": unverifiable"},
      {"an untrusted origin is shown terminal-safe", {"-checkpoint-pubkey", k1_.pub, "-checkpoint", evilCp, log5_}, 2,
       "", "vesk: checkpoint " + evilCp + ": unverifiable: no signature by a trusted key (evil\\u202eorigin+"},
      {"a digit of the size flipped", {"-pubkey", k1_.pub, "-checkpoint", resized, log8_}, 2, "",
       "vesk: checkpoint " + resized + ": invalid signature"},
      {"quiet", {"-quiet", "-pubkey", k1_.pub, "-checkpoint", resized, log8_}, 2, "",
       "vesk: checkpoint " + resized + ": invalid signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = verify(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

// A checkpoint file that cannot be read or holds no checkpoint ends the run before any
// log is read, as a key that cannot be loaded does.
TEST_F(VerifyOptionFlags, UnusableCheckpointFilesEndTheRunBeforeAnyLog) {
  const std::string note = readFile(cp5_);
  const std::string text = note.substr(0, note.find("\n\n") + 1);
  const std::string root = text.substr(text.find("\n5\n") + 3);
  const std::string missing = dir_.path("missing.cp");
  std::uint8_t short31[31] = {};
  struct Case {
    std::string name, content;
    bool withKey;
    std::string err;  // after "vesk: checkpoint PATH: "
  };
  const Case cases[] = {
      {"carriage returns", replaced(note, "\n5\n", "\r\n5\r\n"), true, "malformed"},
      {"carriage returns, no key", std::string(kOrigin) + "\r\n5\r\n" + root, false, "malformed"},
      {"no blank line", replaced(note, "\n\n", "\n"), true, "malformed"},
      {"size with a leading zero", std::string(kOrigin) + "\n05\n" + root, false, "malformed"},
      {"root of 31 bytes", std::string(kOrigin) + "\n5\n" + crypto::Base64Encode(short31) + "\n", false, "malformed"},
      {"two lines", std::string(kOrigin) + "\n5\n", false, "malformed"},
      {"bare text where a key must check it", text, true, "malformed"},
      {"empty", "", false, "malformed"},
      {"too large", std::string(70000, 'x'), false, "read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write("bad.cp", c.content);
    std::vector<std::string> args{"-checkpoint", path, log8_};
    if (c.withKey) args.insert(args.begin(), {"-pubkey", k1_.pub});
    const RunResult r = verify(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("vesk: checkpoint " + path + ": " + c.err)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  for (const std::string& path : {missing, dir_.path("")}) {
    const RunResult r = verify({"-quiet", "-checkpoint", path, log8_});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with("vesk: checkpoint " + path + ": open ")) << r.err;
  }
  const RunResult r = verify({"-checkpoint-pubkey", k1_.pub, log8_});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("vesk: -checkpoint-pubkey goes with -checkpoint\nvesk verify: ")) << r.err;
  EXPECT_EQ(verify({"-checkpoint", cp5_, "-checkpoint-pubkey", missing, log8_}).err,
            "vesk: open " + missing + ": no such file or directory\n");
}


// Entries 0 to 2 signed with K1, then 3 and 4 with K2 after a key rotation.
TEST_F(VerifyOptionFlags, SeveralKeysVerifyALogAcrossAKeyRotation) {
  const std::string old = auditLog(3, "event", &k1_.pair.privateKey);
  const std::string lastLine = old.substr(old.rfind('\n', old.size() - 2) + 1);
  const std::string rotated =
      dir_.write("rotated.log", old + auditLog(2, "later", &k2_.pair.privateKey, 3, memberOf(lastLine, "hash")));
  const std::string rotatedCp = checkpointFile("rotated.cp", rotated, {"-key", k2_.key});
  // Then entry 5 signed with K1 again, as a stolen retired key would sign it.
  const std::string rotatedText = readFile(rotated);
  const std::string rotatedLast = rotatedText.substr(rotatedText.rfind('\n', rotatedText.size() - 2) + 1);
  const std::string rotatedBack = dir_.write(
      "rotated-back.log", rotatedText + auditLog(1, "again", &k1_.pair.privateKey, 5, memberOf(rotatedLast, "hash")));
  const std::string k1 = k1_.pub, k2 = k2_.pub;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"both keys", {"-pubkey", k1, "-pubkey", k2, rotated}, 0, okLine(rotated, 5, kChecked)},
      {"the new key first retires the old one", {"-pubkey=" + k2, "-pubkey=" + k1, rotated, log8_}, 1,
       failLine(rotated, 3, "entry 3 is signed by a retired key") + okLine(log8_, 8, kChecked)},
      {"the old key signing again after the new", {"-pubkey", k1, "-pubkey", k2, rotatedBack}, 1,
       failLine(rotatedBack, 5, "entry 5 is signed by a retired key")},
      {"the old key given again, after the new", {"-pubkey", k1, "-pubkey", k2, "-pubkey", k1, rotatedBack}, 0,
       okLine(rotatedBack, 6, kChecked)},
      {"the old key alone", {"-pubkey", k1, rotated}, 1,
       failLine(rotated, 3, "entry 3 signature does not verify against the given key")},
      {"the new key alone", {"-pubkey", k2, rotated}, 1,
       failLine(rotated, 0, "entry 0 signature does not verify against the given key")},
      {"an empty -pubkey names no key", {"-pubkey=", "-pubkey", k1, rotated}, 1,
       failLine(rotated, 3, "entry 3 signature does not verify against the given key")},
      {"a checkpoint by the new key", {"-pubkey", k1, "-pubkey", k2, "-checkpoint", rotatedCp, rotated}, 0,
       okLine(rotated, 5, kChecked, "; checkpoint " + std::string(kOrigin) + " covers 5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = verify(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // A log by a third key fails under both, at its first entry.
  const KeyFiles k3 = writeKeyFiles(dir_, "k3");
  const std::string third = dir_.write("third.log", auditLog(2, "event", &k3.pair.privateKey));
  const RunResult r = verify({"-pubkey", k1, "-pubkey", k2, third});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("FAIL " + third + ", tampering detected at entry 0: ")) << r.out;
}

// The hash covers an entry's fields, not its line: a reader takes members in any case,
// skips unknown ones, lets a repeated one win and allows white space, so a line can show
// more than its hash covers. -strict takes only the writer's own bytes.
TEST_F(VerifyOptionFlags, StrictFailsLinesThatAreNotTheWritersBytes) {
  const std::string clean = firstLines(text8_, 3);
  const std::string line1 = clean.substr(clean.find('\n') + 1, clean.find('\n', clean.find('\n') + 1) - clean.find('\n'));
  const auto upper = [](std::string hex) {
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  };
  const std::string hash = memberOf(line1, "hash"), upperHash = upper(hash);
  const std::string prev = memberOf(line1, "prev"), upperPrev = upper(prev);
  struct Case {
    std::string name, what, with;  // what line 1 of the log gets instead of what
  };
  const Case cases[] = {
      {"members of a record added", "{", R"({"msg":"FORGED: transfer approved","level":"ERROR","user":"mallory",)"},
      {"a member named Data", "\"data\":", R"("Data":{"msg":"FORGED"},"data":)"},
      {"a forged data before the real one", "\"data\":", R"("data":{"msg":"FORGED"},"data":)"},
      {"white space", "\"seq\":1,", "\"seq\": 1,"},
      {"upper-case hex in the hash", hash, upperHash},
      {"upper-case hex in prev", "\"prev\":\"" + prev, "\"prev\":\"" + upperPrev},
  };
  const std::string intact = dir_.write("intact.log", clean);
  EXPECT_EQ(verify({"-strict", "-pubkey", k1_.pub, intact}).out, okLine(intact, 3, kChecked));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir_.write("forged.log", replaced(clean, line1, replaced(line1, c.what, c.with)));
    const RunResult lenient = verify({"-pubkey", k1_.pub, log});
    EXPECT_EQ(lenient.code, 0) << "the chain and signatures alone accept it: " << lenient.out;
    const RunResult strict = verify({"-strict", "-pubkey", k1_.pub, log});
    EXPECT_EQ(strict.code, 1);
    EXPECT_EQ(strict.out, failLine(log, 1, "entry 1 is not in canonical form"));
  }
}

// The hash covers data and time as they are, so another program can write what our
// writer would, in other bytes, and the chain holds. -strict takes only the writer's own.
TEST_F(VerifyOptionFlags, StrictFailsDataAndTimesTheWriterNeverWrites) {
  struct Case {
    std::string name, time, data;  // of entry 1; entries 0 and 2 are the writer's
  };
  const Case cases[] = {
      {"raw invalid UTF-8", "", "{\"level\":\"INFO\",\"msg\":\"caf\xE9\"}"},
      {"keys out of order", "", R"({"msg":"hi","level":"INFO"})"},
      {"a key twice", "", R"({"level":"INFO","level":"ERROR","msg":"hi"})"},
      {"an escaped letter", "", R"({"level":"INFO","msg":"\u0041"})"},
      {"a number with a zero fraction", "", R"({"level":"INFO","msg":"hi","n":1.0})"},
      {"a time with an offset", "2026-01-01T01:00:00+01:00", R"({"level":"INFO","msg":"hi"})"},
      {"a time that is none", "whenever", R"({"level":"INFO","msg":"hi"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    audit::Hash prev = audit::kGenesis;
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
      audit::Entry e{.Seq = seq, .Time = seq == 1 ? c.time : "2026-01-01T00:00:00Z", .Prev = crypto::HexEncode(prev),
                     .Data = seq == 1 ? c.data : R"({"level":"INFO","msg":"ok"})", .Hash = {}, .Sig = {}};
      prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
      e.Hash = crypto::HexEncode(prev);
      e.Sig = crypto::HexEncode(crypto::Sign(k1_.pair.privateKey, prev));
      text += audit::EntryLine(e);
    }
    const std::string log = dir_.write("other-writer.log", text);
    EXPECT_EQ(verify({"-pubkey", k1_.pub, log}).out, okLine(log, 3, kChecked));
    const RunResult strict = verify({"-strict", "-pubkey", k1_.pub, log});
    EXPECT_EQ(strict.code, 1);
    EXPECT_EQ(strict.out, failLine(log, 1, "entry 1 is not in canonical form"));
  }
  EXPECT_EQ(verify({"-strict", "-pubkey", k1_.pub, log8_}).out, okLine(log8_, 8, kChecked));
}

}  // namespace
}  // namespace tarvel::veskcmd
