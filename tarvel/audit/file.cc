#include "tarvel/audit/file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "tarvel/crypto/hex.h"
#include "tarvel/json/reader.h"

namespace tarvel::audit {
namespace {

constexpr std::int64_t kTailChunk = 4096;
constexpr std::int64_t kMaxLine = static_cast<std::int64_t>(kMaxEntryLineBytes);

constexpr std::string_view kNotAnEntry = "its last line is not an audit entry (";
constexpr std::string_view kTorn = "torn: ";

// The keys without which a line cannot be the entry a chain continues from.
constexpr std::string_view kResumeKeys[] = {"seq", "time", "prev", "hash"};

std::span<std::uint8_t> bytesOf(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

Error notAnEntry(std::string_view reason) {
  return Error(std::string(kNotAnEntry) + std::string(reason) + ")");
}

[[nodiscard]] Result<std::string> readSpan(io::File& file, const LineSpan& span) {
  std::string line(static_cast<std::size_t>(span.end - span.start), '\0');
  auto n = file.ReadAt(bytesOf(line), span.start);
  if (!n) return Fail(n.error());
  line.resize(*n);
  return line;
}

// The first of kResumeKeys that the line lacks (null counts as lacking), or none.
std::optional<std::string_view> missingKey(std::string_view line) {
  std::array<bool, std::size(kResumeKeys)> present{};
  // The line has been read as an entry already, so this walk cannot fail.
  (void)json::DecodeObject(line, kResumeKeys, [&present](std::size_t field, json::RawValue value) -> Status {
    present[field] = value.type != json::Type::Null;
    return {};
  });
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) return kResumeKeys[i];
  }
  return std::nullopt;
}

// The chain state after a complete last entry; the error is the reason it is not one.
[[nodiscard]] Result<ChainState> stateAfter(std::string_view line) {
  auto entry = ParseEntry(line);
  if (!entry) return Fail(entry.error());
  if (auto key = missingKey(line)) return Fail("no \"" + std::string(*key) + "\"");
  if (auto prev = decodeHash(entry->Prev); !prev) return Fail("bad \"prev\": " + prev.error().message());
  auto hash = decodeHash(entry->Hash);
  if (!hash) return Fail("bad \"hash\": " + hash.error().message());
  if (entry->Seq == std::numeric_limits<std::uint64_t>::max()) return Fail("no sequence number is left after it");
  return ChainState{.seq = entry->Seq + 1, .prev = *hash};
}

std::string tornReason(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::string(kTorn) + "it holds NUL bytes";
  return std::string(kTorn) + "no line feed ends it and it is not whole JSON";
}

// The chain state after the file's last entry: genesis for a file holding no line. A
// last line that is not a complete entry is refused, so a file that is not an audit log
// (or a log a crash tore) is never appended to.
[[nodiscard]] Result<ChainState> stateAtEnd(io::File& file, std::int64_t size) {
  auto span = findLastLine(file, size, kMaxLine);
  if (!span) return Fail(span.error());
  const std::string limit = std::to_string(kMaxLine) + " bytes";
  if (span->overLong && span->terminated) return Fail(notAnEntry("longer than " + limit));
  if (span->overLong) {
    return Fail(notAnEntry(std::string(kTorn) + "no line feed ends it and it is longer than " + limit));
  }
  if (span->end <= span->start) return ChainState{};
  auto line = readSpan(file, *span);
  if (!line) return Fail(line.error());
  if (!span->terminated && looksTorn(*line)) return Fail(notAnEntry(tornReason(*line)));
  auto state = stateAfter(*line);
  if (!state) return Fail(notAnEntry(state.error().message()));
  return state;
}

// The sink of a log file that other handlers and processes may append to as well. Every
// append runs under an exclusive advisory lock from Begin to End; in between the file
// cannot change, so the tail read in Begin is still the tail the entry lands on.
class FileSink final : public EntrySink, public LogFile {
 public:
  // created: the file did not exist before this open, so its directory entry is new and
  // must reach stable storage too before an entry in it counts as durable.
  FileSink(io::File file, bool created) : file_(std::move(file)), dirUnsynced_(created) {}

  // Reads where the chain stands, under the lock so that no half-written entry is read.
  [[nodiscard]] Result<ChainState> Resume() {
    if (auto locked = lock(); !locked) return Fail(locked.error());
    auto state = resumeLocked();
    End();
    return state;
  }

  Result<std::optional<ChainState>> Begin() override {
    if (auto locked = lock(); !locked) return Fail(locked.error());
    auto size = file_.Size();
    if (!size) return Fail(size.error());
    sizeBefore_ = *size;
    auto lastByte = endsWithoutLineFeed(*size);
    if (!lastByte) return Fail(lastByte.error());
    separate_ = *lastByte;
    if (*size == expectedSize_) return std::nullopt;
    auto state = stateAtEnd(file_, *size);
    if (!state) return Fail(state.error());
    return *state;
  }

  Status Append(std::string_view line) override {
    // A last entry without its line feed (written by another tool, cut by hand) gets one
    // first, in the same write, so the new entry is never fused into it.
    std::string joined;
    if (separate_) {
      joined.reserve(line.size() + 1);
      joined += '\n';
      joined += line;
      line = joined;
    }
    if (auto written = file_.Write(line); !written) {
      // Cut back whatever part of the line reached the file, so the log still ends with
      // a whole entry and stays appendable. Should that fail too, the next Begin finds
      // the broken tail and refuses to append after it.
      (void)file_.Truncate(sizeBefore_);
      return written;
    }
    expectedSize_ = sizeBefore_ + static_cast<std::int64_t>(line.size());
    return {};
  }

  void End() override {
    if (locked_) {
      locked_ = false;
      (void)file_.Unlock();
    }
  }

  Status Sync() override {
    if (auto synced = file_.Sync(); !synced) return synced;
    if (!dirUnsynced_) return {};
    if (auto synced = io::SyncDirectoryOf(file_.name()); !synced) return synced;
    dirUnsynced_ = false;
    return {};
  }

  Status Close() override {
    End();
    return file_.Close();
  }

 private:
  [[nodiscard]] Status lock() {
    if (auto locked = file_.Lock(); !locked) return locked;
    locked_ = true;
    return {};
  }

  [[nodiscard]] Result<ChainState> resumeLocked() {
    auto size = file_.Size();
    if (!size) return Fail(size.error());
    expectedSize_ = *size;
    if (*size == 0) return ChainState{};
    return stateAtEnd(file_, *size);
  }

  [[nodiscard]] Result<bool> endsWithoutLineFeed(std::int64_t size) {
    if (size == 0) return false;
    std::array<std::uint8_t, 1> last{};
    auto n = file_.ReadAt(last, size - 1);
    if (!n) return Fail(n.error());
    return *n == 1 && last[0] != '\n';
  }

  io::File file_;
  std::int64_t expectedSize_ = 0;  // the size after this sink's last write, or at open
  std::int64_t sizeBefore_ = 0;    // the size when the current append began
  bool separate_ = false;          // the current append must start with a line feed
  bool locked_ = false;
  bool dirUnsynced_ = false;       // the file was created and its directory not yet synced
};

}  // namespace

Result<OpenedLog> OpenFile(std::string_view path, const Options& options) {
  // Another process may create the file in between; then that process syncs the directory.
  const bool created = !io::Exists(path);
  auto file = io::File::OpenAppend(path, 0600);
  if (!file) return Fail(file.error());
  auto sink = std::make_shared<FileSink>(std::move(*file), created);
  auto state = sink->Resume();
  if (!state) {
    (void)sink->Close();
    return Fail(state.error());
  }
  Options resumed{.Signer = options.Signer,
                  .Level = options.Level,
                  .Seq = state->seq,
                  .Prev = crypto::HexEncode(state->prev)};
  auto handler = NewHandler(sink, std::move(resumed));
  if (!handler) {
    (void)sink->Close();
    return Fail(handler.error());
  }
  return OpenedLog{.handler = std::move(*handler), .file = std::move(sink)};
}

TailFault TailFaultOf(const Error& error) {
  std::string_view message = error.message();
  if (!message.starts_with(kNotAnEntry)) return TailFault::None;
  message.remove_prefix(kNotAnEntry.size());
  return message.starts_with(kTorn) ? TailFault::Torn : TailFault::NotAnEntry;
}

bool looksTorn(std::string_view line) {
  return line.find('\0') != std::string_view::npos || !json::Validate(line);
}

Result<std::optional<std::string>> lastLine(io::File& file, std::int64_t size) {
  auto span = findLastLine(file, size, std::numeric_limits<std::int64_t>::max());
  if (!span) return Fail(span.error());
  if (span->end <= span->start) return std::nullopt;
  auto line = readSpan(file, *span);
  if (!line) return Fail(line.error());
  return std::optional<std::string>(std::move(*line));
}

Result<LineSpan> findLastLine(io::File& file, std::int64_t size, std::int64_t maxLength) {
  LineSpan span{.start = 0, .end = std::max<std::int64_t>(size, 0), .terminated = false, .overLong = false};
  bool inTrailingEnds = true;  // only line feeds and carriage returns seen so far
  std::array<std::uint8_t, kTailChunk> chunk{};
  for (std::int64_t chunkEnd = span.end; chunkEnd > 0;) {
    const std::int64_t chunkStart = std::max<std::int64_t>(0, chunkEnd - kTailChunk);
    auto n = file.ReadAt(std::span(chunk).first(static_cast<std::size_t>(chunkEnd - chunkStart)), chunkStart);
    if (!n) return Fail(n.error());
    // A short read means the file ended sooner than its size said: examine what is there.
    for (std::size_t i = *n; i-- > 0;) {
      const std::uint8_t byte = chunk[i];
      const std::int64_t offset = chunkStart + static_cast<std::int64_t>(i);
      if (inTrailingEnds && (byte == '\n' || byte == '\r')) {
        span.end = offset;
        span.terminated = span.terminated || byte == '\n';
        continue;
      }
      inTrailingEnds = false;
      if (byte == '\n') {
        span.start = offset + 1;
        return span;
      }
      span.overLong = span.end - offset > maxLength;
      if (span.overLong) return span;
    }
    chunkEnd = chunkStart;
  }
  return span;
}

}  // namespace tarvel::audit
