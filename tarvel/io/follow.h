// Follows a log file while it grows, is truncated and (by name) rotated. Reads go to the
// file open now; a read that returns 0 means "nothing more yet". Where the file stops, and
// again before reading on after that pause, the file is looked at:
//   - it is shorter than what was read, or no longer holds the bytes read last before its
//     end (truncated in place, perhaps written again past the old end by then): reading
//     goes on from its new start;
//   - following the name only: the name now stands for another file (moved away and a
//     new one made, or replaced by a rename): the old file is read to its end first, then
//     the new one from its start; bytes written to the old file after that are not read;
//     a name that stands for nothing (between a move and the new file) keeps the old file.
// A change makes one read report the end, so that a line the old content left unfinished
// is not joined to the new content's first one (ChangePending says so until the next
// read), and the notice passed at construction hears of it just before the first bytes
// read after it.
// Only regular files are followed: a name that comes to stand for anything else (a FIFO,
// a device, a directory) is an error, never waited on or read without end.
// Not thread-safe.
#pragma once

#include <array>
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

// What is followed: the file opened (as tail -f), or whatever file the name stands for (as
// tail -F).
enum class Track { OpenFile, Name };

class Follower final : public Reader {
 public:
  using Notice = std::function<void(FollowChange)>;

  // Opens the regular file that path names now.
  [[nodiscard]] static Result<Follower> Open(std::string_view path, Track track, Notice notice = {});

  // 0 means "nothing more for now"; the follower never reports an end of its own.
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;

  // The last read reported the end because the content changed: what was read before it
  // ends there.
  bool ChangePending() const { return unannounced_.has_value(); }

 private:
  // How many of the bytes read last are kept to tell a file written anew from one that grew.
  static constexpr std::size_t kTailBytes = 64;

  Follower(File file, FileIdentity identity, std::string path, Track track, Notice notice);
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer);
  [[nodiscard]] Result<bool> rewritten();
  [[nodiscard]] Result<std::size_t> lookAtEnd(std::span<std::uint8_t> buffer);
  [[nodiscard]] Result<std::size_t> lookAtName(std::span<std::uint8_t> buffer);
  [[nodiscard]] Result<std::size_t> startOver();
  [[nodiscard]] Status switchToNewFile();
  void remember(std::span<const std::uint8_t> bytes);

  File file_;
  FileIdentity identity_;
  std::string path_;
  Track track_;
  Notice notice_;
  std::int64_t position_ = 0;  // bytes read from the current file since its start
  std::array<std::uint8_t, kTailBytes> tail_{};  // the last bytes read before position_
  std::size_t tailSize_ = 0;
  bool atEnd_ = false;  // the last read reported "nothing more yet"
  std::optional<FollowChange> unannounced_;
};

}  // namespace tarvel::io
