// Verification throughput on a generated log of realistic entries, unsigned and signed,
// next to the raw SHA-256 throughput over the same bytes: the gap between the two is
// what parsing, framing and (for signed logs) Ed25519 cost on top of hashing. Each log is
// also verified against a checkpoint at its full size (the Merkle tree built in the same
// pass) and in the strict form, next to plain verification of the same bytes.
// TARVEL_BENCH_VERIFY_ENTRIES sets the number of entries (default 100000: about 38 MB
// unsigned, 52 MB signed; 2800000 makes an unsigned log of 1 GiB, 2060000 a signed one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/sha256.h"
#include "tarvel/io/reader.h"
#include "tarvel/json/writer.h"

namespace {

using namespace tarvel;

int entryCount() {
  static const int count = [] {
    const char* set = std::getenv("TARVEL_BENCH_VERIFY_ENTRIES");
    return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 100'000;
  }();
  return count;
}

// A data object like the audit handler writes: level, msg and a few attributes.
std::string makeData(std::mt19937& rng, int i) {
  static const char* kLevels[] = {"DEBUG", "INFO", "INFO", "INFO", "WARN", "ERROR"};
  static const char* kMessages[] = {"user login", "config reloaded", "request served", "permission denied",
                                    "disk almost full", "token refreshed"};
  std::string data;
  json::Writer w(data);
  w.BeginObject();
  w.Key("actor").String("agent-" + std::to_string(rng() % 50));
  w.Key("level").String(kLevels[rng() % 6]);
  w.Key("msg").String(kMessages[rng() % 6]);
  w.Key("request.id").String("req-" + std::to_string(rng()) + "-" + std::to_string(i));
  w.Key("request.path").String("/api/v1/items/" + std::to_string(rng() % 10000));
  w.Key("status").Double(200 + static_cast<double>(rng() % 300));
  w.Key("took_ms").Double(static_cast<double>(rng() % 100000) / 100);
  if (i % 3 == 0) w.Key("user").Raw(R"({"id":4711,"roles":["admin","ops"]})");
  w.EndObject();
  return data;
}

std::string makeLog(const std::optional<crypto::PrivateKey>& key) {
  std::mt19937 rng(42);
  std::string log;
  audit::Hash prev = audit::kGenesis;
  for (int i = 0; i < entryCount(); ++i) {
    audit::Entry e;
    e.Seq = static_cast<std::uint64_t>(i);
    e.Time = "2026-12-16T10:" + std::to_string(10 + i % 50) + ":05.123456789Z";
    e.Prev = crypto::HexEncode(prev);
    e.Data = makeData(rng, i);
    prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    if (key) e.Sig = crypto::HexEncode(crypto::Sign(*key, prev));
    log += audit::EntryLine(e);
  }
  return log;
}

const audit::KeyPair& keys() {
  static const audit::KeyPair pair = audit::GenerateKey().value();
  return pair;
}

const std::string& unsignedLog() {
  static const std::string log = makeLog(std::nullopt);
  return log;
}

const std::string& signedLog() {
  static const std::string log = makeLog(keys().privateKey);
  return log;
}

void report(benchmark::State& state, const std::string& log) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entryCount()));
  state.counters["line_bytes"] = static_cast<double>(log.size()) / entryCount();
}

void verify(benchmark::State& state, const std::string& log, const std::optional<crypto::PublicKey>& key) {
  for (auto _ : state) {
    io::StringReader input(log);
    auto result = audit::Verify(input, key);
    if (!result || !result->OK || result->Entries != entryCount()) state.SkipWithError("log did not verify");
    benchmark::DoNotOptimize(result);
  }
  report(state, log);
}

// VerifyLog as options ask; with a checkpoint, one at the log's full size, so that every
// entry goes into the tree and the root is compared at the end.
enum class Against { Nothing, Checkpoint };

void verifyLog(benchmark::State& state, const std::string& log, audit::VerifyOptions options, Against against) {
  if (against == Against::Checkpoint) {
    io::StringReader input(log);
    options.Extends = audit::VerifyLog(input, options, [](audit::Entry&&) {}).value().tree;
  }
  for (auto _ : state) {
    io::StringReader input(log);
    auto result = audit::VerifyLog(input, options, [](audit::Entry&&) {});
    if (!result || !result->report.OK || result->report.Entries != entryCount()) state.SkipWithError("log did not verify");
    benchmark::DoNotOptimize(result);
  }
  report(state, log);
}

audit::VerifyOptions withKey(bool strict) {
  return audit::VerifyOptions{.PublicKeys = {keys().publicKey}, .Strict = strict, .Extends = std::nullopt};
}

void BM_VerifyUnsigned(benchmark::State& state) { verify(state, unsignedLog(), std::nullopt); }
void BM_VerifyUnsignedCheckpoint(benchmark::State& state) {
  verifyLog(state, unsignedLog(), {}, Against::Checkpoint);
}
void BM_VerifyUnsignedStrict(benchmark::State& state) {
  verifyLog(state, unsignedLog(), audit::VerifyOptions{.PublicKeys = {}, .Strict = true, .Extends = std::nullopt},
            Against::Nothing);
}
void BM_VerifySignedWithoutKey(benchmark::State& state) { verify(state, signedLog(), std::nullopt); }
void BM_VerifySignedWithKey(benchmark::State& state) { verify(state, signedLog(), keys().publicKey); }
void BM_VerifySignedWithKeyCheckpoint(benchmark::State& state) {
  verifyLog(state, signedLog(), withKey(false), Against::Checkpoint);
}
void BM_VerifySignedWithKeyStrictCheckpoint(benchmark::State& state) {
  verifyLog(state, signedLog(), withKey(true), Against::Checkpoint);
}

// SHA-256 over the same bytes, once as one stream and once per line (as verification
// hashes: one digest per entry).
void BM_Sha256WholeLog(benchmark::State& state) {
  const std::string& log = unsignedLog();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sha256Of(log));
  report(state, log);
}

void BM_Sha256PerLine(benchmark::State& state) {
  const std::string& log = unsignedLog();
  crypto::Sha256 sha;
  for (auto _ : state) {
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find('\n', start);
      sha.Update(std::string_view(log).substr(start, end - start));
      benchmark::DoNotOptimize(sha.Finish());
      start = end + 1;
    }
  }
  report(state, log);
}

BENCHMARK(BM_Sha256WholeLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256PerLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyUnsigned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyUnsignedCheckpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyUnsignedStrict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySignedWithoutKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySignedWithKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySignedWithKeyCheckpoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySignedWithKeyStrictCheckpoint)->Unit(benchmark::kMillisecond);

}  // namespace
