/*
 * Tests checkpoint making, opening and verifying a log against a checkpoint. CheckpointTest writes
 * a five-entry log signed with k1_ in SetUp and keeps its ChainWriter in writer_, so append
 * continues the same chain. Each case rewrites that log before changing it. make calls
 * MakeCheckpoint under kOrigin, noteNow takes the note of the log as it stands, and verifyAgainst
 * opens a note with k1_ as the trusted key and verifies the log with Extends set to the
 * checkpoint's tree. The tests without a fixture cover text parsing and a note signed by another
 * implementation.
 */
#include "tarvel/audit/checkpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tarvel/audit/note.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {
namespace {

constexpr std::string_view kOrigin = "example.com/billing-audit";

// Same fill, same seed, same key, so fills 1 and 2 give two different keys that stay the same from
// run to run.
crypto::PrivateKey keyFromSeed(std::uint8_t fill) {
  std::array<std::uint8_t, crypto::kSeedSize> seed;
  seed.fill(fill);
  return crypto::PrivateKey::FromSeed(seed);
}

// Reports are compared whole with ==, so a failed pass is expected with zero entries and Signed
// false.
Report failed(std::int64_t badSeq, std::string reason) {
  return Report{.Entries = 0, .Signed = false, .OK = false, .BadSeq = badSeq, .Reason = std::move(reason)};
}
// BadSeq -1 marks no bad entry.
Report intact(std::int64_t entries, bool isSigned) {
  return Report{.Entries = entries, .Signed = isSigned, .OK = true, .BadSeq = -1, .Reason = {}};
}

// "ORIGIN+KEYID" as messages name a signer.
std::string signerOf(const crypto::PrivateKey& key) {
  // Eight hex digits and the terminating null; %08x pads with zeros, so a key id of 0x1a2b prints
  // as "00001a2b".
  char id[9];
  std::snprintf(id, sizeof id, "%08x", NoteKeyId(kOrigin, key.publicKey()));
  return std::string(kOrigin) + "+" + id;
}

// A log of five entries signed with K1; K2 is the attacker's key.
class CheckpointTest : public audittest::LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    writeLog(5, k1_);
  }

  // Writes count entries with key (none: unsigned) and distinct data of the given flavour.
  void writeLog(int count, const std::optional<crypto::PrivateKey>& key, std::string_view flavour = "honest") {
    // The chain starts from kGenesis at sequence 0; the writer is copied into writer_ after the
    // loop, so after five entries append goes on at sequence 5 with the last entry's hash as prev.
    audittest::ChainWriter writer{.prev = kGenesis, .seq = 0, .key = key};
    std::string text;
    // Data holds the flavour and the index, so a forged entry differs from the honest one at the
    // same sequence number.
    for (int i = 0; i < count; ++i) text += writer.Next("{\"who\":\"" + std::string(flavour) + "\",\"n\":" + std::to_string(i) + "}") + "\n";
    write(text);
    writer_ = writer;
  }
  void append(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += writer_.Next("{\"appended\":" + std::to_string(i) + "}") + "\n";
    write(text, std::ios::app);
  }

  Result<MadeCheckpoint> make(const crypto::PrivateKey* key, std::optional<Checkpoint> prev = std::nullopt) {
    // Default VerifyOptions are passed, so the log itself is verified without entry keys.
    return MakeCheckpoint(path_, CheckpointRequest{.Origin = std::string(kOrigin), .Key = key, .Prev = std::move(prev), .Verify = {}});
  }
  // The note of a checkpoint of the log as it stands, signed with key.
  std::string noteNow(const crypto::PrivateKey& key) {
    auto made = make(&key);
    // A failure yields an empty note, which makes the later OpenCheckpoint fail too instead of
    // passing silently.
    EXPECT_TRUE(made && made->OK);
    return made ? made->Note : std::string();
  }
  // Opens note with K1 and verifies the log against it, with K1 for the entries when
  // signedEntries.
  Report verifyAgainst(std::string_view note, const std::vector<crypto::PublicKey>& entryKeys) {
    const crypto::PublicKey pub = k1_.publicKey();
    // Only k1 is trusted for the note; entryKeys are used for the entries alone.
    auto opened = OpenCheckpoint(note, std::span(&pub, 1));
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return {};
    // The checkpoint's tree is passed as Extends, so the pass compares the log with the size and
    // root the note vouches for.
    auto verified = VerifyLogFile(path_, VerifyOptions{.PublicKeys = entryKeys, .Strict = false, .Extends = opened->checkpoint.Tree},
                                  [](Entry&&) {});
    EXPECT_TRUE(verified) << verified.error().message();
    return verified ? verified->report : Report{};
  }

  crypto::PrivateKey k1_ = keyFromSeed(1);
  crypto::PrivateKey k2_ = keyFromSeed(2);
  audittest::ChainWriter writer_;
};

TEST_F(CheckpointTest, TamperingAfterACheckpointIsCaught) {
  struct Case {
    std::string_view name;
    std::function<void()> tamper;
    Report want;
  };
  // Each rewrite of the log is reported at entry 4, the last one the five-entry checkpoint covers.
  const std::string diverged = "log diverges from checkpoint: entries 0 to 4 do not hash to its root";
  const Case cases[] = {
      {"three entries appended", [this] { append(3); }, intact(8, true)},
      {"nothing changed", [] {}, intact(5, true)},
      {"last line removed",
       [this] {
         // content() ends in a line feed; pop_back drops it, so rfind finds the line feed before
         // the last line and the substring keeps the first four lines with their endings.
         std::string c = content();
         c.pop_back();
         write(c.substr(0, c.rfind('\n') + 1));
       },
       failed(4, "log truncated: checkpoint covers 5 entries, log has 4")},
      {"emptied", [this] { write(""); }, failed(0, "log truncated: checkpoint covers 5 entries, log has 0")},
      {"rewritten unsigned, same length", [this] { writeLog(5, std::nullopt, "forged"); }, failed(4, diverged)},
      {"rewritten unsigned, longer", [this] { writeLog(7, std::nullopt, "forged"); }, failed(4, diverged)},
  };
  const std::string note = noteNow(k1_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLog(5, k1_);
    c.tamper();
    // The checkpoint alone catches it; the entries' key is not needed for that.
    Report want = c.want;
    // Failing cases pass no entry keys, so the failure must come from the checkpoint; intact cases
    // pass k1 so that Signed is true.
    EXPECT_EQ(verifyAgainst(note, want.OK ? std::vector{k1_.publicKey()} : std::vector<crypto::PublicKey>{}), want);
  }
}

// Replaces the first occurrence of from in text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // A missing from is reported as a test failure, and text is then returned unchanged.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(CheckpointTest, OpeningChecksTheNoteAgainstTheTrustedKey) {
  const std::string note = noteNow(k1_);
  // The line feeds on both sides pin the size line, so a 5 inside the origin or the base64 root is
  // never replaced.
  const std::string size = "\n5\n";
  // A second signature line under a key name that is not trusted; opening must ignore it and still
  // verify k1's signature.
  std::string foreign = std::string(note) + std::string(kNoteSignaturePrefix) + "witness.example/w1 " +
                        crypto::Base64Encode(std::vector<std::uint8_t>(68, 7)) + "\n";
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string wantError;  // empty: opens
  };
  // OpenCheckpoint parses the text before checking signatures, so a malformed size or root is
  // reported as malformed, while the well-formed flipped size fails only at the signature. The
  // carriage return and the missing blank line are caught by the note parser before the text is
  // read.
  const Case cases[] = {
      {"as signed", note, ""},
      {"unknown co-signature added", foreign, ""},
      {"signed by K2 only", noteNow(k2_), "unverifiable: no signature by a trusted key (" + signerOf(k1_) + ")"},
      {"size digit flipped", replaced(note, size, "\n6\n"), "invalid signature by " + signerOf(k1_)},
      {"carriage return", replaced(note, size, "\r\n5\n"), "malformed note: text holds a control character"},
      {"no blank line", replaced(note, "\n\n", "\n"), "malformed note: no blank line before the signatures"},
      {"size with a leading zero", replaced(note, size, "\n05\n"),
       "malformed checkpoint: size \"05\" is not a decimal number without leading zeros"},
      {"root of 31 bytes", replaced(note, crypto::Base64Encode(make(nullptr)->checkpoint.Tree.Root),
                                    crypto::Base64Encode(std::vector<std::uint8_t>(31, 1))),
       "malformed checkpoint: root is not the base64 of 32 bytes"},
  };
  const std::vector<crypto::PublicKey> trusted = {k1_.publicKey()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenCheckpoint(c.bytes, trusted);
    if (c.wantError.empty()) {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_TRUE(opened->SignatureVerified);
      EXPECT_EQ(opened->KeyId, NoteKeyId(kOrigin, k1_.publicKey()));
      EXPECT_EQ(opened->checkpoint.Tree.Size, 5u);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), c.wantError);
    }
  }
}

TEST_F(CheckpointTest, ASizeZeroCheckpointHoldsForAnyLog) {
  // Size 0 with the empty tree's root, which any log, even an empty one, extends.
  const Checkpoint empty{.Origin = std::string(kOrigin), .Tree = TreeHead{.Size = 0, .Root = EmptyTreeRoot()}};
  const std::string note = SignCheckpoint(empty, k1_).value();
  for (int entries : {0, 1, 5}) {
    SCOPED_TRACE(entries);
    // Unsigned entries verified with no entry keys, so Signed is false in the expected report.
    writeLog(entries, std::nullopt);
    EXPECT_EQ(verifyAgainst(note, {}), intact(entries, false));
  }
}

TEST_F(CheckpointTest, ChainFailuresComeFirstWithTheirOwnMessages) {
  const std::string note = noteNow(k1_);
  // Entry 2 edited and re-hashed (the attacker cannot re-sign it), then the log cut short:
  // the broken chain at entry 3 is what gets reported, exactly as without a checkpoint.
  audittest::ChainWriter forger{.prev = kGenesis, .seq = 0, .key = std::nullopt};
  // The log is split into its lines, the forged entry 2 is put in, and the fifth line is dropped,
  // so the log is both altered and shorter than the checkpoint's five entries.
  std::string c = content();
  std::vector<std::string> lines;
  // Every line ends in a line feed, so the last find lands on the final one, at becomes c.size()
  // and the loop ends.
  for (std::size_t at = 0; at < c.size(); at = c.find('\n', at) + 1) lines.push_back(c.substr(at, c.find('\n', at) - at));
  // The forger replays the first two entries' data, so its chain reaches entry 2 from the same
  // state the honest writer had.
  for (int i = 0; i < 2; ++i) forger.Next("{\"who\":\"honest\",\"n\":" + std::to_string(i) + "}");
  lines[2] = forger.Next("{\"who\":\"mallory\"}");
  write(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
  auto plain = VerifyFile(path_, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->BadSeq, 3);
  EXPECT_TRUE(plain->Reason.starts_with("broken chain at entry 3: "));
  // The report against the checkpoint equals the plain one: the broken chain is reported before
  // any truncation is.
  EXPECT_EQ(verifyAgainst(note, {}), *plain);
}

TEST_F(CheckpointTest, MakingACheckpointRefusesALogThatDoesNotExtendThePreviousOne) {
  // The previous checkpoint covers the original five entries and is signed with k1.
  const Checkpoint prev = make(&k1_)->checkpoint;
  struct Case {
    std::string_view name;
    std::function<void()> change;
    std::optional<Checkpoint> prev;
    std::string wantReason;  // empty: made
  };
  Checkpoint otherOrigin = prev;
  otherOrigin.Origin = "example.com/other";
  const Case cases[] = {
      {"appended", [this] { append(2); }, prev, ""},
      {"unchanged", [] {}, prev, ""},
      {"truncated", [this] { writeLog(3, k1_); }, prev, "log truncated: checkpoint covers 5 entries, log has 3"},
      {"rewritten", [this] { writeLog(6, std::nullopt, "forged"); }, prev,
       "log diverges from checkpoint: entries 0 to 4 do not hash to its root"},
      {"other origin", [] {}, otherOrigin, "previous checkpoint is for origin example.com/other, not example.com/billing-audit"},
      {"not a log", [this] { write("hello\n"); }, std::nullopt, "line 1 is not a valid entry: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLog(5, k1_);
    c.change();
    auto made = make(&k1_, c.prev);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(made->OK, c.wantReason.empty());
    EXPECT_TRUE(made->Reason.starts_with(c.wantReason)) << made->Reason;
    if (c.wantReason.empty()) {
      const crypto::PublicKey pub = k1_.publicKey();
      // The note is reopened with k1 to confirm that what was signed reads back as the same
      // checkpoint.
      auto reopened = OpenCheckpoint(made->Note, std::span(&pub, 1));
      ASSERT_TRUE(reopened) << reopened.error().message();
      EXPECT_EQ(reopened->checkpoint, made->checkpoint);
      EXPECT_EQ(made->KeyId, NoteKeyId(kOrigin, pub));
      EXPECT_EQ(made->report, intact(static_cast<std::int64_t>(made->checkpoint.Tree.Size), true));
    } else {
      // A refusal leaves the note empty, so nothing can be written out by mistake.
      EXPECT_TRUE(made->Note.empty());
    }
  }
}

TEST_F(CheckpointTest, UnsignedCheckpointIsItsBareTextAndOpensWithoutAKey) {
  auto made = make(nullptr);
  ASSERT_TRUE(made && made->OK);
  // With no key, the note is just the three text lines and no key id is set.
  EXPECT_EQ(made->Note, CheckpointText(made->checkpoint));
  EXPECT_FALSE(made->KeyId);
  auto opened = OpenCheckpoint(made->Note, {});
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(opened->SignatureVerified);
  EXPECT_EQ(opened->checkpoint, made->checkpoint);
  const crypto::PublicKey pub = k1_.publicKey();
  // With a key trusted, the bare text is read as a note, which it is not, so opening fails.
  EXPECT_FALSE(OpenCheckpoint(made->Note, std::span(&pub, 1)));
}

TEST_F(CheckpointTest, EntriesSignedAcrossAKeyRotationVerifyUnderBothKeys) {
  // Entries 0 to 2 are signed with k1 and entries 3 and 4 with k2.
  audittest::ChainWriter writer{.prev = kGenesis, .seq = 0, .key = k1_};
  std::string text;
  for (int i = 0; i < 5; ++i) {
    if (i == 3) writer.key = k2_;
    text += writer.Next("{\"n\":" + std::to_string(i) + "}") + "\n";
  }
  write(text);
  const std::string note = noteNow(k1_);
  EXPECT_EQ(verifyAgainst(note, {k1_.publicKey(), k2_.publicKey()}), intact(5, true));
  // The keys are given in the order of the rotation: k2 first retires k1 once it signs.
  EXPECT_EQ(verifyAgainst(note, {k2_.publicKey(), k1_.publicKey()}), failed(3, "entry 3 is signed by a retired key"));
  // With k1 alone, entry 3 is the first one it cannot verify.
  EXPECT_EQ(verifyAgainst(note, {k1_.publicKey()}), failed(3, "entry 3 signature does not verify against the given key"));
  EXPECT_EQ(VerifyFile(path_, k1_.publicKey()).value(), failed(3, "entry 3 signature does not verify against the given key"));
  const crypto::PublicKey k3 = keyFromSeed(3).publicKey();
  // k3 signed nothing, so k2's entry 3 matches none of the given keys and gets the message for
  // several keys.
  EXPECT_EQ(verifyAgainst(note, {k1_.publicKey(), k3}),
            failed(3, "entry 3 signature does not verify against any of the given keys"));
}

// A checkpoint signed elsewhere (Python's cryptography package and hashlib, seed of 32
// bytes 0x01, over one leaf SHA-256("x")) opens with our code, and its bare text too.
TEST(Checkpoint, OpensACheckpointSignedByAnotherImplementation) {
  // The note from another implementation must open with k1 and give the checkpoint built below.
  const std::string note = io::ReadWholeFile(TARVEL_TESTDATA_DIR "/note_fuzz/checkpoint.note").value();
  const crypto::PublicKey key = keyFromSeed(1).publicKey();
  auto opened = OpenCheckpoint(note, std::span(&key, 1));
  ASSERT_TRUE(opened) << opened.error().message();
  const Hash leaf = crypto::Sha256Of(std::string_view("x"));
  const Checkpoint want{.Origin = std::string(kOrigin), .Tree = TreeHead{.Size = 1, .Root = MerkleLeafHash(leaf)}};
  EXPECT_EQ(opened->checkpoint, want);
  // The note's text is the checkpoint text plus the line feed of the blank line, up to the first
  // signature line.
  EXPECT_EQ(CheckpointText(want) + "\n", note.substr(0, note.find("\xE2\x80\x94")));
  EXPECT_EQ(SignCheckpoint(want, keyFromSeed(1)).value(), note);  // Ed25519 signatures are deterministic
  auto bare = OpenCheckpoint(io::ReadWholeFile(TARVEL_TESTDATA_DIR "/note_fuzz/checkpoint_bare.txt").value(), {});
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->checkpoint, want);
  EXPECT_FALSE(bare->SignatureVerified);
}

TEST(Checkpoint, MalformedTexts) {
  // Any 32-byte root works for sizes other than zero; the hash of "r" serves as one.
  const std::string root = crypto::Base64Encode(crypto::Sha256Of(std::string_view("r")));
  const std::string empty = crypto::Base64Encode(EmptyTreeRoot());
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;  // empty: parses
  };
  const Case cases[] = {
      {"three lines", "a.example/l\n7\n" + root + "\n", ""},
      {"extension lines", "a.example/l\n7\n" + root + "\nmore\nand more\n", ""},
      {"largest size", "a.example/l\n18446744073709551615\n" + root + "\n", ""},
      {"size zero, empty root", "a.example/l\n0\n" + empty + "\n", ""},
      {"size zero, other root", "a.example/l\n0\n" + root + "\n", "malformed checkpoint: size 0 with a root other than the empty tree's"},
      {"size too large", "a.example/l\n18446744073709551616\n" + root + "\n",
       "malformed checkpoint: size \"18446744073709551616\" is not a decimal number without leading zeros"},
      {"leading zero", "a.example/l\n07\n" + root + "\n", "malformed checkpoint: size \"07\" is not a decimal number without leading zeros"},
      {"signed size", "a.example/l\n+7\n" + root + "\n", "malformed checkpoint: size \"+7\" is not a decimal number without leading zeros"},
      {"negative size", "a.example/l\n-7\n" + root + "\n", "malformed checkpoint: size \"-7\" is not a decimal number without leading zeros"},
      {"empty size", "a.example/l\n\n" + root + "\n", "malformed checkpoint: size \"\" is not a decimal number without leading zeros"},
      {"size with a space", "a.example/l\n7 \n" + root + "\n", "malformed checkpoint: size \"7 \" is not a decimal number without leading zeros"},
      {"root of 31 bytes", "a.example/l\n7\n" + crypto::Base64Encode(std::vector<std::uint8_t>(31, 1)) + "\n",
       "malformed checkpoint: root is not the base64 of 32 bytes"},
      {"root unpadded", "a.example/l\n7\n" + root.substr(0, root.size() - 1) + "\n", "malformed checkpoint: root is not the base64 of 32 bytes"},
      {"origin with a space", "a example\n7\n" + root + "\n", "malformed checkpoint: origin \"a example\" is not a valid key name"},
      {"empty origin", "\n7\n" + root + "\n", "malformed checkpoint: origin \"\" is not a valid key name"},
      {"carriage return", "a.example/l\r\n7\r\n" + root + "\r\n", "malformed checkpoint: carriage return"},
      {"two lines", "a.example/l\n7\n", "malformed checkpoint: fewer than three lines"},
      {"no final line feed", "a.example/l\n7\n" + root, "malformed checkpoint: fewer than three lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseCheckpointText(c.text);
    // An empty message stands for a successful parse, so one comparison covers both outcomes.
    EXPECT_EQ(parsed ? "" : parsed.error().message(), c.error);
    // The bare text, as a file may hold it; one with a blank line reads as a note.
    auto opened = OpenCheckpoint(c.text, {});
    EXPECT_EQ(opened.has_value(), c.error.empty());
    // The "empty size" text holds a blank line and is read as a note, so its error comes from the
    // note parser; only the "malformed " prefix is common to both paths.
    EXPECT_TRUE(opened || opened.error().message().starts_with("malformed ")) << opened.error().message();
  }
}

// The tree and head a pass reports cover exactly the entries it verified, also when it
// stops at a fault.
TEST_F(CheckpointTest, VerificationReportsTheTreeAndHeadOfTheEntriesItVerified) {
  std::vector<Hash> hashes;
  std::string c = content();
  // Each match skips the eight bytes of "hash":" to reach the 64 hex digits of that entry's hash.
  for (std::size_t at = c.find("\"hash\":\""); at != std::string::npos; at = c.find("\"hash\":\"", at + 1)) {
    hashes.push_back(decodeHash(std::string_view(c).substr(at + 8, 64)).value());
  }
  ASSERT_EQ(hashes.size(), 5u);
  struct Case {
    std::string_view name;
    std::string log;
    std::size_t verified;
  };
  const Case cases[] = {
      {"whole log", c, 5},
      {"empty log", "", 0},
      {"stops at entry 3", c.substr(0, c.find("\"seq\":3")) + "garbage\n" + c.substr(c.find("\"seq\":4") - 1), 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    io::StringReader input(k.log);
    // VerifyLog reads from a string, so each case needs no file.
    auto v = VerifyLog(input, VerifyOptions{.PublicKeys = {k1_.publicKey()}, .Strict = false, .Extends = std::nullopt}, [](Entry&&) {});
    ASSERT_TRUE(v);
    MerkleTree tree;
    // The expected tree is built from the first verified hashes only; the head is the last
    // verified hash, or kGenesis when there is none.
    for (std::size_t i = 0; i < k.verified; ++i) tree.Append(hashes[i]);
    EXPECT_EQ(v->tree, tree.Head());
    EXPECT_EQ(v->head, k.verified == 0 ? kGenesis : hashes[k.verified - 1]);
  }
}

}  // namespace
}  // namespace tarvel::audit
