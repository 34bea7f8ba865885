#include "tarvel/audit/handler.h"

#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "tarvel/crypto/hex.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"
#include "tarvel/log/level.h"
#include "tarvel/log/time.h"

namespace tarvel::audit {

struct Handler::Core {
  std::mutex mu;
  ChainState state;  // guarded by mu
  std::optional<crypto::PrivateKey> signer;
  std::shared_ptr<EntrySink> sink;

  // Hashes, signs and writes one entry and returns it; called with mu held.
  [[nodiscard]] Result<Entry> append(std::string_view time, std::string_view data);
};

namespace {

// A sink over a plain writer: nobody else writes there, so it never moves the chain.
class WriterSink final : public EntrySink {
 public:
  explicit WriterSink(io::Writer& w) : w_(w) {}
  Status Append(std::string_view line) override { return w_.Write(line); }

 private:
  io::Writer& w_;
};

// Releases what EntrySink::Begin took on every way out of an append, failures included.
class SinkSession {
 public:
  explicit SinkSession(EntrySink& sink) : sink_(sink) {}
  SinkSession(const SinkSession&) = delete;
  SinkSession& operator=(const SinkSession&) = delete;
  ~SinkSession() { sink_.End(); }

 private:
  EntrySink& sink_;
};

void writeSafe(json::Writer& w, const SafeValue& value) {
  struct Visitor {
    json::Writer& w;
    void operator()(const std::string& s) const { w.String(s); }
    void operator()(bool b) const { w.Bool(b); }
    void operator()(std::int64_t i) const { w.Int(i); }
    void operator()(std::uint64_t u) const { w.Uint(u); }
    void operator()(double d) const { w.Double(d); }
    void operator()(const json::Value& v) const { w.Value(v); }
    void operator()(const RawJson& raw) const { w.Raw(raw.text); }
  };
  std::visit(Visitor{w}, value);
}

// Kind any: a JSON value stays one when the writer can write it; an object keeps the JSON
// form it gives of itself when that is valid JSON. Everything else falls back to text, so
// an odd value never makes a record unloggable.
SafeValue safeAny(const log::LogValue& value) {
  if (const json::Value* json = value.AsJson()) {
    std::string trial;
    if (json::AppendValue(trial, *json)) return *json;
    return value.DisplayText();
  }
  if (const log::LogObject* object = value.AsObject()) {
    std::string text;
    if (object->AppendJson(text)) {
      if (auto valid = json::Validate(text)) return RawJson{std::string(valid->text)};
    }
    return object->Text();
  }
  return value.DisplayText();
}

// The record's own members of the data object. An attribute of the same name would take
// their place, so that the entry would say what the record does not.
struct RecordKey {
  std::string_view key, meaning;
};
constexpr RecordKey kRecordKeys[] = {{"level", "level"}, {"msg", "message"}};

Status refuseRecordKeys(std::span<const kv> pairs) {
  for (const kv& pair : pairs) {
    for (const RecordKey& own : kRecordKeys) {
      if (pair.key == own.key) {
        return Fail("attribute \"" + std::string(own.key) + "\" would take the place of the record's " +
                    std::string(own.meaning));
      }
    }
  }
  return {};
}

Error entryTooLarge(std::size_t lineBytes) {
  return Error("entry too large: its line would take " + std::to_string(lineBytes) + " bytes, over the limit of " +
               std::to_string(kMaxEntryLineBytes) + " bytes per log line");
}

}  // namespace

Result<Entry> Handler::Core::append(std::string_view time, std::string_view data) {
  auto begun = sink->Begin();
  SinkSession session(*sink);
  if (!begun) return Fail(begun.error());
  // Another writer moved the chain: continue from the file's real last entry.
  if (*begun) state = **begun;

  const Hash hash = entryHash(state.seq, time, data, state.prev);
  Entry entry{.Seq = state.seq,
              .Time = std::string(time),
              .Prev = crypto::HexEncode(state.prev),
              .Data = std::string(data),
              .Hash = crypto::HexEncode(hash),
              .Sig = {}};
  if (signer) entry.Sig = crypto::HexEncode(crypto::Sign(*signer, hash));
  const std::string line = EntryLine(entry);
  // A line the verifier would refuse to read must never reach the log: it would make the
  // whole log unreadable from then on.
  if (line.size() - 1 > kMaxEntryLineBytes) return Fail(entryTooLarge(line.size() - 1));
  if (auto written = sink->Append(line); !written) return Fail(written.error());
  state = ChainState{.seq = state.seq + 1, .prev = hash};
  return entry;
}

Handler::Handler(std::shared_ptr<Core> core, std::vector<kv> attrs, std::vector<std::string> groups,
                 std::shared_ptr<const log::LevelSource> level)
    : core_(std::move(core)), attrs_(std::move(attrs)), groups_(std::move(groups)), level_(std::move(level)) {}

bool Handler::Enabled(log::LogLevel level) const {
  if (!level_) return true;
  return static_cast<int>(level) >= static_cast<int>(level_->Level());
}

Status Handler::Handle(const log::LogRecord& record) {
  auto written = Write(record);
  if (!written) return Fail(written.error());
  return {};
}

Result<Entry> Handler::Write(const log::LogRecord& record) {
  // Rendering and time formatting stay outside the lock, which then covers only the
  // chain step and the one write.
  auto data = render(record);
  if (!data) return Fail(data.error());
  const std::string time = record.time.IsZero() ? std::string() : log::Rfc3339Utc(record.time);
  std::lock_guard lock(core_->mu);
  return core_->append(time, *data);
}

std::shared_ptr<log::LogHandler> Handler::WithAttrs(std::span<const log::LogAttr> attrs) const {
  std::vector<kv> bound = attrs_;
  const std::string groupPrefix = prefix();
  for (const log::LogAttr& attr : attrs) flatten(bound, groupPrefix, attr.key, attr.value);
  return std::make_shared<Handler>(core_, std::move(bound), groups_, level_);
}

std::shared_ptr<log::LogHandler> Handler::WithGroup(std::string_view name) const {
  // An empty name would yield keys with an empty path segment (".x"); it is ignored.
  if (name.empty()) return std::make_shared<Handler>(*this);
  std::vector<std::string> groups = groups_;
  groups.emplace_back(name);
  return std::make_shared<Handler>(core_, attrs_, std::move(groups), level_);
}

std::string Handler::prefix() const {
  std::string out;
  for (const std::string& group : groups_) {
    out += group;
    out += '.';
  }
  return out;
}

Result<std::string> Handler::render(const log::LogRecord& record) const {
  std::vector<kv> recordPairs;
  const std::string groupPrefix = prefix();
  for (const log::LogAttr& attr : record.attrs) flatten(recordPairs, groupPrefix, attr.key, attr.value);
  if (auto refused = refuseRecordKeys(attrs_); !refused) return Fail(refused.error());
  if (auto refused = refuseRecordKeys(recordPairs); !refused) return Fail(refused.error());

  // A record attribute wins over a bound one of the same key. The map also gives the
  // byte order of the keys.
  const SafeValue level = log::LevelText(record.level);
  const SafeValue message = record.message;
  std::map<std::string_view, const SafeValue*> members;
  members["level"] = &level;
  members["msg"] = &message;
  for (const kv& pair : attrs_) members[pair.key] = &pair.val;
  for (const kv& pair : recordPairs) members[pair.key] = &pair.val;

  std::string out;
  json::Writer w(out);
  w.BeginObject();
  for (const auto& [key, value] : members) {
    w.Key(key);
    writeSafe(w, *value);
  }
  w.EndObject();
  if (auto status = w.status(); !status) return Fail(status.error());
  return out;
}

Result<std::shared_ptr<Handler>> NewHandler(std::shared_ptr<EntrySink> sink, Options options) {
  Hash prev = kGenesis;
  if (!options.Prev.empty()) {
    auto decoded = decodeHash(options.Prev);
    if (!decoded) return Fail(decoded.error());
    prev = *decoded;
  }
  auto core = std::make_shared<Handler::Core>();
  core->state = ChainState{.seq = options.Seq, .prev = prev};
  core->signer = std::move(options.Signer);
  core->sink = std::move(sink);
  return std::make_shared<Handler>(std::move(core), std::vector<kv>{}, std::vector<std::string>{},
                                   std::move(options.Level));
}

Result<std::shared_ptr<Handler>> NewHandler(io::Writer& w, Options options) {
  return NewHandler(std::make_shared<WriterSink>(w), std::move(options));
}

void flatten(std::vector<kv>& list, std::string_view prefix, std::string_view key, const log::LogValue& value) {
  const log::LogValue resolved = value.Resolve();
  if (resolved.kind() == log::LogKind::Group) {
    const std::vector<log::LogAttr>& members = resolved.AsGroup();
    if (members.empty()) return;
    // A group without a key is inline: its members stay at the current level.
    std::string memberPrefix(prefix);
    if (!key.empty()) {
      memberPrefix += key;
      memberPrefix += '.';
    }
    for (const log::LogAttr& member : members) flatten(list, memberPrefix, member.key, member.value);
    return;
  }
  if (key.empty()) return;
  std::string fullKey(prefix);
  fullKey += key;
  list.push_back(kv{std::move(fullKey), safeValue(resolved)});
}

SafeValue safeValue(const log::LogValue& value) {
  const log::LogValue resolved = value.Resolve();
  switch (resolved.kind()) {
    case log::LogKind::String: return resolved.AsString();
    case log::LogKind::Int64: return resolved.AsInt64();
    case log::LogKind::Uint64: return resolved.AsUint64();
    // Not tested here: a NaN or infinity must fail the record, not be quietly altered.
    case log::LogKind::Float64: return resolved.AsFloat64();
    case log::LogKind::Bool: return resolved.AsBool();
    case log::LogKind::Duration: return log::DurationText(resolved.AsDurationNanos());
    case log::LogKind::Time: return log::Rfc3339Utc(resolved.AsTime());
    case log::LogKind::Any: return safeAny(resolved);
    case log::LogKind::Group:
    case log::LogKind::Lazy: break;
  }
  // Groups reach here only when called directly rather than through flatten.
  return resolved.DisplayText();
}

}  // namespace tarvel::audit
