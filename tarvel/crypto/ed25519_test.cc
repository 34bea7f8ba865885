/*
 * Checks the Ed25519 wrapper against published vectors and then tampers with them. Every
 * single-bit change to message, signature or public key, and each changed message length, must
 * fail to verify, and a signature from one key must fail under another. The helpers turn hex into
 * vectors or fixed arrays, recording a non-fatal failure on bad hex or a wrong length so the test
 * goes on. The last tests check that copied and reassigned keys sign correctly, and that
 * destroying a key zeroes its storage while Wipe touches only its given range.
 */
#include "tarvel/crypto/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/secure_bytes.h"

namespace tarvel::crypto {
namespace {

// On bad hex this returns an empty vector after the failed expectation, so later comparisons fail
// as well instead of the test stopping.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
  auto bytes = HexDecode(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

template <std::size_t N>
std::array<std::uint8_t, N> arrayFromHex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  const auto bytes = fromHex(hex);
  EXPECT_EQ(bytes.size(), N) << hex;
  // Copying at most N bytes means a wrong-length vector is truncated or leaves the tail zero,
  // instead of writing past the array.
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Every field except the name is hex text. An empty message field stands for a zero-length
// message.
struct Vector {
  std::string_view name, seed, publicKey, message, signature;
};

// RFC 8032 section 7.1, tests 1 and 2 (also checked with Python's cryptography package).
constexpr Vector kRfc8032[] = {
    {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Ed25519, KeysAndSignaturesMatchRfc8032) {
  for (const auto& v : kRfc8032) {
    SCOPED_TRACE(v.name);
    const auto seed = arrayFromHex<kSeedSize>(v.seed);
    // The derived key must match the vector's public key, and bytes() must be the seed followed by
    // the public key.
    const PrivateKey key = PrivateKey::FromSeed(seed);
    EXPECT_EQ(HexEncode(key.publicKey()), v.publicKey);
    EXPECT_EQ(HexEncode(key.seed()), v.seed);
    EXPECT_EQ(HexEncode(key.bytes()), std::string(v.seed) + std::string(v.publicKey));
    EXPECT_EQ(HexEncode(Sign(key, fromHex(v.message))), v.signature);
  }
}

TEST(Ed25519, VerifyAcceptsRfc8032Signatures) {
  for (const auto& v : kRfc8032) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(VerifySignature(arrayFromHex<kPublicKeySize>(v.publicKey), fromHex(v.message),
                                arrayFromHex<kSignatureSize>(v.signature)));
  }
}

// Flips each bit of one input in turn; every variant must fail to verify.
TEST(Ed25519, VerifyRejectsAnyFlippedBit) {
  // Test 2 has a one-byte message, which gives 8 message bits to flip against 512 signature bits
  // and 256 key bits.
  const auto& v = kRfc8032[1];
  const auto key = arrayFromHex<kPublicKeySize>(v.publicKey);
  const auto message = fromHex(v.message);
  const auto signature = arrayFromHex<kSignatureSize>(v.signature);
  // Asserted first so that each failure below comes from the edit and not from a bad vector.
  ASSERT_TRUE(VerifySignature(key, message, signature));

  for (std::size_t bit = 0; bit < 8 * message.size(); ++bit) {
    auto edited = message;
    // bit / 8 picks the byte and bit % 8 the bit within it. For example, bit 13 flips 0x20 in byte
    // 1.
    edited[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(VerifySignature(key, edited, signature)) << "message bit " << bit;
  }
  for (std::size_t bit = 0; bit < 8 * signature.size(); ++bit) {
    auto edited = signature;
    edited[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(VerifySignature(key, message, edited)) << "signature bit " << bit;
  }
  for (std::size_t bit = 0; bit < 8 * key.size(); ++bit) {
    auto edited = key;
    edited[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(VerifySignature(edited, message, signature)) << "key bit " << bit;
  }
}

TEST(Ed25519, VerifyRejectsChangedMessageLength) {
  const auto& v = kRfc8032[1];
  const auto key = arrayFromHex<kPublicKeySize>(v.publicKey);
  const auto signature = arrayFromHex<kSignatureSize>(v.signature);
  // The signed byte is still there, but with nothing around it, or with a zero before or after, so
  // only the length or position differs.
  const std::vector<std::vector<std::uint8_t>> messages = {{}, {0x72, 0x00}, {0x00, 0x72}};
  for (const auto& message : messages) {
    EXPECT_FALSE(VerifySignature(key, message, signature)) << HexEncode(message);
  }
}

TEST(Ed25519, SignatureOfOneKeyFailsUnderAnother) {
  const PrivateKey first = PrivateKey::FromSeed(arrayFromHex<kSeedSize>(kRfc8032[0].seed));
  const PrivateKey second = PrivateKey::FromSeed(arrayFromHex<kSeedSize>(kRfc8032[1].seed));
  const std::vector<std::uint8_t> message = {1, 2, 3};
  EXPECT_TRUE(VerifySignature(first.publicKey(), message, Sign(first, message)));
  // The signature is made with the first key and checked against the second key's public half.
  EXPECT_FALSE(VerifySignature(second.publicKey(), message, Sign(first, message)));
}

TEST(Ed25519, CopiedKeySignsTheSame) {
  const PrivateKey original = PrivateKey::FromSeed(arrayFromHex<kSeedSize>(kRfc8032[1].seed));
  PrivateKey copy = original;
  EXPECT_TRUE(std::ranges::equal(copy.bytes(), original.bytes()));
  // Assigning over an existing copy must replace all 64 bytes. The reassigned key must then
  // reproduce test 1's signature of the empty message.
  copy = PrivateKey::FromSeed(arrayFromHex<kSeedSize>(kRfc8032[0].seed));
  EXPECT_EQ(HexEncode(Sign(copy, std::vector<std::uint8_t>{})), kRfc8032[0].signature);
}

// The key is built in storage of our own so that its bytes can be inspected after the
// destructor ran; a destructor that forgot to wipe leaves the seed there.
TEST(SecretMemory, DestroyedPrivateKeyLeavesNoKeyBytes) {
  // Placement new builds the copy in raw aligned storage. The explicit destructor call ends its
  // life without freeing the bytes, so they can still be read.
  alignas(PrivateKey) unsigned char storage[sizeof(PrivateKey)];
  const PrivateKey source = PrivateKey::FromSeed(arrayFromHex<kSeedSize>(kRfc8032[0].seed));
  auto* key = new (storage) PrivateKey(source);
  ASSERT_TRUE(std::ranges::equal(key->bytes(), source.bytes()));
  key->~PrivateKey();
  // All sizeof(PrivateKey) bytes must read zero after destruction.
  EXPECT_TRUE(std::ranges::all_of(storage, [](unsigned char b) { return b == 0; }));
}

TEST(SecretMemory, WipeZeroesExactlyTheGivenRange) {
  std::array<std::uint8_t, 8> bytes;
  bytes.fill(0xa5);
  // The buffer is filled with 0xa5 so zeroed bytes stand out. Wiping 4 bytes from offset 2 must
  // leave two untouched bytes at each end.
  Wipe(bytes.data() + 2, 4);
  EXPECT_EQ(HexEncode(bytes), "a5a500000000a5a5");
  // A null pointer with zero length must be accepted without crashing.
  Wipe(nullptr, 0);
}

}  // namespace
}  // namespace tarvel::crypto
