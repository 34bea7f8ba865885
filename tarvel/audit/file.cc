#include "tarvel/audit/file.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tarvel/crypto/hex.h"

namespace tarvel::audit {
namespace {

constexpr std::int64_t kTailChunk = 4096;

std::span<std::uint8_t> bytesOf(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// The chain state after the file's last entry: genesis for a file holding no line. A last
// entry without a hash links the next one to genesis; the verifier reports that break.
[[nodiscard]] Result<ChainState> stateAtEnd(io::File& file, std::int64_t size) {
  auto line = lastLine(file, size);
  if (!line) return Fail(line.error());
  if (!*line) return ChainState{};
  auto entry = ParseEntry(**line);
  if (!entry) return Fail(entry.error());
  ChainState state{.seq = entry->Seq + 1, .prev = kGenesis};
  if (!entry->Hash.empty()) {
    auto hash = decodeHash(entry->Hash);
    if (!hash) return Fail(hash.error());
    state.prev = *hash;
  }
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

Result<std::optional<std::string>> lastLine(io::File& file, std::int64_t size) {
  if (size <= 0) return std::nullopt;
  std::int64_t lineEnd = size;
  std::int64_t lineStart = 0;
  bool inTrailingEnds = true;  // only line feeds and carriage returns seen so far
  bool startFound = false;
  std::array<std::uint8_t, kTailChunk> chunk{};
  for (std::int64_t chunkEnd = size; chunkEnd > 0 && !startFound;) {
    const std::int64_t chunkStart = std::max<std::int64_t>(0, chunkEnd - kTailChunk);
    auto n = file.ReadAt(std::span(chunk).first(static_cast<std::size_t>(chunkEnd - chunkStart)), chunkStart);
    if (!n) return Fail(n.error());
    // A short read means the file ended sooner than its size said: examine what is there.
    for (std::size_t i = *n; i-- > 0;) {
      const std::uint8_t byte = chunk[i];
      const std::int64_t offset = chunkStart + static_cast<std::int64_t>(i);
      if (inTrailingEnds) {
        if (byte == '\n' || byte == '\r') {
          lineEnd = offset;
          continue;
        }
        inTrailingEnds = false;
      }
      if (byte == '\n') {
        lineStart = offset + 1;
        startFound = true;
        break;
      }
    }
    chunkEnd = chunkStart;
  }
  if (lineEnd <= lineStart) return std::nullopt;
  std::string line(static_cast<std::size_t>(lineEnd - lineStart), '\0');
  auto n = file.ReadAt(bytesOf(line), lineStart);
  if (!n) return Fail(n.error());
  line.resize(*n);
  return line;
}

}  // namespace tarvel::audit
