// Inputs and a reference rate for bench/verify_bench.sh:
//   verify_probe signed ENTRIES PUBFILE   a signed audit log of ENTRIES entries on standard
//                                         output, its public key PEM in PUBFILE
//   verify_probe rate SECONDS             Ed25519 verifications per second on one core
//                                         (the library vesk uses), over distinct messages
//   verify_probe hostile SHAPE BYTES      an intact, unsigned log of at least BYTES bytes
//                                         shaped to make a verifier hold much at once:
//     near-limit  every line as long as a line may be (4 MiB less one byte)
//     long        lines of 256 KiB
//     huge-last   lines of 400 bytes, then one as long as a line may be, without a line feed
//     blank       lines of white space as long as a line may be (blank lines, no entries)
//     empty       empty lines only (4096 to a block, each with its check)
//     nested      near-limit lines whose data nests objects as deep as the line allows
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

// Writes chained entries whose lines are lineBytes long (a line feed after each but,
// when asked, the last) until at least bytes are written.
class HostileWriter {
 public:
  void entry(std::size_t lineBytes, bool nested, bool lineFeed = true) {
    audit::Entry e{.Seq = seq_, .Time = "2026-01-01T00:00:00.123Z", .Prev = crypto::HexEncode(prev_), .Data = {},
                   .Hash = std::string(64, '0'), .Sig = {}};
    const std::size_t frame = audit::EntryLine(e).size() - 1 - 4;  // less the line feed and "null"
    e.Data = nested ? nestedData(lineBytes - frame) : messageData(lineBytes - frame);
    prev_ = audit::entryHash(e.Seq, e.Time, e.Data, prev_);
    e.Hash = crypto::HexEncode(prev_);
    std::string line = audit::EntryLine(e);
    if (!lineFeed) line.pop_back();
    std::fwrite(line.data(), 1, line.size(), stdout);
    written_ += line.size();
    ++seq_;
  }
  std::uint64_t written() const { return written_; }

 private:
  // {"level":"INFO","msg":"xxx..."} of exactly size bytes.
  static std::string messageData(std::size_t size) {
    constexpr std::string_view kHead = "{\"level\":\"INFO\",\"msg\":\"";
    std::string data(kHead);
    data.append(size - kHead.size() - 2, 'x');
    return data += "\"}";
  }
  // {"a":{"a":...{"a":"xx"}...}} of exactly size bytes.
  static std::string nestedData(std::size_t size) {
    constexpr std::string_view kOpen = "{\"a\":";
    const std::size_t depth = (size - 2) / (kOpen.size() + 1);
    std::string data;
    data.reserve(size);
    for (std::size_t i = 0; i < depth; ++i) data += kOpen;
    data += '"';
    data.append(size - depth * (kOpen.size() + 1) - 2, 'x');
    data += '"';
    data.append(depth, '}');
    return data;
  }

  audit::Hash prev_ = audit::kGenesis;
  std::uint64_t seq_ = 0;
  std::uint64_t written_ = 0;
};

int writeHostile(std::string_view shape, std::uint64_t bytes) {
  constexpr std::size_t kLongest = audit::kMaxEntryLineBytes;
  HostileWriter writer;
  if (shape == "blank" || shape == "empty") {
    const std::string line = shape == "empty" ? std::string(1 << 20, '\n') : std::string(kLongest, ' ') + "\n";
    for (std::uint64_t n = 0; n < bytes; n += line.size()) std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  const bool nested = shape == "nested";
  std::size_t lineBytes = 0;
  if (shape == "near-limit" || nested) lineBytes = kLongest;
  if (shape == "long") lineBytes = 256 * 1024;
  if (shape == "huge-last") lineBytes = 400;
  if (lineBytes == 0) return 2;
  const std::uint64_t body = shape == "huge-last" && bytes > kLongest ? bytes - kLongest : bytes;
  while (writer.written() < body) writer.entry(lineBytes, nested);
  if (shape == "huge-last") writer.entry(kLongest, false, false);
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
  if (mode == "hostile" && argc == 4 && writeHostile(argv[2], std::strtoull(argv[3], nullptr, 10)) == 0) {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  std::fputs("usage: verify_probe signed ENTRIES PUBFILE | rate SECONDS | hostile SHAPE BYTES\n", stderr);
  return 2;
}
