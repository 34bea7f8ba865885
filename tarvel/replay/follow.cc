// The follow modes of replay (replay.h): a file read on as it grows, from its new start
// after a truncation, and by name across rotation; a last line is shown once it is whole.
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tarvel/base/terminal_text.h"
#include "tarvel/io/file.h"
#include "tarvel/io/follow.h"
#include "tarvel/io/line_reader.h"
#include "tarvel/replay/piece_sink.h"
#include "tarvel/replay/replay.h"

namespace tarvel::replay {
namespace {

constexpr std::size_t kFollowReadBytes = 4096;
constexpr auto kFollowPoll = std::chrono::milliseconds(200);

bool sleepPollInterval() {
  std::this_thread::sleep_for(kFollowPoll);
  return true;
}

// The last line of a followed file while it has no line feed. A writer may put one line
// out in several writes (a stdio buffer at a time), so the bytes there so far are held
// back until the line feed comes. They are shown as they are once the file has not grown
// for kHoldUnfinished (a writer that never ends its last line), or when the content
// they belong to ends (a rotation or truncation).
class UnfinishedLine {
 public:
  static constexpr auto kHoldUnfinished = std::chrono::seconds(1);

  // Whether the heldBytes bytes held back now are to be shown.
  bool Due(std::size_t heldBytes, bool contentEnded) {
    if (heldBytes == 0) {
      held_ = 0;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (heldBytes != held_) {
      held_ = heldBytes;
      grewAt_ = now;
    }
    return contentEnded || now - grewAt_ >= kHoldUnfinished;
  }

 private:
  std::size_t held_ = 0;
  std::chrono::steady_clock::time_point grewAt_{};
};

void showUnfinished(io::LineReader& lines, PieceSink& sink) {
  if (auto piece = lines.TakeUnfinished()) sink.Take(*piece, lines.LineNumber());
}

// The follow loop over file; contentEnded says whether the end just reported is that of
// content which goes no further (the file was rotated or truncated).
int followLines(io::Reader& file, const std::function<bool()>& contentEnded, io::Output& out, io::Output& err,
                const Options& options, const FollowWait& wait) {
  io::LineReader lines(file, kFollowReadBytes, kMaxLineBytes, io::LineReader::Mode::Follow);
  PieceSink sink(out, options, err);
  UnfinishedLine unfinished;
  for (;;) {
    auto piece = lines.NextPiece();
    if (!piece) {
      sink.Interrupt();
      WriteError(err, "vesk: ", piece.error());
      return 1;
    }
    if (*piece) {
      sink.Take(**piece, lines.LineNumber());
      continue;
    }
    if (unfinished.Due(lines.UnfinishedBytes(), contentEnded())) showUnfinished(lines, sink);
    out.Flush();
    if (!(wait ? wait() : sleepPollInterval())) {
      // Following stops: nothing will complete the last line now.
      showUnfinished(lines, sink);
      out.Flush();
      return 0;
    }
  }
}

// Announces on err each change of the file at path that a follower meets.
io::Follower::Notice noticeOn(io::Output& err, std::string_view path) {
  return [&err, name = SafeName(path)](io::FollowChange change) {
    const std::string_view what = change == io::FollowChange::Truncated ? ": file truncated; reading from its start\n"
                                                                        : ": file replaced; following the new file\n";
    (void)err.Write("vesk: " + name + std::string(what));
  };
}

int followOpened(Result<io::Follower> file, io::Output& out, io::Output& err, const Options& options,
                 const FollowWait& wait) {
  if (!file) {
    WriteError(err, "vesk: ", file.error());
    return 1;
  }
  return followLines(*file, [&file] { return file->ChangePending(); }, out, err, options, wait);
}

}  // namespace

int FollowFile(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait) {
  auto follower = io::Follower::Open(path, io::Track::OpenFile, noticeOn(err, path));
  // A FIFO or a device has no size to be cut back to: it is read as it comes.
  if (!follower && follower.error().sysErrno() == EINVAL) {
    auto file = io::File::OpenRead(path);
    if (!file) {
      WriteError(err, "vesk: ", file.error());
      return 1;
    }
    return FollowReader(*file, out, err, options, wait);
  }
  return followOpened(std::move(follower), out, err, options, wait);
}

int FollowName(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait) {
  return followOpened(io::Follower::Open(path, io::Track::Name, noticeOn(err, path)), out, err, options, wait);
}

int FollowReader(io::Reader& file, io::Output& out, io::Output& err, const Options& options,
                 const FollowWait& wait) {
  return followLines(file, [] { return false; }, out, err, options, wait);
}

}  // namespace tarvel::replay
