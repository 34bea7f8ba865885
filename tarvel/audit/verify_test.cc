/*
 * Tests the log verifier: it reads the independent implementation's fixture logs and logs built
 * with ChainWriter, damages them one line or one bit at a time, and compares the whole Report with
 * one built by failed or intact. verifyText and verifyStrict wrap a string in a StringReader, so
 * most tests never touch a file. The strict tests also check, through the VerifyLog callback,
 * which entries are handed out: consecutive seqs from 0, none past a rejected one.
 */
#include "tarvel/audit/verify.h"

#include <gtest/gtest.h>

#include <fstream>
#include <array>
#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {
namespace {

using Lines = std::vector<std::string>;

// std::getline drops each line feed and keeps a carriage return. A final line without a line feed
// is still read, and a text ending in a line feed gives no empty last element.
Lines readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line with a line feed, so join(readLines(p)) gives back a file that ended in one. An
// empty list gives the empty text.
std::string join(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// With no key, signatures are never checked (see SignatureChecks). A read error comes back as the
// error, not as a Report.
Result<Report> verifyText(std::string_view text, const std::optional<crypto::PublicKey>& key = std::nullopt) {
  io::StringReader input(text);
  return Verify(input, key);
}

// The tests compare whole reports with EXPECT_EQ, so a failure must report 0 entries and unsigned,
// whatever came before the bad entry.
Report failed(std::int64_t badSeq, std::string reason) {
  return Report{.Entries = 0, .Signed = false, .OK = false, .BadSeq = badSeq, .Reason = std::move(reason)};
}
// BadSeq -1 and an empty Reason mark a log with no bad entry.
Report intact(std::int64_t entries, bool isSigned) {
  return Report{.Entries = entries, .Signed = isSigned, .OK = true, .BadSeq = -1, .Reason = {}};
}

using audittest::ChainWriter;

crypto::PublicKey independentPub() {
  return ParsePublicKeyPEM(io::ReadWholeFile(TARVEL_TESTDATA_DIR "/independent.pub").value()).value();
}

// Signed entries verify with no key, but a key makes signatures required. The unsigned log then
// fails at its first entry.
TEST(Verify, AcceptsLogsWrittenByAnIndependentImplementation) {
  auto unsignedLog = VerifyFile(TARVEL_TESTDATA_DIR "/independent.log", std::nullopt);
  ASSERT_TRUE(unsignedLog) << unsignedLog.error().message();
  EXPECT_EQ(*unsignedLog, intact(5, false));

  auto signedNoKey = VerifyFile(TARVEL_TESTDATA_DIR "/independent_signed.log", std::nullopt);
  EXPECT_EQ(signedNoKey.value(), intact(5, true));
  auto signedWithKey = VerifyFile(TARVEL_TESTDATA_DIR "/independent_signed.log", independentPub());
  EXPECT_EQ(signedWithKey.value(), intact(5, true));

  EXPECT_EQ(VerifyFile(TARVEL_TESTDATA_DIR "/independent.log", independentPub()).value(),
            failed(0, "entry 0 is not signed but a public key was provided"));
}

// The fixture's physical lines: 0 entry 0, 1 entry 1, 2 blank, 3 entry 2, 4 entry 3, 5 entry 4.
TEST(Verify, NamesTheFirstTamperedEntry) {
  const Lines base = readLines(TARVEL_TESTDATA_DIR "/independent.log");
  ASSERT_EQ(base.size(), 6u);
  // Replaces the first occurrence only, and names the pattern in the failure when the line lacks
  // it.
  auto replace = [](std::string s, std::string_view from, std::string_view to) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string name;
    std::function<void(Lines&)> tamper;
    Report want;
  };
  const std::string chainMsg =
      ": prev hash does not match the previous entry (a line was edited, deleted, reordered, or inserted)";
  const Case cases[] = {
      {"data edited", [&](Lines& l) { l[3] = replace(l[3], "WARN", "INFO"); },
       failed(2, "entry 2 was modified: recomputed hash does not match")},
      {"time edited", [&](Lines& l) { l[0] = replace(l[0], "07.25Z", "07.26Z"); },
       failed(0, "entry 0 was modified: recomputed hash does not match")},
      {"white space inside data", [&](Lines& l) { l[4] = replace(l[4], "\"k\" : 1", "\"k\":1"); },
       failed(3, "entry 3 was modified: recomputed hash does not match")},
      {"middle entry deleted", [](Lines& l) { l.erase(l.begin() + 3); },
       failed(3, "sequence out of order at line 4: expected seq 2, got 3")},
      {"two entries swapped", [](Lines& l) { std::swap(l[4], l[5]); },
       failed(4, "sequence out of order at line 5: expected seq 3, got 4")},
      {"first entry removed", [](Lines& l) { l.erase(l.begin()); },
       failed(1, "sequence out of order at line 1: expected seq 0, got 1")},
      {"entry inserted", [](Lines& l) { l.insert(l.begin() + 1, l[0]); },
       failed(0, "sequence out of order at line 2: expected seq 1, got 0")},
      {"seq renumbered after a deletion", [&](Lines& l) {
         // After renumbering, the line has the seq the verifier expects, so the fault shows as a
         // broken chain and not as out of order.
         l.erase(l.begin() + 3);
         l[3] = replace(l[3], "\"seq\" : 3", "\"seq\" : 2");
       },
       failed(2, "broken chain at entry 2" + chainMsg)},
      {"not JSON", [](Lines& l) { l[3] = "{\"seq\":2,"; },
       failed(2, "line 4 is not a valid entry: unexpected end of JSON input")},
      {"seq written as a string", [&](Lines& l) { l[1] = replace(l[1], "\"seq\":1", "\"seq\":\"1\""); },
       failed(1, "line 2 is not a valid entry: field \"seq\": cannot decode string as unsigned integer")},
      {"prev too short", [&](Lines& l) { l[1] = replace(l[1], "\"prev\":\"2f", "\"prev\":\""); },
       failed(1, "entry 1 has a malformed prev hash: hash is not 32 bytes")},
      {"prev with a bad digit", [&](Lines& l) { l[1] = replace(l[1], "\"prev\":\"2f", "\"prev\":\"2g"); },
       failed(1, "entry 1 has a malformed prev hash: invalid hex character \"g\" at offset 1")},
      {"hash with an odd length", [&](Lines& l) { l[0] = replace(l[0], "\"hash\":\"2f", "\"hash\":\"2"); },
       failed(0, "entry 0 has a malformed hash: odd number of hex digits")},
      {"entries removed from the end", [](Lines& l) { l.resize(3); }, intact(2, false)},
  };
  // Each case tampers a fresh copy of base. SCOPED_TRACE names the case in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines = base;
    c.tamper(lines);
    auto got = verifyText(join(lines));
    // Tampering must give a report, never a read error.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Verify, EditedAndRehashedEntryBreaksTheNextLink) {
  ChainWriter honest;
  Lines lines = {honest.Next(R"({"n":0})"), honest.Next(R"({"n":1})"), honest.Next(R"({"n":2})")};
  ChainWriter forger{.prev = {}, .seq = 0, .key = {}};
  forger.Next(R"({"n":0})");
  // Written by a second writer, so this line's hash recomputes correctly. Its link to the honest
  // entry 0 is not what the test relies on.
  lines[1] = forger.Next(R"({"n":"forged"})");  // passes its own checks
  EXPECT_EQ(verifyText(join(lines)).value(),
            failed(2, "broken chain at entry 2: prev hash does not match the previous entry (a line was "
                      "edited, deleted, reordered, or inserted)"));
}

TEST(Verify, SignatureChecks) {
  auto pair = GenerateKey().value();
  auto other = GenerateKey().value();
  ChainWriter writer{.prev = kGenesis, .seq = 0, .key = pair.privateKey};
  Lines lines = {writer.Next("1"), writer.Next("2"), writer.Next("3")};

  // The right key passes all three entries. A different key fails at the first entry.
  EXPECT_EQ(verifyText(join(lines), pair.publicKey).value(), intact(3, true));
  EXPECT_EQ(verifyText(join(lines), other.publicKey).value(),
            failed(0, "entry 0 signature does not verify against the given key"));

  Lines garbage = lines;
  // 7 is the length of "sig":" with its quotes, so the edit hits the first four hex digits.
  auto at = garbage[1].find("\"sig\":\"") + 7;
  garbage[1].replace(at, 4, "zzzz");
  // Non-hex digits pass unseen without a key. With one they are a malformed signature, not a bad
  // one.
  EXPECT_EQ(verifyText(join(garbage)).value(), intact(3, true));  // not looked at without a key
  EXPECT_EQ(verifyText(join(garbage), pair.publicKey).value(), failed(1, "entry 1 has a malformed signature"));

  Lines shortSig = lines;
  at = shortSig[2].find("\"sig\":\"") + 7;
  // Two fewer digits leave a signature of the wrong length, again malformed rather than failing to
  // verify.
  shortSig[2].erase(at, 2);
  EXPECT_EQ(verifyText(join(shortSig), pair.publicKey).value(), failed(2, "entry 2 has a malformed signature"));

  Lines upper = lines;
  for (auto& l : upper) {
    at = l.find("\"sig\":\"") + 7;
    // A signature is 128 hex digits (64 bytes). Upper-case hex still verifies in the default mode.
    for (std::size_t i = at; i < at + 128; ++i) l[i] = static_cast<char>(std::toupper(l[i]));
  }
  EXPECT_EQ(verifyText(join(upper), pair.publicKey).value(), intact(3, true));
}

TEST(Verify, EmptyAndBlankLogsAreIntact) {
  auto key = GenerateKey().value().publicKey;
  // Texts of nothing but line feeds and white space hold no entry. A given key does not make them
  // fail, since there is no entry to be unsigned.
  for (std::string_view text : {"", "\n\n", " \t\r\n\n", "\xc2\xa0\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(verifyText(text).value(), intact(0, false));
    EXPECT_EQ(verifyText(text, key).value(), intact(0, false));
  }
}

TEST(Verify, BlankLinesMoveTheLineNumberOn) {
  ChainWriter writer;
  std::string text = writer.Next("1") + "\n\n  \n" + "{oops\n";
  EXPECT_EQ(verifyText(text).value().Reason.substr(0, 30), "line 4 is not a valid entry: i");
}

TEST(Verify, CarriageReturnsAndAMissingFinalLineFeed) {
  ChainWriter writer;
  // A CRLF ending and a missing final line feed are both accepted outside strict mode.
  std::string text = writer.Next("1") + "\r\n";
  text += writer.Next("2");
  EXPECT_EQ(verifyText(text).value(), intact(2, false));
}

TEST(Verify, LineLengthLimit) {
  // A line of exactly the limit is read (and judged as an entry); one byte more is a read error.
  std::string atLimit(kMaxEntryLineBytes, ' ');
  // A non-blank first byte makes the line be judged as an entry rather than skipped. Its failure
  // is then reported against seq 0.
  atLimit.front() = 'x';
  auto read = verifyText(atLimit + "\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->BadSeq, 0);
  EXPECT_EQ(read->Reason.substr(0, 29), "line 1 is not a valid entry: ");

  // One byte past the limit makes Verify return an error instead of a report.
  auto tooLong = verifyText(atLimit + " \n");
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message().find("line too long"), std::string::npos);
}

TEST(VerifyEntries, HandsOutOnlyEntriesThatPassedEveryCheck) {
  Lines lines = readLines(TARVEL_TESTDATA_DIR "/independent.log");
  lines[4].replace(lines[4].find("\"k\" : 1"), 7, "\"k\" : 2");  // entry 3 edited
  std::vector<std::uint64_t> seen;
  const std::string text = join(lines);
  io::StringReader input(text);
  // The callback sees only entries 0 to 2. Entry 3 fails and nothing after it is linked.
  auto report = VerifyEntries(input, std::nullopt, [&](Entry&& e) { seen.push_back(e.Seq); });
  EXPECT_EQ(report.value().BadSeq, 3);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(VerifyFile, OpenErrorIsReturnedUnchanged) {
  auto got = VerifyFile("/nonexistent/audit.log", std::nullopt);
  ASSERT_FALSE(got);
  // The open failure comes back as the error itself, not wrapped in a report.
  EXPECT_EQ(got.error().message(), "open /nonexistent/audit.log: no such file or directory");
}

// Strict verification; an entry that is not in canonical form must not be handed out.
Result<Verification> verifyStrict(std::string_view text, std::vector<crypto::PublicKey> keys = {}) {
  // handedOut counts the entries given to the callback, which checks that they arrive in seq order
  // from 0.
  io::StringReader input(text);
  std::int64_t handedOut = 0;
  auto verified = VerifyLog(input, VerifyOptions{.PublicKeys = std::move(keys), .Strict = true, .Extends = std::nullopt},
                            [&](Entry&& e) { EXPECT_EQ(e.Seq, static_cast<std::uint64_t>(handedOut++)); });
  // On success every entry was handed out. On a strict-form failure, exactly those before the bad
  // seq were, so the offending entry never reaches a caller.
  if (verified && verified->report.OK) {
    EXPECT_EQ(handedOut, verified->report.Entries);
  } else if (verified && verified->report.Reason.ends_with("not in canonical form")) {
    EXPECT_EQ(handedOut, verified->report.BadSeq);
  }
  return verified;
}

Report notCanonical(std::int64_t seq) {
  return failed(seq, "entry " + std::to_string(seq) + " is not in canonical form");
}

// Entry 2 escapes a character that our writer writes as it stands (caf\u00e9): its
// data means what ours would, in other bytes.
TEST(VerifyStrict, AnIndependentWritersLinesAreCanonicalWhereTheyAreOurWritersBytes) {
  // Two leading entries alone are canonical. Entry 2 fails whether or not the blank line before it
  // is kept.
  const Lines lines = readLines(TARVEL_TESTDATA_DIR "/independent_signed.log");
  ASSERT_EQ(lines.size(), 6u);  // entries 0 and 1, a blank line, entries 2 (plain), 3 (spaced), 4 (upper hex)
  const std::vector<crypto::PublicKey> key = {independentPub()};
  EXPECT_EQ(verifyStrict(join({lines[0], lines[1]}), key)->report, intact(2, true));
  EXPECT_EQ(verifyStrict(join(lines), key)->report, notCanonical(2));
  EXPECT_EQ(verifyStrict(join({lines[0], lines[1], lines[3]}), key)->report, notCanonical(2));
}

// Forms that every reader accepts, since the hash covers the fields and not the bytes,
// and that no line of our writer ever has.
TEST(VerifyStrict, LenientFormsAreNotCanonical) {
  const auto pair = GenerateKey().value();
  ChainWriter writer{.prev = kGenesis, .seq = 0, .key = pair.privateKey};
  Lines lines;
  // Three entries of different data kinds, all signed, so each case also checks signatures in the
  // default mode.
  for (const char* data : {R"({"msg":"café ü \u003c","n":[1,2]})", "null", R"("x")"}) lines.push_back(writer.Next(data));
  auto edit = [&](std::size_t at, std::function<std::string(std::string)> change) {
    Lines edited = lines;
    edited[at] = change(edited[at]);
    return join(edited);
  };
  auto upperHash = [](std::string line) {
    // 8 is the length of "hash":" with its quotes. The hash is 64 hex digits (32 bytes).
    const std::size_t at = line.find("\"hash\":\"") + 8;
    for (std::size_t i = at; i < at + 64; ++i) line[i] = static_cast<char>(std::toupper(line[i]));
    return line;
  };
  struct Case {
    std::string_view name;
    std::string text;
    std::int64_t badSeq;
  };
  // Each case passes the default reader as intact(3, true) but fails strict reading. A stray line
  // or a bad ending is charged to the entry it follows or precedes: a CR after the last line feed
  // to seq 3, a missing last line feed to seq 2.
  const Case cases[] = {
      {"members reordered", edit(1, [](std::string l) { return "{" + l.substr(9, l.size() - 10) + R"(,"seq":1})"; }), 1},
      {"extra member", edit(1, [](std::string l) { return l.insert(l.size() - 1, R"(,"msg":"FORGED: transfer approved")"); }), 1},
      {"member name in upper case", edit(1, [](std::string l) { return l.replace(l.find("\"data\""), 6, "\"Data\""); }), 1},
      {"upper-case hex", edit(1, upperHash), 1},
      {"space after a colon", edit(1, [](std::string l) { return l.insert(l.find(':') + 1, " "); }), 1},
      {"leading space", edit(1, [](std::string l) { return " " + l; }), 1},
      {"escaped time", edit(1, [](std::string l) { return l.replace(l.find("2026"), 1, "\\u0032"); }), 1},
      {"CRLF", edit(1, [](std::string l) { return l + "\r"; }), 1},
      {"CR after the final line feed", join(lines) + "\r", 3},
      {"CR for the final line feed", join(lines).substr(0, join(lines).size() - 1) + "\r", 2},
      {"missing final line feed", join(lines).substr(0, join(lines).size() - 1), 2},
      {"blank line", lines[0] + "\n\n" + lines[1] + "\n" + lines[2] + "\n", 1},
      {"white-space line at the end", join(lines) + " \n", 3},
  };
  const std::vector<crypto::PublicKey> key = {pair.publicKey};
  EXPECT_EQ(verifyStrict(join(lines), key)->report, intact(3, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringReader lenient(c.text);
    // The default reader with the same key accepts every case, so only the strict form tells these
    // apart.
    EXPECT_EQ(VerifyLog(lenient, VerifyOptions{.PublicKeys = key, .Strict = false, .Extends = std::nullopt}, [](Entry&&) {})->report,
              intact(3, true));
    EXPECT_EQ(verifyStrict(c.text, key)->report, notCanonical(c.badSeq));
  }
}

TEST(VerifyStrict, ChainFaultsOnTheSameLineComeFirst) {
  ChainWriter writer;
  Lines lines = {writer.Next("1"), writer.Next("2")};
  lines[1].replace(lines[1].find("\"data\":2"), 8, "\"data\": 3");
  // The inserted space also breaks the strict form, but the hash fault on the same line is what
  // gets reported.
  EXPECT_EQ(verifyStrict(join(lines))->report, failed(1, "entry 1 was modified: recomputed hash does not match"));
}

// Flips every bit of a small signed log. Without the strict form 234 of the flips still
// verify with the key: hex digits and member names turned to upper case, any flip in the
// first entry's "seq" name (the member is then unknown, and a missing seq reads as 0,
// which the first entry's is), and the last line feed turned into a vertical tab. With
// the strict form, none does.
TEST(VerifyStrict, NoSingleBitFlipOfASignedLogVerifies) {
  // A fixed seed gives the same keys, signatures and log on every run, so the sweep is repeatable.
  std::array<std::uint8_t, crypto::kSeedSize> seed;
  seed.fill(42);
  const crypto::PrivateKey privateKey = crypto::PrivateKey::FromSeed(seed);
  const KeyPair pair{.publicKey = privateKey.publicKey(), .privateKey = privateKey};
  ChainWriter writer{.prev = kGenesis, .seq = 0, .key = pair.privateKey};
  const std::string log = join({writer.Next(R"({"msg":"héllo","n":1})"), writer.Next("null")});
  const std::vector<crypto::PublicKey> key = {pair.publicKey};
  ASSERT_EQ(verifyStrict(log, key)->report, intact(2, true));
  int lenientPasses = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = log;
      // Exactly one bit of one byte differs from the verified log.
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      auto strict = verifyStrict(flipped, key);
      ASSERT_TRUE(strict);
      // Strict mode must reject every single flip, including the ones the default reader lets
      // through.
      EXPECT_FALSE(strict->report.OK) << "byte " << i << " bit " << bit;
      io::StringReader lenient(flipped);
      // OK counts as 0 or 1, so this sums the flips that pass without the strict form.
      lenientPasses += VerifyLog(lenient, VerifyOptions{.PublicKeys = key, .Strict = false, .Extends = std::nullopt}, [](Entry&&) {})->report.OK;
    }
  }
  EXPECT_GT(lenientPasses, 0);  // the sweep reaches what only the strict form refuses
}

}  // namespace
}  // namespace tarvel::audit
