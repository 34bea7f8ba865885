#include "tarvel/audit/snapshot.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace tarvel::audit {
namespace {

// Just past the last line feed among the first size bytes of file; 0 when there is none.
[[nodiscard]] Result<std::int64_t> afterLastLineFeed(io::File& file, std::int64_t size) {
  std::array<std::uint8_t, 4096> chunk{};
  for (std::int64_t end = size; end > 0;) {
    const std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(chunk.size()));
    auto n = file.ReadAt(std::span(chunk).first(static_cast<std::size_t>(end - start)), start);
    if (!n) return Fail(n.error());
    for (std::size_t i = *n; i-- > 0;) {
      if (chunk[i] == '\n') return start + static_cast<std::int64_t>(i) + 1;
    }
    end = start;
  }
  return 0;
}

}  // namespace

Result<std::size_t> SnapshotReader::Read(std::span<std::uint8_t> buffer) {
  if (static_cast<std::uint64_t>(left_) < buffer.size()) buffer = buffer.first(static_cast<std::size_t>(left_));
  if (buffer.empty()) return 0;
  auto n = file_.Read(buffer);
  if (!n) return n;
  if (*n == 0) endedShort_ = true;
  left_ -= static_cast<std::int64_t>(*n);
  read_ += static_cast<std::int64_t>(*n);
  return n;
}

Result<Snapshot> TakeSnapshot(std::string_view path, const io::FileSystem& files, std::chrono::milliseconds lockWait) {
  auto file = files.OpenRegular(path);
  if (!file) return Fail(file.error());
  // Shared: any number of readers at once, and none while a writer is in the middle of
  // an entry. Held only for the size; the bytes below it no longer change under a writer.
  auto locked = file->LockShared(lockWait);
  if (!locked && locked.error().sysErrno() != EWOULDBLOCK) return Fail(locked.error());
  auto size = file->Size();
  if (locked) (void)file->Unlock();
  if (!size) return Fail(size.error());
  if (locked) return Snapshot{.file = std::move(*file), .size = *size, .inProgress = 0};
  // Whoever holds the lock may be in the middle of a line: stop before it.
  auto complete = afterLastLineFeed(*file, *size);
  if (!complete) return Fail(complete.error());
  return Snapshot{.file = std::move(*file), .size = *complete, .inProgress = *size - *complete};
}

}  // namespace tarvel::audit
