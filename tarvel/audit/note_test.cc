/*
 * Tests the note format against a published key and note, the exact error text for malformed
 * verifier keys and notes, which signatures VerifyNote counts or rejects, and agreement with the
 * openssl command-line tool. Keys come from fixed seeds through keyFromSeed, so every run signs
 * the same bytes. The helper signer builds the "NAME+KEYID" form that error messages use, so
 * expected strings can be written from verifiers. The OpenSSL test runs the tool with posix_spawnp
 * and checks both its exit status and its output, and skips when the tool cannot be started.
 */
#include "tarvel/audit/note.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {
namespace {

// A published verifier key and a note it signed, checked independently with stock tools.
constexpr std::string_view kVectorKey = "example.com/foo+530d903a+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k";
// Text, blank line and one signature line, whose key ID 0x530d903a must match the verifier key
// above.
constexpr std::string_view kVectorNote =
    "This is an example message.\n"
    "\n"
    "\xE2\x80\x94 example.com/foo "
    "Uw2QOkn8srV1yJGh2VYRlL1Tnagv1YEq6TfXppzi2ONncAlTgK7Ztg1ERYNZXsYjOBH3mFXmRKuwHjG1Yu72IneyaQM=\n";

// Round-trips the key text and checks every parsed field, so a change in key ID derivation, base64
// handling or line splitting shows up here.
TEST(Note, PublishedVectorVerifiesByteForByte) {
  auto verifier = ParseVerifierKey(kVectorKey);
  ASSERT_TRUE(verifier) << verifier.error().message();
  EXPECT_EQ(verifier->Name, "example.com/foo");
  EXPECT_EQ(verifier->KeyId, 0x530d903au);
  EXPECT_EQ(NoteKeyId(verifier->Name, verifier->Key), 0x530d903au);
  // VerifierKeyText must rebuild the published text exactly, not merely some text that parses.
  EXPECT_EQ(VerifierKeyText(*verifier), kVectorKey);

  auto note = ParseNote(kVectorNote);
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->Text, "This is an example message.\n");
  ASSERT_EQ(note->Signatures.size(), 1u);
  EXPECT_EQ(note->Signatures[0].Name, "example.com/foo");
  EXPECT_EQ(note->Signatures[0].KeyId, 0x530d903au);
  EXPECT_EQ(note->Signatures[0].Bytes.size(), crypto::kSignatureSize);
  // A span over a single verifier; the result must carry the published key ID.
  auto verified = VerifyNote(*note, std::span(&*verifier, 1));
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->KeyId, 0x530d903au);
}

// The same fill gives the same key on every run, so signatures and key IDs are reproducible, and
// different fills give distinct signers.
crypto::PrivateKey keyFromSeed(std::uint8_t fill) {
  std::array<std::uint8_t, crypto::kSeedSize> seed;
  seed.fill(fill);
  return crypto::PrivateKey::FromSeed(seed);
}

NoteVerifier verifierOf(std::string_view name, const crypto::PrivateKey& key) {
  return MakeNoteVerifier(name, key.publicKey()).value();
}

// "NAME+KEYID", as messages name a signer (the vector above pins the verifier key text).
std::string signer(const NoteVerifier& v) {
  const std::string text = VerifierKeyText(v);
  return text.substr(0, text.rfind('+'));
}

std::string signatureLine(std::string_view name, std::span<const std::uint8_t> bytes) {
  return std::string(kNoteSignaturePrefix) + std::string(name) + " " + crypto::Base64Encode(bytes) + "\n";
}

// The signature line of a note (its last line).
std::string lastLine(std::string_view note) {
  // Starts the search at size - 2 to skip the note's final line feed; if there is no earlier line
  // feed, npos + 1 wraps to 0 and the whole string is returned.
  const std::size_t start = note.rfind('\n', note.size() - 2) + 1;
  return std::string(note.substr(start));
}

constexpr std::string_view kName = "log.example/a";

TEST(Note, ValidKeyNames) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // Beside plain valid names, the cases cover ASCII and other Unicode white space, C0 and C1
  // controls, DEL, an escape sequence, '+', bytes that are not valid UTF-8 and an embedded NUL,
  // which needs an explicit length of 3 because a string_view made from the literal would stop at
  // the NUL.
  constexpr Case kCases[] = {
      {"example.com/foo", true}, {"\xC3\xBC" "ber/log", true}, {"a-b_c:1", true}, {"", false},
      {"a b", false}, {"a\tb", false}, {"a\nb", false}, {"a\rb", false}, {"a\vb", false}, {"a\fb", false},
      {"a\xC2\x85" "b", false}, {"a\xC2\xA0" "b", false}, {"a\xE1\x9A\x80" "b", false}, {"a\xE2\x80\x80" "b", false},
      {"a\xE2\x80\x8A" "b", false}, {"a\xE2\x80\xA8" "b", false}, {"a\xE2\x80\xA9" "b", false}, {"a\xE2\x80\xAF" "b", false},
      {"a\xE2\x81\x9F" "b", false}, {"a\xE3\x80\x80" "b", false}, {"a+b", false}, {"a\x01" "b", false},
      {"a\x7F" "b", false}, {"a\xC2\x80" "b", false}, {"a\x1B[31m", false}, {"a\xFF" "b", false},
      {"a\xC0\xAF" "b", false}, {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
    EXPECT_EQ(ValidKeyName(c.name), c.valid);
    // MakeNoteVerifier must accept exactly the names that ValidKeyName accepts.
    EXPECT_EQ(MakeNoteVerifier(c.name, keyFromSeed(1).publicKey()).has_value(), c.valid);
  }
}

TEST(Note, MalformedVerifierKeysAreRefused) {
  const std::string good(kVectorKey);
  // The first three cases keep the NAME+KEYID+KEY shape, so they are refused by the recomputed key
  // ID or the algorithm byte rather than by the splitting.
  constexpr std::string_view kCases[] = {
      "example.com/foo+530d903b+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k",  // key ID of another key
      "example.com/fo+530d903a+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k",   // another name
      "example.com/foo+530d903a+AukyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k",  // another algorithm byte
      "example.com/foo+530d903a+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2",   // not padded base64
      "example.com/foo+530d90+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k",    // short key ID
      "example.com/foo+530d903g+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k",  // not hex
      "example.com/foo+530d903a",
      "example com+530d903a+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k",
      "",
  };
  // Confirms that the unedited key parses, so each refusal below comes from its one edit.
  ASSERT_TRUE(ParseVerifierKey(good));
  for (std::string_view text : kCases) {
    SCOPED_TRACE(text);
    auto parsed = ParseVerifierKey(text);
    ASSERT_FALSE(parsed);
    // Only the prefix is pinned, so the specific reasons can be reworded without breaking this
    // test.
    EXPECT_TRUE(parsed.error().message().starts_with("malformed verifier key: ")) << parsed.error().message();
  }
}

TEST(Note, MalformedNotesAreRefused) {
  const crypto::PrivateKey key = keyFromSeed(1);
  // A really signed note supplies a valid signature line to splice into each malformed case.
  const std::string note = SignNote("hello\n", kName, key).value();
  const std::string sig = lastLine(note);
  // Takes the base64 after the last space, up to but not including the trailing line feed: the
  // length size - pos - 2 drops both the space and the line feed.
  const std::string sigBase64 = sig.substr(sig.rfind(' ') + 1, sig.size() - sig.rfind(' ') - 2);
  // 101 copies of one valid line exceed kMaxNoteSignatures by one; the 100-copy note at the end
  // pins the other side of the bound.
  std::string hundredOne = "hello\n\n";
  for (int i = 0; i < 101; ++i) hundredOne += sig;
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view error;
  };
  // Several cases meet an earlier check first. CRLF text holds no "\n\n", so the blank-line error
  // wins. "log example" yields the name "log", so the base64 check reports it. An empty name ends
  // at the space right after the prefix.
  const Case cases[] = {
      {"carriage return in the text", "hel\rlo\n\n" + sig, "malformed note: text holds a control character"},
      {"CRLF line ends", "hello\r\n\r\n" + sig, "malformed note: no blank line before the signatures"},
      {"no blank line", "hello\n" + sig, "malformed note: no blank line before the signatures"},
      {"no signature line", "hello\n\n", "malformed note: no signature lines"},
      {"not ending in a line feed", note.substr(0, note.size() - 1), "malformed note: does not end in a line feed"},
      {"bad base64", "hello\n\n" + std::string(kNoteSignaturePrefix) + "log.example/a AAAA!AAA\n",
       "malformed note: signature of \"log.example/a\" is not base64 of a key ID and signature"},
      {"unpadded base64", "hello\n\n" + std::string(kNoteSignaturePrefix) + "log.example/a " +
                              sigBase64.substr(0, sigBase64.size() - 1) + "\n",
       "malformed note: signature of \"log.example/a\" is not base64 of a key ID and signature"},
      {"only a key ID", "hello\n\n" + signatureLine(kName, std::vector<std::uint8_t>(4, 9)),
       "malformed note: signature of \"log.example/a\" is not base64 of a key ID and signature"},
      {"hyphen for the em dash", "hello\n\n- " + sig.substr(kNoteSignaturePrefix.size()),
       "malformed note: a signature line does not begin with an em dash and a space"},
      {"name with a space", "hello\n\n" + std::string(kNoteSignaturePrefix) + "log example " + sigBase64 + "\n",
       "malformed note: signature of \"log\" is not base64 of a key ID and signature"},
      {"name with a plus", "hello\n\n" + std::string(kNoteSignaturePrefix) + "log+a " + sigBase64 + "\n",
       "malformed note: invalid key name \"log+a\" in a signature line"},
      {"empty name", "hello\n\n" + std::string(kNoteSignaturePrefix) + " " + sigBase64 + "\n",
       "malformed note: invalid key name \"\" in a signature line"},
      {"no space after the name", "hello\n\n" + std::string(kNoteSignaturePrefix) + "log.example/a\n",
       "malformed note: a signature line has no space after the key name"},
      {"101 signatures", hundredOne, "malformed note: more than 100 signatures"},
      {"control character in the text", "red \x1b[31m\n\n" + sig, "malformed note: text holds a control character"},
      {"invalid UTF-8 in the text", "caf\xE9\n\n" + sig, "malformed note: text is not valid UTF-8"},
      {"C1 control in the text", "a\xC2\x9B" "b\n\n" + sig, "malformed note: text holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseNote(c.bytes);
    ASSERT_FALSE(parsed);
    // Messages are compared whole, so the order of ParseNote's checks is part of what is tested.
    EXPECT_EQ(parsed.error().message(), c.error);
  }
  std::string hundred = "hello\n\n";
  for (int i = 0; i < 100; ++i) hundred += sig;
  EXPECT_EQ(ParseNote(hundred).value().Signatures.size(), 100u);
}

TEST(Note, TextMayHoldBlankLinesAndTheLastOneSplits) {
  const crypto::PrivateKey key = keyFromSeed(1);
  // Signed, "a\n\n" becomes "a\n\n\n" before its signature line and "\n" becomes "\n\n"; each must
  // split at the last blank line and give back the text exactly.
  for (std::string_view text : {"a\n\nb\n", "a\n\n", "\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    auto note = ParseNote(SignNote(text, kName, key).value());
    ASSERT_TRUE(note) << note.error().message();
    EXPECT_EQ(note->Text, text);
    const NoteVerifier v = verifierOf(kName, key);
    EXPECT_TRUE(VerifyNote(*note, std::span(&v, 1)));
  }
}

TEST(Note, SigningRefusesWhatCouldNotBeRead) {
  const crypto::PrivateKey key = keyFromSeed(1);
  // Empty text gets the same message as unterminated text, since textFault tests both in one
  // condition.
  EXPECT_EQ(SignNote("hello", kName, key).error().message(), "invalid note text: text does not end in a line feed");
  // The carriage return is refused as a control character even though the text ends in a line
  // feed.
  EXPECT_EQ(SignNote("a\r\n", kName, key).error().message(), "invalid note text: text holds a control character");
  EXPECT_EQ(SignNote("", kName, key).error().message(), "invalid note text: text does not end in a line feed");
  EXPECT_EQ(SignNote("a\n", "a b", key).error().message(), "invalid key name \"a b\"");
}

TEST(Note, WhichSignaturesCount) {
  const crypto::PrivateKey k1 = keyFromSeed(1), k2 = keyFromSeed(2), k3 = keyFromSeed(3);
  const NoteVerifier v1 = verifierOf(kName, k1), v2 = verifierOf("witness.example/w", k2);
  const NoteVerifier v1Elsewhere = verifierOf("log.example/b", k1);
  const std::string text = "hello\n";
  const std::string byK1 = SignNote(text, kName, k1).value();
  const std::string byK2 = lastLine(SignNote(text, "witness.example/w", k2).value());
  // The same name as v1 but k3's key ID, so VerifyNote skips this line rather than failing on it.
  const std::string byK3AsK1 = lastLine(SignNote(text, kName, k3).value());  // same name, other key ID
  std::string badK2 = byK2;
  // Changes one base64 character near the end of the line, inside the signature bytes and away
  // from the key ID at the start, so the line still parses and names v2 but no longer verifies.
  badK2[badK2.size() - 6] = badK2[badK2.size() - 6] == 'A' ? 'B' : 'A';
  // The first 4 bytes are overwritten below with v2's key ID, big-endian. The 3 remaining bytes
  // let the line parse, but it fails the signature length check once v2 is trusted.
  std::vector<std::uint8_t> shortSig = {0, 0, 0, 0, 1, 2, 3};
  const std::uint32_t id2 = v2.KeyId;
  for (int i = 0; i < 4; ++i) shortSig[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id2 >> (24 - 8 * i));
  struct Case {
    std::string_view name;
    std::string note;
    std::vector<NoteVerifier> trusted;
    std::string want;  // the verifier's name+id, or the error
  };
  // Signatures are matched in note order, so "co-signer trusted too" returns v1 although v2 comes
  // first in trusted. "Signed under another name" fails because a different name gives a different
  // key ID even for the same key.
  const Case cases[] = {
      {"trusted key", byK1, {v1}, signer(v1)},
      {"unknown co-signature ignored", byK1 + byK2, {v1}, signer(v1)},
      {"co-signer trusted too", byK1 + byK2, {v2, v1}, signer(v1)},
      {"only the co-signer trusted", byK1 + byK2, {v2}, signer(v2)},
      {"same name, other key ID ignored", byK1 + byK3AsK1, {v1}, signer(v1)},
      {"bad signature by a trusted co-signer", byK1 + badK2, {v1, v2}, "invalid signature by " + signer(v2)},
      {"bad untrusted co-signature ignored", byK1 + badK2, {v1}, signer(v1)},
      {"short signature by a trusted key", byK1 + signatureLine("witness.example/w", shortSig), {v1, v2},
       "invalid signature by " + signer(v2)},
      {"signed under another name", byK1, {v1Elsewhere},
       "unverifiable: no signature by a trusted key (" + signer(v1Elsewhere) + ")"},
      {"no trusted signer", byK1, {v2}, "unverifiable: no signature by a trusted key (" + signer(v2) + ")"},
      {"text altered", "hellO\n\n" + lastLine(byK1), {v1}, "invalid signature by " + signer(v1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto note = ParseNote(c.note);
    ASSERT_TRUE(note) << note.error().message();
    auto verified = VerifyNote(*note, c.trusted);
    // A successful verifier and an error are both reduced to one string, so one want field covers
    // both outcomes.
    EXPECT_EQ(verified ? signer(*verified) : verified.error().message(), c.want);
  }
}

// The exit status of program run with args (output to outPath), or none when it could not
// be started at all.
std::optional<int> runProgram(const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to outPath, which is created or truncated and readable only by its owner.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after the open above, so standard error is a duplicate of the file and both streams land
  // in it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawnp searches PATH for argv[0]; a nonzero result means the program could not be
  // started, which the caller sees as nullopt rather than as a failed run.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // A failed wait or a death by signal gives -1, which the caller reads as a failed run, not as a
  // missing program.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A note we sign checks with stock OpenSSL, given the key as SPKI DER, the text and the
// signature bytes; a changed text does not.
TEST(Note, OurSignatureVerifiesWithStockOpenSSL) {
  const crypto::PrivateKey key = keyFromSeed(7);
  const std::string text = "log.example/a\n12\n47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\n";
  const Note note = ParseNote(SignNote(text, kName, key).value()).value();
  std::string dirName = ::testing::TempDir() + "tarvel-note-XXXXXX";
  ASSERT_NE(::mkdtemp(dirName.data()), nullptr);
  const std::filesystem::path dir = dirName;
  // This fixed DER prefix, followed by the 32 raw public key bytes, forms the SPKI DER key named
  // in the comment above.
  std::vector<std::uint8_t> der = crypto::HexDecode("302a300506032b6570032100").value();
  const crypto::PublicKey pub = key.publicKey();
  der.insert(der.end(), pub.begin(), pub.end());
  writeFile(dir / "key.der", der);
  // Only the 64 signature bytes, without the key ID, because the tool checks a bare signature.
  writeFile(dir / "sig", note.Signatures.at(0).Bytes);
  const std::string altered = "log.example/a\n13\n47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\n";
  struct Case {
    std::string_view text;
    bool verifies;
  };
  // Both cases use the same signature file; only the text changes.
  for (const Case& c : {Case{text, true}, Case{altered, false}}) {
    writeFile(dir / "text", std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
    const std::string out = (dir / "out").string();
    // -rawin gives the tool the file as the message itself rather than as a digest, since Ed25519
    // signs the message directly.
    auto status = runProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", (dir / "key.der").string(),
                              "-rawin", "-in", (dir / "text").string(), "-sigfile", (dir / "sig").string()},
                             out);
    // The directory is removed first because GTEST_SKIP returns from the test.
    if (!status) {
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "openssl is not installed";
    }
    const std::string said = io::ReadWholeFile(out).value();
    // The exit status and the printed verdict must both agree with the expected outcome.
    EXPECT_EQ(*status == 0, c.verifies) << said;
    EXPECT_EQ(said.find("Signature Verified Successfully") != std::string::npos, c.verifies) << said;
  }
  // Removes the temporary directory that mkdtemp made.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvel::audit
