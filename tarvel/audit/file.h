// Opening an audit log file for appending, continuing the chain already in it.
//
// The log may be shared with other writers, in this process or in others (two agents,
// two hosts): every append takes an exclusive advisory lock on the file and, when the file
// changed since this handler last wrote, continues from its real last entry, so writers
// never fork the chain. Readers take no lock. A failed write is cut back, so the log stays
// appendable; an entry is never glued to a last line that lacks its line feed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/audit/handler.h"
#include "tarvel/base/error.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {

// An open audit log file; the handler writes to it. Close it after the last Handle.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Flushes the appended entries to stable storage.
  [[nodiscard]] virtual Status Sync() = 0;
  [[nodiscard]] virtual Status Close() = 0;
};

struct OpenedLog {
  std::shared_ptr<Handler> handler;
  std::shared_ptr<LogFile> file;
};

// Opens (creating with permission bits 0600) the log at path and returns a handler that
// continues its chain. Of options only Signer and Level are used; Seq and Prev come from
// the file's last line, which must be an entry. On failure the file is closed.
[[nodiscard]] Result<OpenedLog> OpenFile(std::string_view path, const Options& options = {});

// The last line of the file without its line end (found by reading backwards from the
// end in 4 KiB chunks), or none when the file holds only line feeds and carriage returns.
[[nodiscard]] Result<std::optional<std::string>> lastLine(io::File& file, std::int64_t size);

}  // namespace tarvel::audit
