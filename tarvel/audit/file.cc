#include "tarvel/audit/file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>

#include "tarvel/audit/internal/tail.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/json/reader.h"

namespace tarvel::audit {
namespace {

constexpr std::int64_t kTailChunk = 4096;

// The sink of a log file that other handlers and processes may append to as well. Every
// append runs under an exclusive advisory lock from Begin to End; in between the file
// cannot change, so the tail read in Begin is still the tail the entry lands on, and a
// crash remnant found there is no write in progress: its writer is gone.
class FileSink final : public EntrySink, public LogFile {
 public:
  // created: the file did not exist before this open, so its directory entry is new and
  // must reach stable storage too before an entry in it counts as durable.
  FileSink(io::File file, bool created, const Options& options)
      : file_(std::move(file)), files_(options.Files), lockWait_(options.LockWait), dirUnsynced_(created) {}

  // Reads where the chain stands, under the lock so that no half-written entry is read.
  [[nodiscard]] Result<ChainState> Resume() {
    if (auto locked = lock(); !locked) return Fail(locked.error());
    auto size = file_.Size();
    auto state = size ? stateAtEnd(*size) : Result<ChainState>(Fail(size.error()));
    End();
    return state;
  }

  Result<std::optional<ChainState>> Begin() override {
    if (auto locked = lock(); !locked) return Fail(locked.error());
    auto size = file_.Size();
    if (!size) return Fail(size.error());
    std::optional<ChainState> moved;
    if (*size != expectedSize_) {
      auto state = stateAtEnd(*size);
      if (!state) return Fail(state.error());
      moved = *state;
    }
    sizeBefore_ = expectedSize_;
    auto lastByte = endsWithoutLineFeed(sizeBefore_);
    if (!lastByte) return Fail(lastByte.error());
    separate_ = *lastByte;
    return moved;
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
      // the broken tail and moves it aside.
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
    if (auto synced = files_.SyncDirectoryOf(file_.name()); !synced) return synced;
    dirUnsynced_ = false;
    return {};
  }

  Status Close() override {
    End();
    return file_.Close();
  }

  std::vector<MovedTail> MovedTails() const override { return moved_; }

 private:
  [[nodiscard]] Status lock() {
    if (auto locked = internal::LockForWriting(file_, lockWait_); !locked) return locked;
    locked_ = true;
    return {};
  }

  // The chain state after the file's last entry, with the lock held: genesis for a file
  // holding no line. A crash remnant after it is moved aside first; any other tail is
  // refused, so a file that is not an audit log is never appended to.
  [[nodiscard]] Result<ChainState> stateAtEnd(std::int64_t size) {
    auto tail = internal::ScanTail(file_, size, internal::kMaxRemnantBytes);
    if (!tail) return Fail(tail.error());
    if (tail->keep < size) {
      auto tornPath = internal::MoveTailAside(file_, file_.name(), tail->keep, size, files_);
      if (!tornPath) return Fail(tornPath.error());
      moved_.push_back(MovedTail{.bytes = size - tail->keep, .path = std::move(*tornPath)});
    }
    expectedSize_ = tail->keep;
    return tail->state;
  }

  [[nodiscard]] Result<bool> endsWithoutLineFeed(std::int64_t size) {
    if (size == 0) return false;
    std::array<std::uint8_t, 1> last{};
    auto n = file_.ReadAt(last, size - 1);
    if (!n) return Fail(n.error());
    return *n == 1 && last[0] != '\n';
  }

  io::File file_;
  io::FileSystem files_;
  std::chrono::milliseconds lockWait_;
  std::int64_t expectedSize_ = 0;  // the size after this sink's last write or repair, or at open
  std::int64_t sizeBefore_ = 0;    // the size when the current append began
  bool separate_ = false;          // the current append must start with a line feed
  bool locked_ = false;
  bool dirUnsynced_ = false;       // the file was created and its directory not yet synced
  std::vector<MovedTail> moved_;
};

}  // namespace

Result<OpenedLog> OpenFile(std::string_view path, const Options& options) {
  auto opened = options.Files.OpenAppend(path, 0600);
  if (!opened) return Fail(opened.error());
  auto sink = std::make_shared<FileSink>(std::move(opened->file), opened->created, options);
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
  if (!message.starts_with(internal::kNotAnEntry)) return TailFault::None;
  message.remove_prefix(internal::kNotAnEntry.size());
  return message.starts_with(internal::kTorn) ? TailFault::Torn : TailFault::NotAnEntry;
}

bool LockTimedOut(const Error& error) {
  return error.sysErrno() == EWOULDBLOCK && error.message().starts_with(internal::kLockedOut);
}

bool looksTorn(std::string_view line) {
  return line.find('\0') != std::string_view::npos || !json::Validate(line);
}

Result<std::optional<std::string>> lastLine(io::File& file, std::int64_t size) {
  auto span = findLastLine(file, size, std::numeric_limits<std::int64_t>::max());
  if (!span) return Fail(span.error());
  if (span->end <= span->start) return std::nullopt;
  auto line = internal::ReadSpan(file, *span);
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
