// Opening an audit log file for appending, continuing the chain already in it.
//
// The log may be shared with other writers, in this process or in others (two agents,
// two hosts): every append takes an exclusive advisory lock on the file and, when the file
// changed since this handler last wrote, continues from its real last entry, so writers
// never fork the chain. Readers take the lock shared only to learn where the log ends
// (snapshot.h); anyone who may read the log may take it, so an append waits for it at
// most Options::LockWait. A failed write is cut back, so the log stays appendable; an
// entry is never glued to a last line that lacks its line feed, and never written after
// a last line that is not a complete audit entry: a file that is not an audit log is
// never changed. What a crash of another writer left after the last entry is moved
// aside first, as Recover (recover.h) would, so that one crash never blocks the others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/audit/handler.h"
#include "tarvel/base/error.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {

// Torn bytes that an append found after the log's last entry and moved aside.
struct MovedTail {
  std::int64_t bytes = 0;
  std::string path;  // the log's path as given, ".torn-" and the Unix time in seconds (then -1, -2 ...)
};

// An open audit log file; the handler writes to it. Close it after the last Handle.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Flushes the appended entries to stable storage.
  [[nodiscard]] virtual Status Sync() = 0;
  [[nodiscard]] virtual Status Close() = 0;
  // What OpenFile and the appends since found torn at the log's end and moved aside, in
  // the order found; empty when the log's end was sound.
  virtual std::vector<MovedTail> MovedTails() const = 0;
};

struct OpenedLog {
  std::shared_ptr<Handler> handler;
  std::shared_ptr<LogFile> file;
};

// Opens (creating with permission bits 0600) the log at path, through options.Files, and
// returns a handler that continues its chain. Of options Signer, Level, Files and
// LockWait are used; Seq and Prev come from the file's last complete audit entry (see
// TailFault); a file holding only line feeds and carriage returns counts as empty. A
// crash remnant after that entry (a torn line, NUL bytes, such pieces split by line
// feeds; at most about two entry lines of it) is moved aside under the writers' lock,
// to PATH.torn-<unix seconds>, before anything is written (see MovedTails). On failure
// the file is closed and no entry has been written.
[[nodiscard]] Result<OpenedLog> OpenFile(std::string_view path, const Options& options = {});

// Why OpenFile, or an append that finds a tail another writer left, refused a file whose
// last line is not a complete audit entry: a JSON object with "seq", "time", "prev" and
// "hash", both hashes of 64 hex digits. The message is "its last line is not an audit
// entry (REASON)"; the reason begins with "torn: " when the end is what a crash leaves
// but too long for an append to move aside, which Recover (recover.h) repairs.
enum class TailFault { None, NotAnEntry, Torn };
// The fault an error of OpenFile or Handle stands for; None for every other error.
TailFault TailFaultOf(const Error& error);

// Whether an error of OpenFile or Handle is another process holding the log's lock for
// all of Options::LockWait: "the log is locked by another process (waited 10 s)".
bool LockTimedOut(const Error& error);

// The last line of the file without its line end (found by reading backwards from the
// end in 4 KiB chunks), or none when the file holds only line feeds and carriage returns.
[[nodiscard]] Result<std::optional<std::string>> lastLine(io::File& file, std::int64_t size);

// Where the last line of a file lies, found as lastLine finds it.
struct LineSpan {
  std::int64_t start = 0;   // its first byte
  std::int64_t end = 0;     // just past its last byte, before its line end; start == end: no line
  bool terminated = false;  // a line feed follows it (not only carriage returns)
  bool overLong = false;    // longer than the caller's maximum: start is then not known
};
// The walk stops as soon as the line proves longer than maxLength, so that a huge tail
// (a block of NUL bytes) costs no more than the longest line the caller can use.
[[nodiscard]] Result<LineSpan> findLastLine(io::File& file, std::int64_t size, std::int64_t maxLength);

// Whether a last line that no line feed ends is what a write cut short leaves: NUL bytes
// (a file system's unwritten blocks after a power cut) or not one whole JSON value (a
// prefix of an entry line never is one). A whole JSON value was written that way on
// purpose and is not torn.
bool looksTorn(std::string_view line);

}  // namespace tarvel::audit
