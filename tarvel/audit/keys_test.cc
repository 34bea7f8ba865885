/*
 * Tests the key module end to end: a generated pair survives a round trip through PEM, public keys
 * produce an exact PEM text, and keys written by an independent tool are read correctly. It also
 * checks the messages for wrong lengths and malformed files, shows which text and blocks the
 * parsers skip, and tests the bounded reads of key and checkpoint files through both an
 * unrestricted and a confined file system.
 */
#include "tarvel/audit/keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarvel/audit/checkpoint.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {
namespace {

// Most tests care only about the length of the bytes, so the content is a constant fill of 7
// unless a test passes its own value.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 7) { return std::vector<std::uint8_t>(n, fill); }

TEST(Keys, PrivateKeyRoundTripsThroughItsSeed) {
  auto pair = GenerateKey().value();
  auto pem = MarshalPrivateKeyPEM(pair.privateKey.bytes()).value();
  auto block = crypto::PemDecodeFirst(pem);
  ASSERT_TRUE(block);
  // The private key is 64 bytes in memory, yet the decoded block holds 32 bytes, which shows that
  // only the seed is written.
  EXPECT_EQ(block->bytes.size(), 32u);  // only the seed is stored
  EXPECT_TRUE(pem.starts_with("-----BEGIN TARVEL ED25519 PRIVATE KEY-----\n"));

  auto parsed = ParsePrivateKeyPEM(pem).value();
  // The whole 64-byte form is compared, so parsing must also rebuild the public half from the
  // seed.
  EXPECT_TRUE(std::equal(parsed.bytes().begin(), parsed.bytes().end(), pair.privateKey.bytes().begin()));

  auto pub = ParsePublicKeyPEM(MarshalPublicKeyPEM(pair.publicKey).value()).value();
  EXPECT_EQ(pub, pair.publicKey);
  // A second generated key must differ from the first, so the seed cannot be a fixed value.
  EXPECT_NE(GenerateKey().value().publicKey, pair.publicKey);
}

TEST(Keys, WritesTheStandardPemText) {
  std::vector<std::uint8_t> pub(32);
  // Bytes 0 through 31 give a known input, which pins the exact base64 body and the line layout of
  // the output.
  for (std::size_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(MarshalPublicKeyPEM(pub).value(),
            "-----BEGIN TARVEL ED25519 PUBLIC KEY-----\n"
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
            "-----END TARVEL ED25519 PUBLIC KEY-----\n");
}

TEST(Keys, ReadsKeysWrittenElsewhere) {
  // testdata/independent_log.py wrote these (seed 00 01 .. 1f), with a comment line before the block.
  auto key = ParsePrivateKeyPEM(io::ReadWholeFile(TARVEL_TESTDATA_DIR "/independent.key").value()).value();
  auto pub = ParsePublicKeyPEM(io::ReadWholeFile(TARVEL_TESTDATA_DIR "/independent.pub").value()).value();
  // The public key derived from the private file's seed must match the public file, which shows
  // that both files belong to one pair.
  EXPECT_EQ(key.publicKey(), pub);
  EXPECT_EQ(crypto::HexEncode(pub), "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8");
  // hashlib's SHA-256 of those 32 bytes.
  EXPECT_EQ(KeyFingerprint(pub), "sha256:56475aa75463474c0285df5dbf2bcab73da651358839e9b77481b2eab107708c");
}

TEST(Keys, MarshalRejectsWrongLengths) {
  // A bare 32-byte seed is refused, because marshaling expects the full 64-byte private key.
  EXPECT_EQ(MarshalPrivateKeyPEM(bytes(32)).error().message(), "audit: private key is 32 bytes, want 64");
  EXPECT_EQ(MarshalPublicKeyPEM(bytes(64)).error().message(), "audit: public key is 64 bytes, want 32");
}

TEST(Keys, ParseRejectsMalformedFiles) {
  const std::string privPem = crypto::PemEncode(kPrivateKeyLabel, bytes(32));
  const std::string pubPem = crypto::PemEncode(kPublicKeyLabel, bytes(32));
  struct Case {
    std::string name, content, wantPrivate, wantPublic;
  };
  const Case cases[] = {
      {"empty", "", "audit: no PEM block found", "audit: no PEM block found"},
      {"no block", "just text\n", "audit: no PEM block found", "audit: no PEM block found"},
      {"public key file given to the other parser", pubPem,
       R"(audit: unexpected PEM type "TARVEL ED25519 PUBLIC KEY", want "TARVEL ED25519 PRIVATE KEY")", ""},
      {"private key file given to the other parser", privPem, "",
       R"(audit: unexpected PEM type "TARVEL ED25519 PRIVATE KEY", want "TARVEL ED25519 PUBLIC KEY")"},
      {"64-byte seed", crypto::PemEncode(kPrivateKeyLabel, bytes(64)), "audit: private seed is 64 bytes, want 32", ""},
      {"31-byte public key", crypto::PemEncode(kPublicKeyLabel, bytes(31)), "", "audit: public key is 31 bytes, want 32"},
      {"label case matters", crypto::PemEncode("tarvel ed25519 public key", bytes(32)), "",
       R"(audit: unexpected PEM type "tarvel ed25519 public key", want "TARVEL ED25519 PUBLIC KEY")"},
      {"only the first block counts", crypto::PemEncode("OTHER", bytes(32)) + pubPem, "",
       R"(audit: unexpected PEM type "OTHER", want "TARVEL ED25519 PUBLIC KEY")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected message means that parser is not checked for this case.
    if (!c.wantPrivate.empty()) {
      EXPECT_EQ(ParsePrivateKeyPEM(c.content).error().message(), c.wantPrivate);
    }
    if (!c.wantPublic.empty()) {
      EXPECT_EQ(ParsePublicKeyPEM(c.content).error().message(), c.wantPublic);
    }
  }
}

TEST(Keys, SkipsTextBeforeTheBlockAndBrokenBlocks) {
  const std::string pubPem = crypto::PemEncode(kPublicKeyLabel, bytes(32, 9));
  crypto::PublicKey want;
  want.fill(9);
  // A comment line before the block and words after it are ignored.
  EXPECT_EQ(ParsePublicKeyPEM("# my key\n" + pubPem + "trailing words").value(), want);
  const std::string broken =
      "-----BEGIN TARVEL ED25519 PUBLIC KEY-----\n!!!\n-----END TARVEL ED25519 PUBLIC KEY-----\n";
  // A block whose body fails to decode is skipped and the next block is used; a well-formed block
  // with the wrong label, as in the case above, is not skipped.
  EXPECT_EQ(ParsePublicKeyPEM(broken + pubPem).value(), want);
}

TEST(Keys, SmallFilesAreReadOnlyWhenRegularAndSmall) {
  // mkdtemp replaces the XXXXXX with a unique name and creates the directory.
  char pattern[] = "/tmp/tarvel-keys-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string big = dir + "/big", fits = dir + "/fits";
  struct Case {
    std::string_view noun;
    std::size_t limit;
    std::function<Result<std::string>(std::string_view, const io::FileSystem&)> read;
  };
  // Both readers run the same checks, each with its own noun and limit.
  const Case cases[] = {{"key file", kMaxKeyFileBytes, ReadKeyFile}, {"checkpoint file", kMaxCheckpointFileBytes, ReadCheckpointFile}};
  std::filesystem::create_directory(dir + "/keys");
  // This link inside keys points at fits, which lies outside the confined root, so it can test
  // confinement.
  std::filesystem::create_symlink(fits, dir + "/keys/out");
  const io::FileSystem whole, confined = io::FileSystem::Confined(std::vector<std::string>{dir + "/keys"}).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noun);
    // The file one byte over the limit must fail while the file of exactly the limit passes, which
    // pins the boundary.
    ASSERT_TRUE(io::File::CreateTruncate(big, 0600).value().Write(std::string(c.limit + 1, 'x')));
    ASSERT_TRUE(io::File::CreateTruncate(fits, 0600).value().Write(std::string(c.limit, 'x')));
    EXPECT_EQ(c.read(fits, whole).value().size(), c.limit);
    EXPECT_EQ(c.read(big, whole).error().message(), "read " + big + ": " + std::string(c.noun) + " too large (more than 65536 bytes)");
    EXPECT_EQ(c.read(big, whole).error().sysErrno(), EFBIG);
    // /dev/zero is refused at open as not a regular file, before any read could run without end.
    EXPECT_EQ(c.read("/dev/zero", whole).error().message(), "open /dev/zero: not a regular file");
    // The unrestricted file system follows the link; the confined one refuses it because the
    // link's target lies outside dir/keys.
    EXPECT_EQ(c.read(dir + "/keys/out", whole).value().size(), c.limit);
    EXPECT_EQ(c.read(dir + "/keys/out", confined).error().message(), io::OutsideMessage(dir + "/keys/out"));
  }
  // Removes the temporary directory and everything created in it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvel::audit
