// Follows a log file by its name while it is rotated. Reads go to the file the name
// stood for when it was opened; when that file has nothing more, the name is looked at:
//   - the file is now shorter than what was read (truncated in place): reading goes on
//     from its new start (a file that has grown past that point again by then looks
//     like one that only grew);
//   - the name now stands for another file (moved away and a new one made, or replaced
//     by a rename): the old file is read to its end first, then the new one from its
//     start; bytes written to the old file after that are not read;
//   - the name stands for nothing (between a move and the new file): the old file stays.
// A change makes one read report the end ("nothing more yet"), so that a line the old
// file left unfinished is not joined to the new file's first one, and the notice passed
// at construction hears of it just before the first bytes read after it.
// Only regular files are followed: a name that comes to stand for anything else (a FIFO,
// a device, a directory) is an error, never waited on or read without end.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"

namespace tarvel::io {

enum class FollowChange { Truncated, Replaced };

class NameFollower final : public Reader {
 public:
  using Notice = std::function<void(FollowChange)>;

  // Opens the regular file that path names now.
  [[nodiscard]] static Result<NameFollower> Open(std::string_view path, Notice notice = {});

  // 0 means "nothing more for now"; the follower never reports an end of its own.
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;

 private:
  NameFollower(File file, FileIdentity identity, std::string path, Notice notice);
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer);
  [[nodiscard]] Result<std::size_t> lookAtName(std::span<std::uint8_t> buffer);
  [[nodiscard]] Status switchToNewFile();

  File file_;
  FileIdentity identity_;
  std::string path_;
  Notice notice_;
  std::int64_t position_ = 0;  // bytes read from the current file since its start
  std::optional<FollowChange> unannounced_;
};

}  // namespace tarvel::io
