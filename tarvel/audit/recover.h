// Repairs what a crash can leave at the end of an audit log: a last line cut short, a
// block of NUL bytes that some file systems leave after a power cut, or such pieces split
// by line feeds. An append moves a short remnant aside by itself (file.h); a longer one
// keeps every later append from the log, and this is the repair for it.
//
// Recover works under the writers' exclusive lock (file.h) from start to end. It only
// ever moves the bytes after the log's last complete audit entry, and only when none of
// their lines is whole JSON (a remnant, internal/tail.h) and everything before them
// verifies: a complete entry is never removed, and a log that is broken elsewhere is left
// exactly as it was, for a person to look at. The torn bytes are not thrown away: they go
// to a new file beside the log first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/audit/verify.h"
#include "tarvel/base/error.h"
#include "tarvel/io/file_system.h"

namespace tarvel::audit {

struct Recovery {
  // What the chain check (without a key) says of the part of the log that was kept, or,
  // when not OK, why nothing was done.
  Report report;
  bool repaired = false;      // the torn tail was moved out; false: the log is unchanged
  std::int64_t keptBytes = 0;   // the log's size afterwards
  std::int64_t movedBytes = 0;  // the torn bytes moved out
  // Where they went: the log's path, ".torn-" and the Unix time in seconds, followed by
  // "-1", "-2" ... when a file of that name exists already.
  std::string tornPath;
};

struct RecoverOptions {
  io::FileSystem Files{};  // where the log and the torn bytes' file are opened
  // How long to wait for a writer's lock on the log before failing.
  std::chrono::milliseconds LockWait = io::kDefaultLockWait;
};

// Repairs the log at path when its tail is torn; see above. The torn bytes are copied
// (in bounded memory) into a new file, created exclusively with permission bits 0600
// and never through a symlink, and synced with its directory before the log is cut back
// and synced. Only a regular file that exists is opened ("open PATH: not a regular
// file" otherwise). Errors (open, lock, read, write, a line too long to verify) leave
// the log as it was.
[[nodiscard]] Result<Recovery> Recover(std::string_view path, const RecoverOptions& options = {});

}  // namespace tarvel::audit
