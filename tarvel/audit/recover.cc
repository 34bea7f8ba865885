#include "tarvel/audit/recover.h"

#include <utility>

#include "tarvel/audit/file.h"
#include "tarvel/audit/internal/tail.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"

namespace tarvel::audit {
namespace {

// Where the part of the log to keep ends: before a crash remnant, or at its end when it
// has none or its end is no remnant (which the check of the whole log then reports).
[[nodiscard]] Result<std::int64_t> keptPart(io::File& log, std::int64_t size) {
  auto tail = internal::ScanTail(log, size, internal::kNoRemnantBound);
  if (tail) return tail->keep;
  if (TailFaultOf(tail.error()) == TailFault::None) return Fail(tail.error());
  return size;
}

[[nodiscard]] Result<Recovery> recoverLocked(io::File& log, std::string_view path, const io::FileSystem& files) {
  auto size = log.Size();
  if (!size) return Fail(size.error());
  auto keep = keptPart(log, *size);
  if (!keep) return Fail(keep.error());
  io::LimitedReader kept(log, static_cast<std::uint64_t>(*keep));
  auto report = Verify(kept, std::nullopt);
  if (!report) return Fail(report.error());
  Recovery recovery{.report = *report, .repaired = false, .keptBytes = *size, .movedBytes = 0, .tornPath = {}};
  if (!report->OK || *keep == *size) return recovery;
  auto tornPath = internal::MoveTailAside(log, path, *keep, *size, files);
  if (!tornPath) return Fail(tornPath.error());
  recovery.repaired = true;
  recovery.keptBytes = *keep;
  recovery.movedBytes = *size - *keep;
  recovery.tornPath = std::move(*tornPath);
  return recovery;
}

}  // namespace

Result<Recovery> Recover(std::string_view path, const RecoverOptions& options) {
  auto log = options.Files.OpenReadWrite(path);
  if (!log) return Fail(log.error());
  // Exclusive for the whole repair: no writer appends after a tail about to be cut, and
  // no reader takes its snapshot halfway through the repair.
  if (auto locked = internal::LockForWriting(*log, options.LockWait); !locked) return Fail(locked.error());
  auto recovery = recoverLocked(*log, path, options.Files);
  // Closing releases the lock; the cut is synced already, so a failing close loses nothing.
  (void)log->Close();
  return recovery;
}

}  // namespace tarvel::audit
