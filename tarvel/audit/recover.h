// Repairs what a crash can leave at the end of an audit log: a last line cut short, or a
// block of NUL bytes that some file systems leave after a power cut. Either keeps every
// later append from the log (file.h refuses to continue after it), and nothing else may
// cut a log back, so this is the one repair the library offers.
//
// Recover works under the writers' exclusive lock (file.h) from start to end. It only
// ever moves the bytes after the log's last line feed, and only when they are torn
// (looksTorn) and everything before them verifies: a complete line is never removed, and
// a log that is broken elsewhere is left exactly as it was, for a person to look at. The
// torn bytes are not thrown away: they go to a new file beside the log first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/audit/verify.h"
#include "tarvel/base/error.h"

namespace tarvel::audit {

struct Recovery {
  // What the chain check (without a key) says of the part of the log that was kept, or,
  // when not OK, why nothing was done.
  Report report;
  bool repaired = false;      // the torn tail was moved out; false: the log is unchanged
  std::int64_t keptBytes = 0;   // the log's size afterwards
  std::int64_t movedBytes = 0;  // the torn bytes moved out
  std::string tornPath;         // where they went: the log's path, ".torn-" and the Unix time in seconds
};

// Repairs the log at path when its tail is torn; see above. The torn bytes are copied
// (in bounded memory) into a new file, created exclusively with permission bits 0600
// and never through a symlink, and synced with its directory before the log is cut back
// and synced. Only a regular file that exists is opened ("open PATH: not a regular
// file" otherwise). Errors (open, lock, read, write, a line too long to verify) leave
// the log as it was.
[[nodiscard]] Result<Recovery> Recover(std::string_view path);

}  // namespace tarvel::audit
