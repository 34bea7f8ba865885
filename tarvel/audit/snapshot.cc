#include "tarvel/audit/snapshot.h"

#include <utility>

namespace tarvel::audit {

Result<Snapshot> TakeSnapshot(std::string_view path) {
  auto file = io::File::OpenRegular(path);
  if (!file) return Fail(file.error());
  // Shared: any number of readers at once, and none while a writer is in the middle of
  // an entry. Held only for the size; the bytes below it no longer change under a writer.
  if (auto locked = file->LockShared(); !locked) return Fail(locked.error());
  auto size = file->Size();
  (void)file->Unlock();
  if (!size) return Fail(size.error());
  return Snapshot{.file = std::move(*file), .size = *size};
}

}  // namespace tarvel::audit
