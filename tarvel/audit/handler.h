// The audit handler: a log handler that turns each record into one chained, optionally
// signed audit entry (docs/audit-log-format.md) and appends it as one line.
//
// Handle may be called from many threads, on one handler or on handlers derived from it
// with WithAttrs and WithGroup: they share one chain state (the core), and its mutex is
// held only while the entry is hashed, signed, written and the chain advanced; rendering
// the data object and the time happen before. Handlers made by separate NewHandler calls
// do not see each other's entries; for logs shared with other writers, even in other
// processes, use OpenFile (file.h), whose sink locks the file and follows its real tail.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/io/file_system.h"
#include "tarvel/io/reader.h"
#include "tarvel/json/value.h"
#include "tarvel/log/handler.h"

namespace tarvel::audit {

struct Options {
  std::optional<crypto::PrivateKey> Signer;        // every entry is signed when present
  std::shared_ptr<const log::LevelSource> Level;   // null: every level is enabled
  std::uint64_t Seq = 0;                           // sequence number of the first entry written
  std::string Prev;                                // hex hash of the last entry already in the log; empty: genesis
  // Used by OpenFile only: where the log and the file of what a crash left at its end are
  // opened (the whole file system by default), and how long an append waits for another
  // process's lock on the log before it fails.
  io::FileSystem Files{};
  std::chrono::milliseconds LockWait = io::kDefaultLockWait;
};

// Where the chain stands: the sequence number the next entry gets and the hash it links to.
struct ChainState {
  std::uint64_t seq = 0;
  Hash prev = kGenesis;
};

// Where a handler's lines go. Append is called with the handler's mutex held.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Called under the mutex before an entry is built. A sink shared with other writers
  // locks itself here and returns the chain state to continue from when others moved
  // the chain; none means the handler's own state is current.
  [[nodiscard]] virtual Result<std::optional<ChainState>> Begin() { return std::nullopt; }
  // Writes one whole line (its line feed included) in one piece.
  [[nodiscard]] virtual Status Append(std::string_view line) = 0;
  // Called after Append (or after a failure) under the mutex; releases what Begin took.
  virtual void End() {}
};

// The JSON text a log object gives of itself, checked to be one valid value; written in
// compact form but otherwise as the object wrote it, so its numbers keep their spelling.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// A JSON-safe value: what the data object can hold.
using SafeValue = std::variant<std::string, bool, std::int64_t, std::uint64_t, double, json::Value, RawJson>;

struct kv {
  std::string key;  // complete, group prefix included
  SafeValue val;
};

class Handler final : public log::LogHandler {
 public:
  bool Enabled(log::LogLevel level) const override;
  // Writes one entry; a failed write leaves the chain state where it was, so the next
  // entry reuses the sequence number. An entry whose line would be longer than
  // kMaxEntryLineBytes is refused ("entry too large: ...") before anything is written, and
  // so is a record with an attribute named "msg" or "level" at the top of the data (after
  // group prefixes): the entry's message and level are the record's own, never an
  // attribute's that a reader of the record's fields would not see.
  [[nodiscard]] Status Handle(const log::LogRecord& record) override;
  // Handle, returning the entry as it was written, for a caller that reports what the log
  // now holds rather than what it asked for.
  [[nodiscard]] Result<Entry> Write(const log::LogRecord& record);
  std::shared_ptr<log::LogHandler> WithAttrs(std::span<const log::LogAttr> attrs) const override;
  std::shared_ptr<log::LogHandler> WithGroup(std::string_view name) const override;

  // The open group names joined with "." and followed by one more ".", or empty.
  std::string prefix() const;
  // The compact data object of a record, keys sorted; fails for a NaN or infinite float
  // and for an attribute named "msg" or "level".
  [[nodiscard]] Result<std::string> render(const log::LogRecord& record) const;

  struct Core;
  Handler(std::shared_ptr<Core> core, std::vector<kv> attrs, std::vector<std::string> groups,
          std::shared_ptr<const log::LevelSource> level);

 private:
  std::shared_ptr<Core> core_;
  std::vector<kv> attrs_;
  std::vector<std::string> groups_;
  std::shared_ptr<const log::LevelSource> level_;
};

// A handler writing to sink. Fails only when options.Prev is not a 32-byte hex hash.
[[nodiscard]] Result<std::shared_ptr<Handler>> NewHandler(std::shared_ptr<EntrySink> sink, Options options = {});
// A handler writing to a plain writer, which must outlive it.
[[nodiscard]] Result<std::shared_ptr<Handler>> NewHandler(io::Writer& w, Options options = {});

// Appends the attribute's flattened pairs to list: groups become dotted keys, empty keys
// and empty groups are dropped, lazy values are resolved.
void flatten(std::vector<kv>& list, std::string_view prefix, std::string_view key, const log::LogValue& value);
// The JSON-safe form of a value: durations and times become text, objects without a JSON
// form their display text.
SafeValue safeValue(const log::LogValue& value);

}  // namespace tarvel::audit
