// Checkpoints through the tools: checkpoint_audit_log, and verify_audit_log against a
// checkpoint and in strict form. Roots and signatures are checked here from the file's
// bytes with plain SHA-256 and Ed25519, not with the library's checkpoint code.
#include "cmd/vesk-mcp/checkpoint_tool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/test_support.h"
#include "cmd/vesk-mcp/tools.h"
#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/crypto/sha256.h"

namespace tarvel::veskmcp {
namespace {

using testing::Envelope;
using testing::jsonText;
using testing::openEnvelope;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The origin of every checkpoint in these tests unless a case passes another; it must come back as
// the first line of the note.
constexpr std::string_view kOrigin = "example.com/billing-audit";
// Whole verify messages are compared, so these strings must match verify_audit_log's mode text
// word for word.
const std::string kUnsignedMode = "chain only; log is unsigned";
const std::string kUncheckedMode = "chain only; signatures present but unchecked, pass a public key to verify them";

// Keeps only lines that end in '\n': a trailing piece without one is dropped, and "" gives no
// lines, which is how an emptied log counts as 0 entries.
std::vector<std::string> linesOf(std::string_view content) {
  std::vector<std::string> lines;
  // start moves past each newline found. For "a\nb\n" the finds are at 1 and 3, giving "a" and
  // then "b".
  for (std::size_t start = 0, end; (end = content.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(content.substr(start, end - start));
  }
  return lines;
}

// For whole-line content this undoes linesOf, so rebuilding a subset of lines gives a well-formed
// log cut short.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + '\n';
  return content;
}

// The RFC 6962 tree hash by its recursive definition.
crypto::Digest treeHash(std::span<const crypto::Digest> leaves) {
  // The root of an empty tree is SHA-256 of no bytes, which a checkpoint of an empty log must
  // carry.
  if (leaves.empty()) return crypto::Sha256Of(std::string_view());
  if (leaves.size() == 1) {
    // A leaf hashes the byte 0x00 followed by the entry hash, so a leaf input can never equal an
    // interior node's input, which starts with 0x01.
    std::string input(1, '\0');
    input.append(reinterpret_cast<const char*>(leaves[0].data()), leaves[0].size());
    return crypto::Sha256Of(input);
  }
  // split becomes the largest power of two strictly below the leaf count. For 5 leaves it goes 1,
  // 2, 4, leaving subtrees of 4 and 1; for 4 leaves it stops at 2.
  std::size_t split = 1;
  while (split * 2 < leaves.size()) split *= 2;
  const crypto::Digest left = treeHash(leaves.first(split)), right = treeHash(leaves.subspan(split));
  std::string input(1, '\x01');
  input.append(reinterpret_cast<const char*>(left.data()), left.size());
  input.append(reinterpret_cast<const char*>(right.data()), right.size());
  return crypto::Sha256Of(input);
}

// The root over the entry hashes of the log file's lines.
crypto::Digest rootOf(const std::string& log) {
  // Each leaf is the entry's own Hash field decoded from hex, not a hash of the line's bytes. Any
  // line ParseEntry rejects makes .value() throw, which fails the test.
  std::vector<crypto::Digest> leaves;
  for (const std::string& line : linesOf(readFile(log))) {
    const std::vector<std::uint8_t> hash = crypto::HexDecode(audit::ParseEntry(line).value().Hash).value();
    leaves.emplace_back();
    std::copy(hash.begin(), hash.end(), leaves.back().begin());
  }
  return treeHash(leaves);
}

// Each test gets a fresh TempDir with two key pairs. k1 and k2 are base paths, and ".key" or
// ".pub" is appended wherever a file is needed.
class Checkpoints : public ::testing::Test {
 protected:
  // Goes through handleToolsCall as a tools/call request would, so dispatch and argument parsing
  // are exercised too. arguments is spliced in raw and must already be JSON.
  Reply call(std::string_view tool, std::string_view arguments) {
    return handleToolsCall("{\"name\":\"" + std::string(tool) + "\",\"arguments\":" + std::string(arguments) + "}");
  }
  // An RpcError fails the test but still yields an empty Envelope, so the caller's own checks run
  // and report as well.
  Envelope outcome(std::string_view tool, std::string_view arguments) {
    Reply reply = call(tool, arguments);
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    return reply ? openEnvelope(*reply) : Envelope{};
  }
  // Appends count entries to log, signed with the key at keyBase when it is given.
  void appendEntries(const std::string& log, int count, const std::string& keyBase = "") {
    // The key is added as a whole JSON member or not at all, so an unsigned append sends no
    // privkey_path.
    const std::string key = keyBase.empty() ? "" : ",\"privkey_path\":" + jsonText(keyBase + ".key");
    for (int i = 0; i < count; ++i) {
      Envelope got = outcome("append_audit_entry", "{\"path\":" + jsonText(log) + ",\"message\":\"event " +
                                                       std::to_string(i) + "\"" + key + "}");
      // ASSERT returns only from this helper: a failed append stops the loop, but the calling test
      // goes on.
      ASSERT_FALSE(got.isError) << got.text;
    }
  }
  // The checkpoint tool's answer for log.
  Envelope checkpoint(const std::string& log, const std::string& keyBase = "", const std::string& prev = "",
                      std::string_view origin = kOrigin, const std::string& prevKeyBase = "") {
    return outcome("checkpoint_audit_log", checkpointArguments(log, keyBase, prev, origin, prevKeyBase));
  }
  // Static so that a test can build the arguments and send them through call, to see an RpcError
  // that outcome would count as a failure.
  static std::string checkpointArguments(const std::string& log, const std::string& keyBase, const std::string& prev,
                                         std::string_view origin = kOrigin, const std::string& prevKeyBase = "") {
    std::string arguments = "{\"path\":" + jsonText(log) + ",\"origin\":" + jsonText(origin);
    if (!keyBase.empty()) arguments += ",\"privkey_path\":" + jsonText(keyBase + ".key");
    if (!prev.empty()) arguments += ",\"prev_checkpoint_path\":" + jsonText(prev);
    if (!prevKeyBase.empty()) arguments += ",\"prev_pubkey_path\":" + jsonText(prevKeyBase + ".pub");
    return arguments + "}";
  }
  // Stores log's checkpoint in the file name and returns its path.
  std::string storeCheckpoint(const std::string& log, std::string_view name, const std::string& keyBase = "") {
    // The file holds the note text exactly as returned, the same form the tool later reads back as
    // a previous checkpoint.
    Envelope made = checkpoint(log, keyBase);
    EXPECT_FALSE(made.isError) << made.text;
    return dir.write(name, made.text);
  }

  // Full paths of the directory's entries, compared before and after a call to show that the tool
  // wrote nothing.
  std::set<std::string> filesInDir() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(""))) names.insert(entry.path().string());
    return names;
  }

  // Declared before k1 and k2 so the directory exists when makeKeyFiles writes into it.
  TempDir dir;
  std::string k1 = testing::makeKeyFiles(dir, "k1");
  std::string k2 = testing::makeKeyFiles(dir, "k2");
};

// ---- checkpoint_audit_log

TEST_F(Checkpoints, TheToolAnswersWithTheNoteItsFieldsAndWritesNoFile) {
  struct Case {
    std::string name;
    int entries;
    std::string keyBase;
  };
  // keyBase signs only the checkpoint, and entries are appended unsigned in every case. The
  // empty-log case shows that a key is still used at size 0.
  const Case kCases[] = {{"signed", 5, k1}, {"unsigned", 3, ""}, {"empty log", 0, k1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir.path(c.name + ".log");
    writeFile(log, "");
    appendEntries(log, c.entries);
    const std::vector<std::string> lines = linesOf(readFile(log));
    // With no entries, the expected head hash is 64 zero hex digits; otherwise it is the last
    // line's Hash.
    const std::string head = lines.empty() ? std::string(64, '0') : audit::ParseEntry(lines.back()).value().Hash;
    const crypto::Digest root = rootOf(log);
    const auto before = filesInDir();
    Envelope got = checkpoint(log, c.keyBase);
    EXPECT_EQ(filesInDir(), before);
    ASSERT_FALSE(got.isError) << got.text;
    const std::string text =
        std::string(kOrigin) + "\n" + std::to_string(c.entries) + "\n" + crypto::Base64Encode(root) + "\n";
    std::string keyId = "null";
    if (c.keyBase.empty()) {
      EXPECT_EQ(got.text, text);
    } else {
      const auto key = audit::ParsePublicKeyPEM(readFile(c.keyBase + ".pub")).value();
      // A signed note adds a blank line and then a signature line: the marker bytes, a space, the
      // origin as key name, a space, and the base64 signature.
      const std::string prefix = text + "\n\xE2\x80\x94 " + std::string(kOrigin) + " ";
      ASSERT_TRUE(got.text.starts_with(prefix) && got.text.ends_with("\n")) << got.text;
      const auto signature = crypto::Base64Decode(got.text.substr(prefix.size(), got.text.size() - prefix.size() - 1));
      // 68 bytes: a 4-byte key ID followed by the 64-byte Ed25519 signature, split the same way as
      // subspan<4, 64> below.
      ASSERT_TRUE(signature.has_value() && signature->size() == 68) << got.text;
      // The key ID is recomputed as the first 4 bytes of SHA-256 over origin, newline, byte 0x01
      // and the raw public key, and it must lead the signature.
      const crypto::Digest idHash = crypto::Sha256Of(std::string(kOrigin) + "\n\x01" +
                                                     std::string(reinterpret_cast<const char*>(key.data()), key.size()));
      EXPECT_TRUE(std::equal(idHash.begin(), idHash.begin() + 4, signature->begin()));
      keyId = "\"" + crypto::HexEncode(std::span(idHash).first(4)) + "\"";
      const std::span<const std::uint8_t> bytes(signature->data(), signature->size());
      // The signature covers only the body text, not the signature line.
      EXPECT_TRUE(crypto::VerifySignature(
          key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), bytes.subspan<4, 64>()));
    }
    // Compared as one string, so member order matters. key_id is the quoted hex ID, or null with
    // signed false.
    EXPECT_EQ(got.structured.value_or(""),
              "{\"head_hash\":\"" + head + "\",\"key_id\":" + keyId + ",\"origin\":" + jsonText(kOrigin) +
                  ",\"root_hash\":\"" + crypto::HexEncode(root) + "\",\"signed\":" +
                  (c.keyBase.empty() ? "false" : "true") + ",\"size\":" + std::to_string(c.entries) + "}");
  }
}

// The log path in these cases never exists, so each check must fire, as invalid params, before the
// log is opened.
TEST_F(Checkpoints, TheToolChecksItsArgumentsBeforeTheLog) {
  const std::string missingLog = dir.path("missing.log");
  const std::string garbage = dir.write("garbage.cp", "not a checkpoint\n");
  const std::string m = ",\"path\":" + jsonText(missingLog);
  struct Case {
    std::string name, arguments, want;
  };
  // "no origin" sends null, which must count as missing. "origin of wrong type" sends a number,
  // which fails while the arguments are unmarshalled.
  const Case kCases[] = {
      {"no path", "{\"origin\":\"o\"}", "checkpoint_audit_log requires a path"},
      {"no origin", "{\"origin\":null" + m + "}", "checkpoint_audit_log requires an origin"},
      {"origin with a space", "{\"origin\":\"a b\"" + m + "}", "invalid origin: "},
      {"origin with a plus", "{\"origin\":\"a+b\"" + m + "}", "invalid origin: "},
      {"origin with a control character", "{\"origin\":\"a\\u001b[2J\"" + m + "}", "invalid origin: "},
      {"origin of wrong type", "{\"origin\":5" + m + "}", "invalid arguments: "},
      {"private key missing", "{\"origin\":\"o\",\"privkey_path\":" + jsonText(dir.path("none.key")) + m + "}",
       "could not read private key " + dir.path("none.key") + ": open "},
      {"public key as private", "{\"origin\":\"o\",\"privkey_path\":" + jsonText(k1 + ".pub") + m + "}",
       "invalid private key " + k1 + ".pub: audit: "},
      {"previous checkpoint missing", "{\"origin\":\"o\",\"prev_checkpoint_path\":" + jsonText(dir.path("none.cp")) + m + "}",
       "could not read checkpoint " + dir.path("none.cp") + ": open "},
      {"previous checkpoint malformed", "{\"origin\":\"o\",\"prev_checkpoint_path\":" + jsonText(garbage) + m + "}",
       "invalid checkpoint " + garbage + ": malformed "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::expectInvalidParams(call("checkpoint_audit_log", c.arguments), c.want);
  }
}

// With a signing key, the previous checkpoint must be signed by that key or by
// prev_pubkey_path's: an unsigned text or a note by any other key, which anyone who can
// write a file could make, must not get a checkpoint signed over a log cut short.
TEST_F(Checkpoints, ThePreviousCheckpointMustBeSignedByATrustedKey) {
  const std::string log = dir.path("audit.log");
  // Entries are appended unsigned; only the checkpoints in this test carry signatures.
  appendEntries(log, 5);
  const std::string byK1 = storeCheckpoint(log, "k1.cp", k1);
  const std::string unsignedCp = storeCheckpoint(log, "unsigned.cp");
  const std::string original = readFile(log);
  // The forged checkpoints are made over an emptied log, so they claim size 0, which any log cut
  // short would extend if they were trusted.
  writeFile(log, "");
  const std::string forgedEmpty = storeCheckpoint(log, "forged.cp", k2);
  const std::string forgedEmptyText = storeCheckpoint(log, "forged-text.cp");
  const std::string k3 = testing::makeKeyFiles(dir, "k3");
  const std::vector<std::string> lines = linesOf(original);
  // The first three of the five entries: a log cut short that still extends a size-0 checkpoint.
  const std::string cut = joinLines({lines[0], lines[1], lines[2]});
  struct Case {
    std::string name, keyBase, prev, prevKeyBase, log;
    std::string want;  // empty: a checkpoint is made; else the start of the JSON-RPC error
  };
  // k3 acts as the key after a rotation: byK1 passes only when k1 is given as prev_pubkey_path. An
  // unsigned previous checkpoint passes only when no key at all is involved.
  const Case kCases[] = {
      {"signed by the signing key", k1, byK1, "", original, ""},
      {"an unsigned size 0 over a log cut short", k1, forgedEmptyText, "", cut,
       "invalid checkpoint " + forgedEmptyText + ": malformed note"},
      {"signed by another key, over a log cut short", k1, forgedEmpty, "", cut,
       "invalid checkpoint " + forgedEmpty + ": unverifiable: no signature by a trusted key"},
      {"the old key's after a rotation, not given", k3, byK1, "", original,
       "invalid checkpoint " + byK1 + ": unverifiable: no signature by a trusted key"},
      {"the old key's after a rotation, given", k3, byK1, k1, original, ""},
      {"an unsigned output compares with an unsigned checkpoint", "", unsignedCp, "", original, ""},
      {"an unsigned checkpoint when a key is given for it", "", unsignedCp, k1, original,
       "invalid checkpoint " + unsignedCp + ": malformed note"},
      {"the previous checkpoint's key missing", k1, byK1, dir.path("none"), original,
       "could not read public key " + dir.path("none") + ".pub: open "},
      {"a key for the previous checkpoint without one", k1, "", k1, original,
       "prev_pubkey_path goes with prev_checkpoint_path"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The log is rewritten before each case because cases need different contents.
    writeFile(log, c.log);
    const std::string arguments = checkpointArguments(log, c.keyBase, c.prev, kOrigin, c.prevKeyBase);
    if (c.want.empty()) {
      Envelope got = outcome("checkpoint_audit_log", arguments);
      EXPECT_FALSE(got.isError) << got.text;
    } else {
      testing::expectInvalidParams(call("checkpoint_audit_log", arguments), c.want);
    }
  }
  // Without the guard, a log cut short would now get its checkpoint; with the old key
  // given, it is still refused for not extending the last one.
  writeFile(log, cut);
  // k3 signs, and k1 is trusted for byK1, so the previous checkpoint is accepted and only the
  // size-5-versus-3 comparison refuses the log.
  Envelope refused = checkpoint(log, k3, byK1, kOrigin, k1);
  EXPECT_TRUE(refused.isError);
  EXPECT_TRUE(refused.text.starts_with("refusing to checkpoint " + log + ": log truncated")) << refused.text;
}

TEST_F(Checkpoints, TheToolRefusesALogThatDoesNotVerifyOrDoesNotExtendThePreviousCheckpoint) {
  const std::string log = dir.path("audit.log");
  appendEntries(log, 5);
  const std::string original = readFile(log);
  const std::vector<std::string> lines = linesOf(original);
  // prev covers all five entries, so every case that drops or replaces entries falls short of it
  // or diverges from it.
  const std::string prev = storeCheckpoint(log, "prev.cp", k1);
  // A signed checkpoint of the same log under another origin, so only the origin comparison can
  // reject it.
  const std::string otherOrigin = dir.write("other.cp", checkpoint(log, k1, "", "example.com/other").text);
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string prev;
    std::string want;  // the start of the tool error; empty for a checkpoint made
  };
  const std::string refusing = "refusing to checkpoint " + log + ": ";
  const Case kCases[] = {
      {"extended since", [&] { appendEntries(log, 2); }, prev, ""},
      {"entry edited", [&] { writeFile(log, joinLines({lines[0], lines[1], "x" + lines[2], lines[3], lines[4]})); },
       "", refusing + "line 3 is not a valid entry: "},
      {"last entry cut off", [&] { writeFile(log, joinLines({lines[0], lines[1], lines[2], lines[3]})); }, prev,
       refusing + "log truncated: checkpoint covers 5 entries, log has 4"},
      {"emptied", [&] { writeFile(log, ""); }, prev, refusing + "log truncated: checkpoint covers 5 entries, log has 0"},
      {"rewritten", [&] { writeFile(log, ""); appendEntries(log, 6); }, prev,
       refusing + "log diverges from checkpoint: entries 0 to 4 do not hash to its root"},
      {"previous checkpoint of another log", [] {}, otherOrigin,
       refusing + "previous checkpoint is for origin example.com/other, not " + std::string(kOrigin)},
      {"log missing", [&] { std::filesystem::remove(log); }, prev,
       "could not read " + log + ": open " + log + ": no such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Restores the five original entries before each change, so no case sees another case's edits.
    writeFile(log, original);
    c.change();
    Envelope got = checkpoint(log, k1, c.prev);
    EXPECT_EQ(got.isError, !c.want.empty()) << got.text;
    if (c.want.empty()) continue;
    EXPECT_TRUE(got.text.starts_with(c.want)) << got.text;
    // Every refusal must be a single line of text.
    EXPECT_EQ(got.text.find('\n'), std::string::npos) << "one line: " << got.text;
  }
}

// ---- verify_audit_log with a checkpoint

TEST_F(Checkpoints, VerifyingAgainstACheckpointCatchesTruncationAndRewriting) {
  const std::string log = dir.path("audit.log");
  // Entries are signed with k1 so that pubkey_path can switch verify into "chain + signatures"
  // mode.
  appendEntries(log, 5, k1);
  const std::string original = readFile(log);
  const std::vector<std::string> lines = linesOf(original);
  const std::string signedCp = storeCheckpoint(log, "k1.cp", k1);
  const std::string bareCp = storeCheckpoint(log, "bare.cp");
  writeFile(dir.path("empty.log"), "");
  // A signed checkpoint of an empty log. Size 0 is extended by any log, as a case below shows.
  const std::string zeroCp = storeCheckpoint(dir.path("empty.log"), "zero.cp", k1);
  const std::string withKey = ",\"pubkey_path\":" + jsonText(k1 + ".pub");
  const std::string cpKey = ",\"checkpoint_pubkey_path\":" + jsonText(k1 + ".pub");
  auto cp = [](const std::string& path) { return ",\"checkpoint_path\":" + jsonText(path); };
  // ok(8, modeWithKey, covers) gives "OK: <log> is intact, 8 entries (chain + signatures;
  // checkpoint example.com/billing-audit covers 5)."
  auto ok = [&](int entries, std::string_view mode, std::string_view summary) {
    return "OK: " + log + " is intact, " + std::to_string(entries) + " entries (" + std::string(mode) +
           std::string(summary) + ").";
  };
  auto structured = [&](int size, std::string_view signature, int entries, std::string_view mode) {
    return "{\"checkpoint\":{\"origin\":" + jsonText(kOrigin) + ",\"signature\":\"" + std::string(signature) +
           "\",\"size\":" + std::to_string(size) + "},\"entries\":" + std::to_string(entries) +
           ",\"mode\":" + jsonText(mode) + ",\"ok\":true,\"path\":" + jsonText(log) + ",\"signed\":true}";
  };
  // The index is the first entry the log lacks or gets wrong: 4 when four of five entries remain,
  // 0 when the log is emptied.
  auto tampered = [&](int index, std::string_view reason) {
    return "TAMPERED: " + log + ", first broken entry at index " + std::to_string(index) + ": " + std::string(reason);
  };
  const std::string covers = "; checkpoint " + std::string(kOrigin) + " covers 5";
  const std::string modeWithKey = "chain + signatures";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string arguments;
    std::string wantText, wantStructured;  // no structured content: a tool error
  };
  // With cpKey alone the checkpoint's signature is verified while the log's own signatures stay
  // unchecked, so "verified" pairs with kUncheckedMode. A rewrite of any length breaks at index 4,
  // the last entry the checkpoint covers.
  const Case kCases[] = {
      {"entries appended since", [&] { appendEntries(log, 3, k1); }, withKey + cp(signedCp), ok(8, modeWithKey, covers),
       structured(5, "verified", 8, modeWithKey)},
      {"checked with its own key only", [] {}, cp(signedCp) + cpKey, ok(5, kUncheckedMode, covers),
       structured(5, "verified", 5, kUncheckedMode)},
      {"unsigned checkpoint without any key", [] {}, cp(bareCp), ok(5, kUncheckedMode, covers + ", signature not checked"),
       structured(5, "unchecked", 5, kUncheckedMode)},
      {"signed checkpoint without any key", [] {}, cp(signedCp),
       ok(5, kUncheckedMode, covers + ", signature not checked"), structured(5, "unchecked", 5, kUncheckedMode)},
      {"size 0 holds for any log", [] {}, withKey + cp(zeroCp),
       ok(5, modeWithKey, "; checkpoint " + std::string(kOrigin) + " covers 0"), structured(0, "verified", 5, modeWithKey)},
      {"last entry removed", [&] { writeFile(log, joinLines({lines[0], lines[1], lines[2], lines[3]})); },
       withKey + cp(signedCp), tampered(4, "log truncated: checkpoint covers 5 entries, log has 4"), ""},
      {"emptied", [&] { writeFile(log, ""); }, withKey + cp(signedCp),
       tampered(0, "log truncated: checkpoint covers 5 entries, log has 0"), ""},
      {"emptied, checkpoint unsigned", [&] { writeFile(log, ""); }, cp(bareCp),
       tampered(0, "log truncated: checkpoint covers 5 entries, log has 0"), ""},
      {"rewritten as a new chain of the same length", [&] { writeFile(log, ""); appendEntries(log, 5); },
       cp(signedCp) + cpKey, tampered(4, "log diverges from checkpoint: entries 0 to 4 do not hash to its root"), ""},
      {"rewritten as a longer chain", [&] { writeFile(log, ""); appendEntries(log, 7); }, cp(signedCp) + cpKey,
       tampered(4, "log diverges from checkpoint: entries 0 to 4 do not hash to its root"), ""},
      {"an edit keeps the chain's message",
       [&] {
         std::string edited = original;
         // Changes only the message of entry 2, so that entry's own recomputed hash catches it at
         // index 2.
         edited.replace(edited.find("event 2"), 7, "EVENT 2");
         writeFile(log, edited);
       },
       withKey + cp(signedCp), tampered(2, "entry 2 was modified: recomputed hash does not match"), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(log, original);
    c.change();
    Envelope got = outcome("verify_audit_log", "{\"path\":" + jsonText(log) + c.arguments + "}");
    EXPECT_EQ(got.text, c.wantText);
    // A tool error carries no structured content, so an empty wantStructured stands for an
    // expected error.
    EXPECT_EQ(got.isError, c.wantStructured.empty());
    EXPECT_EQ(got.structured.value_or(""), c.wantStructured);
  }
}

// A checkpoint that cannot be used says nothing about the log, so the call is refused
// before the log is read: here it does not even exist.
TEST_F(Checkpoints, AnUnusableCheckpointIsInvalidParams) {
  const std::string log = dir.path("audit.log");
  appendEntries(log, 2, k1);
  const std::string signedCp = storeCheckpoint(log, "k1.cp", k1);
  const std::string byK2 = storeCheckpoint(log, "k2.cp", k2);
  const std::string bare = storeCheckpoint(log, "bare.cp");
  std::string flipped = readFile(signedCp);
  // Overwrites the first character of the second line, the size "2", with '3', so the body no
  // longer matches its signature.
  flipped[flipped.find('\n') + 1] = '3';
  const std::string flippedCp = dir.write("flipped.cp", flipped);
  std::string withCr = readFile(signedCp);
  // Puts a carriage return at the end of the origin line, just before its newline.
  withCr.insert(withCr.find('\n'), "\r");
  const std::string crCp = dir.write("cr.cp", withCr);
  // 70000 bytes, above the 65536-byte limit named in the expected message.
  const std::string large = dir.write("large.cp", std::string(70000, 'a'));
  const std::string missing = dir.path("missing.cp");
  std::filesystem::create_directory(dir.path("folder.cp"));
  const std::string folder = dir.path("folder.cp");
  // The log never exists, so every case must fail on the checkpoint or on its arguments first.
  const std::string noLog = "{\"path\":" + jsonText(dir.path("no.log"));
  const std::string k1Pub = ",\"pubkey_path\":" + jsonText(k1 + ".pub");
  auto cp = [](const std::string& path) { return ",\"checkpoint_path\":" + jsonText(path); };
  struct Case {
    std::string name, arguments, want;
  };
  // In "its own key overrides the log's", checkpoint_pubkey_path (k2) is used instead of
  // pubkey_path (k1), so the k1-signed checkpoint cannot be verified.
  const Case kCases[] = {
      {"missing", cp(missing), "could not read checkpoint " + missing + ": open " + missing + ": no such file or directory"},
      {"a folder", cp(folder), "could not read checkpoint " + folder + ": open " + folder + ": not a regular file"},
      {"too large", cp(large),
       "could not read checkpoint " + large + ": read " + large + ": checkpoint file too large (more than 65536 bytes)"},
      {"not a checkpoint", cp(dir.write("garbage.cp", "garbage\n")), "invalid checkpoint " + dir.path("garbage.cp") + ": malformed "},
      {"carriage return", cp(crCp) + k1Pub, "invalid checkpoint " + crCp + ": malformed "},
      {"signed by another key", cp(byK2) + k1Pub,
       "invalid checkpoint " + byK2 + ": unverifiable: no signature by a trusted key ("},
      {"size altered after signing", cp(flippedCp) + k1Pub,
       "invalid checkpoint " + flippedCp + ": invalid signature by " + std::string(kOrigin) + "+"},
      {"unsigned where a key is given", cp(bare) + k1Pub, "invalid checkpoint " + bare + ": "},
      {"its own key overrides the log's", cp(signedCp) + k1Pub + ",\"checkpoint_pubkey_path\":" + jsonText(k2 + ".pub"),
       "invalid checkpoint " + signedCp + ": unverifiable: "},
      {"its own key missing", cp(signedCp) + ",\"checkpoint_pubkey_path\":" + jsonText(dir.path("none.pub")),
       "could not read public key " + dir.path("none.pub") + ": open "},
      {"its own key without a checkpoint", ",\"checkpoint_pubkey_path\":" + jsonText(k1 + ".pub"),
       "checkpoint_pubkey_path requires a checkpoint_path"},
      {"strict not a boolean", ",\"strict\":\"yes\"", "invalid arguments: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::expectInvalidParams(call("verify_audit_log", noLog + c.arguments + "}"), c.want);
  }
}

// ---- verify_audit_log in strict form

// The hash covers an entry's fields, not its line: a reader lets through members that no
// hash covers, which a viewer would then show as part of the entry.
TEST_F(Checkpoints, StrictFormCatchesBytesThatNoHashCovers) {
  const std::string log = dir.path("audit.log");
  appendEntries(log, 3, k1);
  const std::string original = readFile(log);
  const std::vector<std::string> lines = linesOf(original);
  // Replaces the middle entry (index 1) and keeps the first and last entries as they were.
  auto entryOne = [&](std::string line) { return joinLines({lines[0], std::move(line), lines[2]}); };
  // Inserts text right after entry 1's opening brace, keeping the rest of the line.
  auto afterBrace = [&](std::string_view inserted) { return entryOne("{" + std::string(inserted) + lines[1].substr(1)); };
  const std::string hash = audit::ParseEntry(lines[1]).value().Hash;
  std::string upper = lines[1];
  // Upper-cases only the hash's characters; at is where the hash starts in the line.
  for (std::size_t at = upper.find(hash), i = at; i < at + hash.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  struct Case {
    std::string name, content;
  };
  // Each change keeps the hashed fields intact, so lenient verification passes and only strict
  // form rejects entry 1.
  const Case kCases[] = {
      {"forged top-level members", afterBrace(R"("msg":"FORGED: transfer approved","level":"ERROR","user":"mallory",)")},
      {"a Data member", afterBrace(R"("Data":{"msg":"FORGED"},)")},
      {"a forged data before the real one", afterBrace(R"("data":{"msg":"FORGED"},)")},
      {"hash in upper case", entryOne(upper)},
      {"white space in the object", afterBrace(" ")},
      {"white space after the object", entryOne(lines[1] + " ")},
  };
  const std::string path = "{\"path\":" + jsonText(log) + ",\"pubkey_path\":" + jsonText(k1 + ".pub");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(log, c.content);
    Envelope lenient = outcome("verify_audit_log", path + ",\"strict\":false}");
    EXPECT_FALSE(lenient.isError) << lenient.text;
    Envelope strict = outcome("verify_audit_log", path + ",\"strict\":true}");
    EXPECT_EQ(strict.text, "TAMPERED: " + log + ", first broken entry at index 1: entry 1 is not in canonical form");
    EXPECT_TRUE(strict.isError);
  }
  // The untouched log passes in strict form, so strictness alone does not reject a valid log.
  writeFile(log, original);
  EXPECT_EQ(outcome("verify_audit_log", path + ",\"strict\":true}").text,
            "OK: " + log + " is intact, 3 entries (chain + signatures).");
}

}  // namespace
}  // namespace tarvel::veskmcp
