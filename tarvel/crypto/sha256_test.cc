#include "tarvel/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarvel/crypto/hex.h"

namespace tarvel::crypto {
namespace {

// 1000 bytes counting 0 to 250 over and over: long enough to span many 64-byte blocks and
// to end in a partial one.
std::string countingBytes() {
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

struct Vector {
  std::string_view name;
  std::string input;
  std::string_view want;
};

// Digests from `openssl dgst -sha256` and Python's hashlib, not from this code.
std::vector<Vector> knownAnswers() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks after padding", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"1000 counting bytes", countingBytes(),
       "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d"},
  };
}

TEST(Sha256, OneShotMatchesKnownAnswers) {
  for (const auto& v : knownAnswers()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(HexEncode(Sha256Of(v.input)), v.want);
    const std::vector<std::uint8_t> bytes(v.input.begin(), v.input.end());
    EXPECT_EQ(HexEncode(Sha256Of(bytes)), v.want);
  }
}

TEST(Sha256, PiecewiseUpdatesMatchKnownAnswers) {
  for (const auto& v : knownAnswers()) {
    for (std::size_t piece : {1, 3, 63, 64, 65, 999}) {
      SCOPED_TRACE(std::string(v.name) + ", pieces of " + std::to_string(piece));
      Sha256 sha;
      for (std::size_t at = 0; at < v.input.size(); at += piece) {
        sha.Update(std::string_view(v.input).substr(at, piece));
      }
      EXPECT_EQ(HexEncode(sha.Finish()), v.want);
    }
  }
}

// A context that is not reset after Finish would carry the first message into the second
// digest, or fail outright on the next Update.
TEST(Sha256, FinishStartsAFreshDigest) {
  const auto answers = knownAnswers();
  Sha256 sha;
  for (int round = 0; round < 3; ++round) {
    for (const auto& v : answers) {
      SCOPED_TRACE(v.name);
      sha.Update(v.input);
      EXPECT_EQ(HexEncode(sha.Finish()), v.want);
    }
  }
  EXPECT_EQ(HexEncode(sha.Finish()), answers[0].want);
}

TEST(Sha256, InterleavedDigestsDoNotShareState) {
  Sha256 first;
  Sha256 second;
  first.Update("a");
  second.Update("xyz");
  first.Update("bc");
  EXPECT_EQ(HexEncode(first.Finish()), knownAnswers()[1].want);
  EXPECT_EQ(second.Finish(), Sha256Of("xyz"));
}

TEST(Sha256, OneShotIsSafeFromManyThreads) {
  const auto answers = knownAnswers();
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&answers, &count = mismatches[t]] {
      for (int i = 0; i < 200; ++i) {
        for (const auto& v : answers) count += HexEncode(Sha256Of(v.input)) != v.want;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarvel::crypto
