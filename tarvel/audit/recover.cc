#include "tarvel/audit/recover.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/audit/file.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"

namespace tarvel::audit {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr unsigned kTornPerm = 0600;  // the torn bytes are log content, as private as the log

std::span<std::uint8_t> bytesOf(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// Where the log's torn tail starts, or none when its end is sound. Only the bytes after
// the last line feed can be torn: a crash cuts the one line being written.
[[nodiscard]] Result<std::optional<std::int64_t>> tornTailStart(io::File& log, std::int64_t size) {
  auto span = findLastLine(log, size, std::numeric_limits<std::int64_t>::max());
  if (!span) return Fail(span.error());
  if (span->terminated || span->end <= span->start) return std::nullopt;
  const std::int64_t length = size - span->start;
  // Longer than any line the verifier reads: no entry, whatever its bytes.
  if (length > static_cast<std::int64_t>(kMaxEntryLineBytes)) return span->start;
  std::string tail(static_cast<std::size_t>(length), '\0');
  auto n = log.ReadAt(bytesOf(tail), span->start);
  if (!n) return Fail(n.error());
  tail.resize(*n);
  if (!looksTorn(tail)) return std::nullopt;
  return span->start;
}

// Copies the bytes [begin, end) of from to the end of to, a chunk at a time.
[[nodiscard]] Status copyRange(io::File& from, io::File& to, std::int64_t begin, std::int64_t end) {
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (std::int64_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kCopyChunk));
    auto n = from.ReadAt(std::span(buffer).first(want), at);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("read " + from.name() + ": the file ended before its size");
    if (auto written = to.Write({reinterpret_cast<const char*>(buffer.data()), *n}); !written) return written;
    at += static_cast<std::int64_t>(*n);
  }
  return {};
}

// Copies the torn bytes into a new file beside the log and makes them durable there,
// name included, before anything is cut: a crash in between loses nothing. Returns the
// new file's path.
[[nodiscard]] Result<std::string> saveTail(io::File& log, std::string_view path, std::int64_t begin, std::int64_t end) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now).count();
  std::string tornPath = std::string(path) + ".torn-" + std::to_string(seconds);
  auto torn = io::File::CreateExclusive(tornPath, kTornPerm);
  if (!torn) return Fail(torn.error());
  Status saved = copyRange(log, *torn, begin, end);
  if (saved) saved = torn->Sync();
  if (saved) saved = torn->Close();
  if (saved) saved = io::SyncDirectoryOf(tornPath);
  if (!saved) {
    (void)torn->Close();
    (void)io::Remove(tornPath);
    return Fail(saved.error());
  }
  return tornPath;
}

[[nodiscard]] Status cutBack(io::File& log, std::int64_t size) {
  if (auto cut = log.Truncate(size); !cut) return cut;
  return log.Sync();
}

[[nodiscard]] Result<Recovery> recoverLocked(io::File& log, std::string_view path) {
  auto size = log.Size();
  if (!size) return Fail(size.error());
  auto tornAt = tornTailStart(log, *size);
  if (!tornAt) return Fail(tornAt.error());
  const std::int64_t keep = tornAt->value_or(*size);
  io::LimitedReader kept(log, static_cast<std::uint64_t>(keep));
  auto report = Verify(kept, std::nullopt);
  if (!report) return Fail(report.error());
  Recovery recovery{.report = *report, .repaired = false, .keptBytes = *size, .movedBytes = 0, .tornPath = {}};
  if (!report->OK || keep == *size) return recovery;
  auto tornPath = saveTail(log, path, keep, *size);
  if (!tornPath) return Fail(tornPath.error());
  if (auto cut = cutBack(log, keep); !cut) return Fail(cut.error());
  recovery.repaired = true;
  recovery.keptBytes = keep;
  recovery.movedBytes = *size - keep;
  recovery.tornPath = std::move(*tornPath);
  return recovery;
}

}  // namespace

Result<Recovery> Recover(std::string_view path) {
  auto log = io::File::OpenReadWrite(path);
  if (!log) return Fail(log.error());
  // Exclusive for the whole repair: no writer appends after a tail about to be cut, and
  // no reader takes its snapshot halfway through the repair.
  if (auto locked = log->Lock(); !locked) return Fail(locked.error());
  auto recovery = recoverLocked(*log, path);
  // Closing releases the lock; the cut is synced already, so a failing close loses nothing.
  (void)log->Close();
  return recovery;
}

}  // namespace tarvel::audit
