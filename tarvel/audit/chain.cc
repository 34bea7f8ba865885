#include "tarvel/audit/chain.h"

#include <array>

#include "tarvel/crypto/hex.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"

namespace tarvel::audit {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::array<std::uint8_t, 8> bigEndian(std::uint64_t v) {
  std::array<std::uint8_t, 8> out;
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
  return out;
}

constexpr std::array<std::string_view, 6> kEntryFields = {"seq", "time", "prev", "data", "hash", "sig"};

}  // namespace

void writeField(crypto::Sha256& sink, std::span<const std::uint8_t> field) {
  sink.Update(bigEndian(field.size()));
  sink.Update(field);
}

Hash entryHash(std::uint64_t seq, std::string_view time, std::string_view data, const Hash& prev) {
  // One digest context per thread: verification hashes millions of short inputs, and
  // creating an OpenSSL context for each would cost more than the hashing itself.
  thread_local crypto::Sha256 sha;
  writeField(sha, bytesOf(kDomainTag));
  writeField(sha, bigEndian(seq));
  writeField(sha, prev);
  writeField(sha, bytesOf(time));
  writeField(sha, bytesOf(data));
  return sha.Finish();
}

Result<Hash> decodeHash(std::string_view hex) {
  Hash hash{};
  auto size = crypto::HexDecodeInto(hex, hash);
  if (!size) return Fail(size.error());
  if (*size != hash.size()) return Fail("hash is not 32 bytes");
  return hash;
}

Result<Entry> ParseEntry(std::string_view line) {
  Entry entry;
  auto setField = [&entry](std::size_t field, json::RawValue value) -> Status {
    switch (field) {
      case 0: {
        auto seq = json::DecodeUint64(value);
        if (!seq) return Fail(seq.error());
        entry.Seq = *seq;
        return {};
      }
      case 3:
        entry.Data.assign(value.text);
        return {};
      default: {
        auto text = json::DecodeString(value);
        if (!text) return Fail(text.error());
        std::string* target[] = {nullptr, &entry.Time, &entry.Prev, nullptr, &entry.Hash, &entry.Sig};
        *target[field] = std::move(*text);
        return {};
      }
    }
  };
  if (auto decoded = json::DecodeObject(line, kEntryFields, setField); !decoded) return Fail(decoded.error());
  return entry;
}

void AppendEntryJson(std::string& out, const Entry& entry) {
  json::Writer w(out);
  w.BeginObject();
  w.Key("seq").Uint(entry.Seq);
  w.Key("time").String(entry.Time);
  w.Key("prev").String(entry.Prev);
  w.Key("data");
  if (entry.Data.empty()) {
    w.Null();
  } else {
    w.Raw(entry.Data);
  }
  w.Key("hash").String(entry.Hash);
  if (!entry.Sig.empty()) w.Key("sig").String(entry.Sig);
  w.EndObject();
}

std::string EntryLine(const Entry& entry) {
  std::string line;
  line.reserve(entry.Data.size() + entry.Time.size() + entry.Sig.size() + 200);
  AppendEntryJson(line, entry);
  line += '\n';
  return line;
}

}  // namespace tarvel::audit
