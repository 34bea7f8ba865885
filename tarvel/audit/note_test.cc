#include "tarvel/audit/note.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tarvel/crypto/pem.h"

namespace tarvel::audit {
namespace {

// A published verifier key and a note it signed, checked independently with stock tools.
constexpr std::string_view kVectorKey = "example.com/foo+530d903a+AekyeRrm56hApGFkyQR4ZCbV54Id2LKaANYcrnKv3U2k";
constexpr std::string_view kVectorNote =
    "This is an example message.\n"
    "\n"
    "\xE2\x80\x94 example.com/foo "
    "Uw2QOkn8srV1yJGh2VYRlL1Tnagv1YEq6TfXppzi2ONncAlTgK7Ztg1ERYNZXsYjOBH3mFXmRKuwHjG1Yu72IneyaQM=\n";

TEST(Note, PublishedVectorVerifiesByteForByte) {
  auto verifier = ParseVerifierKey(kVectorKey);
  ASSERT_TRUE(verifier) << verifier.error().message();
  EXPECT_EQ(verifier->Name, "example.com/foo");
  EXPECT_EQ(verifier->KeyId, 0x530d903au);
  EXPECT_EQ(NoteKeyId(verifier->Name, verifier->Key), 0x530d903au);
  EXPECT_EQ(VerifierKeyText(*verifier), kVectorKey);

  auto note = ParseNote(kVectorNote);
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->Text, "This is an example message.\n");
  ASSERT_EQ(note->Signatures.size(), 1u);
  EXPECT_EQ(note->Signatures[0].Name, "example.com/foo");
  EXPECT_EQ(note->Signatures[0].KeyId, 0x530d903au);
  EXPECT_EQ(note->Signatures[0].Bytes.size(), crypto::kSignatureSize);
  auto verified = VerifyNote(*note, std::span(&*verifier, 1));
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->KeyId, 0x530d903au);
}

}  // namespace
}  // namespace tarvel::audit
