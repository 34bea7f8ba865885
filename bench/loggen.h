// Deterministic benchmark inputs (fixed seed), shared by vesk_loggen and mcp_bench so
// that runs on different days, and the two benchmarks, read the same kind of lines:
//   JSON log lines as a service writes them (~370 bytes each: mixed levels, RFC 3339
//   times with 6 to 9 fractional digits, a source object, 3 to 8 attributes of mixed
//   types with nested objects and arrays), about 2% plain-text lines;
//   an unsigned audit log, chained with the audit library's own primitives, whose lines
//   look like the audit handler's (UTC times, data keys in byte order);
//   lines of about 0.9 MB holding one nested value, either nested as deep as a line may
//   be, or the same members side by side in one list, or one level deeper than allowed.
// Output goes to a sink in blocks of about 1 MiB, so a log of any size costs one block
// of memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "tarvel/audit/chain.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/log/time.h"

namespace tarvel::bench {

class LogGenerator {
 public:
  std::uint64_t next(std::uint64_t bound) { return rng_() % bound; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[next(N)];
  }

  // A time in March 2025 as a service writes it: local offset or Z, 6 to 9 digits.
  std::string serviceTime() {
    char text[64];
    const int digits = 6 + static_cast<int>(next(4));
    std::uint64_t fraction = next(1'000'000'000);
    for (int i = digits; i < 9; ++i) fraction /= 10;
    const int n = std::snprintf(text, sizeof text, "2025-03-%02dT%02d:%02d:%02d.%0*llu", 1 + static_cast<int>(next(28)),
                                static_cast<int>(next(24)), static_cast<int>(next(60)), static_cast<int>(next(60)),
                                digits, static_cast<unsigned long long>(fraction));
    std::string out(text, static_cast<std::size_t>(n));
    out += next(5) == 0 ? "+02:00" : "Z";
    return out;
  }

  // A time in March 2025 as the audit handler writes it: UTC, trailing zeros dropped.
  std::string auditTime() {
    constexpr std::int64_t kMarch2025 = 1'740'787'200;
    const auto seconds = kMarch2025 + static_cast<std::int64_t>(next(28 * 86'400));
    return log::Rfc3339Utc(log::Time::FromUnix(seconds, static_cast<std::int32_t>(next(1'000'000'000))));
  }

  std::string jsonLine() {
    if (next(50) == 0) return pick(kPlain);
    const std::uint64_t site = next(4);
    std::string line = "{\"time\":\"" + serviceTime() + "\",\"level\":\"" + pick(kLevels) +
                       "\",\"source\":{\"function\":\"" + kFunctions[site] + "\",\"file\":\"" + kFiles[site] +
                       "\",\"line\":" + std::to_string(10 + next(400)) + "},\"msg\":\"" + pick(kMessages) + "\"";
    // 3 to 8 of the attribute kinds, starting at a random one.
    const int count = 3 + static_cast<int>(next(6));
    const int first = static_cast<int>(next(8));
    for (int i = 0; i < count; ++i) attribute(line, (first + i) % 8);
    line += ",\"service\":\"checkout\",\"version\":\"1.4.2\"}";
    return line;
  }

  // The data object of an audit entry: keys in byte order, as the handler sorts them.
  std::string auditData() {
    std::string data = "{\"actor\":\"agent-" + std::to_string(next(50)) + "\",\"level\":\"" + pick(kLevels) +
                       "\",\"msg\":\"" + pick(kMessages) + "\",\"request.id\":\"req-" +
                       std::to_string(next(1ULL << 40)) + "\",\"status\":" + std::to_string(200 + next(300)) + "}";
    return data;
  }

 private:
  static constexpr const char* kLevels[] = {"DEBUG", "INFO", "INFO", "INFO", "INFO", "WARN", "WARN", "ERROR"};
  static constexpr const char* kMessages[] = {"request served",    "user login",       "cache miss",
                                              "retrying upstream call", "config reloaded", "slow query",
                                              "permission denied", "connection reset by peer"};
  static constexpr const char* kFiles[] = {"/srv/app/http/handler.go", "/srv/app/auth/login.go",
                                           "/srv/app/store/db.go", "/srv/app/cache/lru.go"};
  static constexpr const char* kFunctions[] = {"app/http.(*Server).serve", "app/auth.Login",
                                               "app/store.(*DB).Query", "app/cache.(*LRU).Get"};
  static constexpr const char* kPlain[] = {
      "panic: runtime error: invalid memory address or nil pointer dereference", "goroutine 17 [running]:",
      "\tapp/store.(*DB).Query(0xc000123400, {0x9a3c80, 0xc0000a4000})",
      "WARNING: connection pool exhausted, waiting for a free connection"};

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

  std::mt19937_64 rng_{20250304};
};

// Gathers lines into blocks of about 1 MiB for sink(std::string_view), so that a sink
// writing to a file makes one system call per block rather than per line.
template <class Sink>
class BlockWriter {
 public:
  explicit BlockWriter(Sink& sink) : sink_(sink) {}
  ~BlockWriter() { flush(); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  void add(std::string_view line) {
    block_ += line;
    if (block_.size() >= kBlockBytes) flush();
  }
  void flush() {
    if (block_.empty()) return;
    sink_(std::string_view(block_));
    block_.clear();
  }

 private:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  Sink& sink_;
  std::string block_;
};

// How the members of a nested benchmark line are arranged.
enum class Nesting {
  Deep,      // each member object holds the next: json::kMaxDepth levels under the attribute
  Flat,      // the same member objects side by side in one list: two levels
  OverDeep,  // one level deeper than a line may be: vesk copies it unchanged
};

// One JSON line whose "payload" attribute holds 999 (1001 for OverDeep) member objects of
// about 900 bytes each ({"id":N,"note":"...","next":...}, the note mixing words, digits,
// escapes and non-ASCII text), arranged as nesting says; Deep and Flat lines differ in
// length by one byte a member (0.2%).
inline std::string NestedLine(Nesting nesting) {
  const int members = nesting == Nesting::OverDeep ? 1001 : 999;
  std::string note;
  for (int i = 0; note.size() < 860; ++i) {
    note += R"(r\u00e9sum\u00e9 \\srv\\app caf)" "\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e " R"(\"quoted\" )";
    note += std::to_string(i * 7919);
    note += ' ';
  }
  std::string line =
      R"({"time":"2025-03-04T10:00:00.123456Z","level":"INFO","msg":"nested payload","payload":)";
  if (nesting == Nesting::Flat) line += '[';
  for (int id = 1; id <= members; ++id) {
    line += R"({"id":)" + std::to_string(id) + R"(,"note":")" + note + '"';
    if (nesting == Nesting::Flat) {
      line += id < members ? R"(,"next":0},)" : "}";
    } else if (id < members) {
      line += R"(,"next":)";
    }
  }
  if (nesting == Nesting::Flat) {
    line += ']';
  } else {
    line.append(static_cast<std::size_t>(members), '}');
  }
  return line + '}';
}

template <class Sink>
void GenerateNestedLog(Nesting nesting, std::uint64_t lines, Sink&& sink) {
  const std::string line = NestedLine(nesting) + '\n';
  for (std::uint64_t i = 0; i < lines; ++i) sink(std::string_view(line));
}

template <class Sink>
void GenerateJsonLog(std::uint64_t lines, Sink&& sink) {
  LogGenerator gen;
  BlockWriter writer(sink);
  for (std::uint64_t i = 0; i < lines; ++i) {
    writer.add(gen.jsonLine());
    writer.add("\n");
  }
}

// An unsigned audit log of at least bytes bytes (whole entries); returns the entry count.
template <class Sink>
std::uint64_t GenerateAuditLog(std::uint64_t bytes, Sink&& sink) {
  LogGenerator gen;
  audit::Hash prev = audit::kGenesis;
  BlockWriter writer(sink);
  std::uint64_t written = 0, seq = 0;
  for (; written < bytes; ++seq) {
    audit::Entry e;
    e.Seq = seq;
    e.Time = gen.auditTime();
    e.Prev = crypto::HexEncode(prev);
    e.Data = gen.auditData();
    prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    const std::string line = audit::EntryLine(e);
    writer.add(line);
    written += line.size();
  }
  return seq;
}

}  // namespace tarvel::bench
