// Inputs and a reference rate for bench/verify_bench.sh:
//   verify_probe signed ENTRIES PUBFILE   a signed audit log of ENTRIES entries on standard
//                                         output, its public key PEM in PUBFILE
//   verify_probe rate SECONDS             Ed25519 verifications per second on one core
//                                         (the library vesk uses), over distinct messages
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/crypto/hex.h"

namespace {

using namespace tarvel;

crypto::PrivateKey benchKey() {
  std::array<std::uint8_t, crypto::kSeedSize> seed{};
  seed.fill(7);
  return crypto::PrivateKey::FromSeed(seed);
}

int writeSigned(std::uint64_t entries, const char* pubPath) {
  const crypto::PrivateKey key = benchKey();
  std::ofstream(pubPath) << audit::MarshalPublicKeyPEM(key.publicKey()).value();
  audit::Hash prev = audit::kGenesis;
  for (std::uint64_t i = 0; i < entries; ++i) {
    audit::Entry e{.Seq = i, .Time = "2026-01-01T00:00:00.123456789Z", .Prev = crypto::HexEncode(prev),
                   .Data = "{\"level\":\"INFO\",\"msg\":\"user signed in\",\"user\":\"u" + std::to_string(i % 977) +
                           "\",\"ip\":\"10.0.0." + std::to_string(i % 251) + "\"}",
                   .Hash = {}, .Sig = {}};
    prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    e.Sig = crypto::HexEncode(crypto::Sign(key, prev));
    const std::string line = audit::EntryLine(e);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

int measureRate(double seconds) {
  const crypto::PrivateKey key = benchKey();
  constexpr int kMessages = 1024;
  std::vector<audit::Hash> hashes(kMessages);
  std::vector<crypto::Signature> sigs(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    hashes[i] = crypto::Sha256Of(std::to_string(i));
    sigs[i] = crypto::Sign(key, hashes[i]);
  }
  const crypto::PublicKey pub = key.publicKey();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t done = 0, good = 0;
  double elapsed = 0;
  while (elapsed < seconds) {
    for (int i = 0; i < kMessages; ++i) good += crypto::VerifySignature(pub, hashes[i], sigs[i]) ? 1 : 0;
    done += kMessages;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (good != done) return 1;
  std::printf("%.0f\n", static_cast<double>(done) / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 3 ? argv[1] : "";
  if (mode == "signed" && argc == 4) return writeSigned(std::strtoull(argv[2], nullptr, 10), argv[3]);
  if (mode == "rate" && argc == 3) return measureRate(std::strtod(argv[2], nullptr));
  std::fputs("usage: verify_probe signed ENTRIES PUBFILE | rate SECONDS\n", stderr);
  return 2;
}
