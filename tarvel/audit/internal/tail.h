// The end of an audit log and the writers' lock, shared by the appending sink (file.cc)
// and Recover: where the log's last complete entry ends, whether what follows is a crash
// remnant, and moving such a remnant aside. Not for other modules.
//
// A remnant is every byte after the last line that is a complete audit entry, when none
// of its lines is whole JSON: half a line, NUL bytes (the blocks a file system had not
// written when the power went), or such pieces split by line feeds. A whole JSON line
// there is foreign (another program's log), never a remnant, and a log holding no entry
// at all is never cut, except for one unterminated torn line (with nothing but line
// ends before it), which becomes an empty log.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/file.h"
#include "tarvel/audit/handler.h"
#include "tarvel/base/error.h"
#include "tarvel/io/file.h"
#include "tarvel/io/file_system.h"

namespace tarvel::audit::internal {

// The most bytes after the last entry that an append takes for a crash remnant: one torn
// line as long as the longest entry line, and as many bytes again of NUL padding. A crash
// tears only the writes in flight, and the append tool syncs every entry before it
// answers, so one line (with the blocks around it) is what a crash of it can leave.
// Anything longer is refused and left to Recover, which has no bound.
inline constexpr std::int64_t kMaxRemnantBytes = 2 * static_cast<std::int64_t>(kMaxEntryLineBytes) + 2;
inline constexpr std::int64_t kNoRemnantBound = std::numeric_limits<std::int64_t>::max();

// How the refusals of a tail begin (see TailFault in file.h).
inline constexpr std::string_view kNotAnEntry = "its last line is not an audit entry (";
inline constexpr std::string_view kTorn = "torn: ";

// The bytes of the line at span.
[[nodiscard]] Result<std::string> ReadSpan(io::File& file, const LineSpan& span);

struct Tail {
  ChainState state;       // after the last complete entry; genesis when there is none
  std::int64_t keep = 0;  // the bytes that stay: all of them, or up to the remnant
};

// Reads the log's end backwards, line by line, and stops at the last complete entry; it
// never reads more than that entry's line and maxRemnant bytes after it (each line of the
// remnant at most once, lines longer than an entry line not at all). A tail that is
// neither a complete entry nor a remnant within maxRemnant is refused, with the messages
// of TailFault.
[[nodiscard]] Result<Tail> ScanTail(io::File& log, std::int64_t size, std::int64_t maxRemnant);

// Moves the bytes [keep, size) of the log at path into a new file beside it, named
// PATH.torn-<unix seconds> (then -1, -2, ... when that name exists: created exclusively
// with permission bits 0600, never through a symlink), makes that file and its name
// durable, then cuts the log back to keep and syncs it: a crash in between loses nothing.
// Returns the new file's path. Call it under the writers' exclusive lock.
[[nodiscard]] Result<std::string> MoveTailAside(io::File& log, std::string_view path, std::int64_t keep,
                                                std::int64_t size, const io::FileSystem& files);

// Takes the writers' exclusive lock on log, waiting at most wait; then fails with
// "the log is locked by another process (waited 10 s)" (sysErrno EWOULDBLOCK).
inline constexpr std::string_view kLockedOut = "the log is locked by another process (";
[[nodiscard]] Status LockForWriting(io::File& log, std::chrono::milliseconds wait);

}  // namespace tarvel::audit::internal
