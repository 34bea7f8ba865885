// Writes the inputs of bench/replay_bench.sh to standard output, deterministically (fixed
// seed), so that runs on different days compare:
//   vesk_loggen json LINES    JSON log lines as a service writes them (~320 bytes each:
//                             mixed levels, RFC 3339 times with 6 to 9 fractional digits,
//                             a source object, 3 to 8 attributes of mixed types with
//                             nested objects and arrays), about 2% plain-text lines
//   vesk_loggen audit BYTES   an unsigned audit log of at least BYTES bytes, chained with
//                             the audit library's own primitives
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/audit/chain.h"
#include "tarvel/crypto/hex.h"

namespace {

using namespace tarvel;

constexpr const char* kLevels[] = {"DEBUG", "INFO", "INFO", "INFO", "INFO", "WARN", "WARN", "ERROR"};
constexpr const char* kMessages[] = {"request served",      "user login",          "cache miss",
                                     "retrying upstream call", "config reloaded",  "slow query",
                                     "permission denied",   "connection reset by peer"};
constexpr const char* kFiles[] = {"/srv/app/http/handler.go", "/srv/app/auth/login.go", "/srv/app/store/db.go",
                                  "/srv/app/cache/lru.go"};
constexpr const char* kFunctions[] = {"app/http.(*Server).serve", "app/auth.Login", "app/store.(*DB).Query",
                                      "app/cache.(*LRU).Get"};
constexpr const char* kPlain[] = {
    "panic: runtime error: invalid memory address or nil pointer dereference",
    "goroutine 17 [running]:",
    "\tapp/store.(*DB).Query(0xc000123400, {0x9a3c80, 0xc0000a4000})",
    "WARNING: connection pool exhausted, waiting for a free connection"};

class Generator {
 public:
  std::uint64_t next(std::uint64_t bound) { return rng_() % bound; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) { return items[next(N)]; }

  std::string time() {
    char text[64];
    const int digits = 6 + static_cast<int>(next(4));
    std::uint64_t fraction = next(1'000'000'000);
    for (int i = digits; i < 9; ++i) fraction /= 10;
    const int n = std::snprintf(text, sizeof text, "2025-03-%02d%c%02d:%02d:%02d.%0*llu", 1 + static_cast<int>(next(28)), 'T',
                                static_cast<int>(next(24)), static_cast<int>(next(60)), static_cast<int>(next(60)),
                                digits, static_cast<unsigned long long>(fraction));
    std::string out(text, static_cast<std::size_t>(n));
    out += next(5) == 0 ? "+02:00" : "Z";
    return out;
  }

  void attribute(std::string& line, int index) {
    switch (index) {
      case 0: line += ",\"request_id\":\"req-" + std::to_string(next(1ULL << 40)) + "-" + std::to_string(next(100000)) + "\""; break;
      case 1: line += ",\"status\":" + std::to_string(200 + next(4) * 100 + next(5)); break;
      case 2: line += ",\"took_ms\":" + std::to_string(next(5000)) + "." + std::to_string(next(1000)); break;
      case 3: line += ",\"user\":{\"id\":" + std::to_string(next(100000)) + ",\"name\":\"user" + std::to_string(next(1000)) + "\",\"roles\":[\"admin\",\"ops\"]}"; break;
      case 4: line += ",\"path\":\"/api/v1/items/" + std::to_string(next(10000)) + "?page=" + std::to_string(next(20)) + "\""; break;
      case 5: line += ",\"cached\":" + std::string(next(2) ? "true" : "false"); break;
      case 6: line += ",\"tags\":[\"blue\",\"green\"," + std::to_string(next(100)) + "]"; break;
      case 7: line += ",\"error\":null,\"peer\":\"10.0." + std::to_string(next(256)) + "." + std::to_string(next(256)) + ":443\""; break;
      default: break;
    }
  }

  std::string jsonLine() {
    if (next(50) == 0) return pick(kPlain);
    const std::uint64_t site = next(4);
    std::string line = "{\"time\":\"" + time() + "\",\"level\":\"" + pick(kLevels) + "\",\"source\":{\"function\":\"" +
                       kFunctions[site] + "\",\"file\":\"" + kFiles[site] + "\",\"line\":" + std::to_string(10 + next(400)) +
                       "},\"msg\":\"" + pick(kMessages) + "\"";
    // 3 to 8 of the attribute kinds, starting at a random one.
    const int count = 3 + static_cast<int>(next(6));
    const int first = static_cast<int>(next(8));
    for (int i = 0; i < count; ++i) attribute(line, (first + i) % 8);
    line += ",\"service\":\"checkout\",\"version\":\"1.4.2\"}";
    return line;
  }

  std::string auditData() {
    return "{\"level\":\"" + std::string(pick(kLevels)) + "\",\"msg\":\"" + pick(kMessages) + "\",\"actor\":\"agent-" +
           std::to_string(next(50)) + "\",\"request.id\":\"req-" + std::to_string(next(1ULL << 40)) +
           "\",\"status\":" + std::to_string(200 + next(300)) + "}";
  }

 private:
  std::mt19937_64 rng_{20250304};
};

int writeJson(std::uint64_t lines) {
  Generator gen;
  std::string block;
  for (std::uint64_t i = 0; i < lines; ++i) {
    block += gen.jsonLine();
    block += '\n';
    if (block.size() > (1 << 20)) std::fwrite(block.data(), 1, std::exchange(block, {}).size(), stdout);
  }
  std::fwrite(block.data(), 1, block.size(), stdout);
  return 0;
}

int writeAudit(std::uint64_t bytes) {
  Generator gen;
  audit::Hash prev = audit::kGenesis;
  std::string block;
  std::uint64_t written = 0;
  for (std::uint64_t seq = 0; written < bytes; ++seq) {
    audit::Entry e;
    e.Seq = seq;
    e.Time = gen.time();
    e.Prev = crypto::HexEncode(prev);
    e.Data = gen.auditData();
    prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    const std::string line = audit::EntryLine(e);
    block += line;
    written += line.size();
    if (block.size() > (1 << 20)) std::fwrite(block.data(), 1, std::exchange(block, {}).size(), stdout);
  }
  std::fwrite(block.data(), 1, block.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode == "json") return writeJson(std::strtoull(argv[2], nullptr, 10));
  if (mode == "audit") return writeAudit(std::strtoull(argv[2], nullptr, 10));
  std::fputs("usage: vesk_loggen json LINES | audit BYTES\n", stderr);
  return 2;
}
