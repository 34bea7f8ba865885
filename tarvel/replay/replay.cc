#include "tarvel/replay/replay.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "tarvel/io/file.h"
#include "tarvel/io/line_reader.h"
#include "tarvel/replay/line.h"

namespace tarvel::replay {
namespace {

constexpr std::size_t kInitialLineBuffer = 64 * 1024;
constexpr std::size_t kFollowReadBytes = 4096;
constexpr auto kFollowPoll = std::chrono::milliseconds(200);

void writeError(io::Output& err, std::string_view prefix, const Error& error) {
  std::string line(prefix);
  line += error.message();
  line += '\n';
  (void)err.Write(line);
}

// Hands each piece of the input on: a whole line to the renderer, written at once; a line
// longer than the limit is copied as it arrives, never decoded, so that it costs no more
// memory than the reader's buffer, and a notice on err follows it.
class PieceSink {
 public:
  PieceSink(io::Output& out, const Options& options, io::Output& err)
      : out_(out), grep_(options.Grep), renderer_(options), err_(err) {}

  void take(const io::LinePiece& piece, std::uint64_t lineNumber) {
    if (piece.part == io::LinePart::Whole) return renderWhole(piece.bytes);
    // -grep can only search what was buffered when the line proved too long: its first part.
    // Such a line is never decoded, so it counts as plain text.
    if (piece.part == io::LinePart::First) {
      showing_ = (grep_.empty() || piece.bytes.find(grep_) != std::string_view::npos) && renderer_.ShowsPlainLine();
    }
    if (!showing_) return;
    (void)out_.Write(piece.bytes);
    if (piece.part != io::LinePart::Last) return;
    showing_ = false;
    (void)out_.Write("\n");
    (void)err_.Write("vesk: line " + std::to_string(lineNumber) + " is longer than " + std::to_string(kMaxLineBytes) +
                     " bytes; shown as is\n");
  }

  // Reading stopped in the middle of a line being shown: end it, so that the message that
  // follows starts a line of its own.
  void interrupt() {
    if (std::exchange(showing_, false)) (void)out_.Write("\n");
  }

 private:
  void renderWhole(std::string_view line) {
    rendered_.clear();
    renderer_.Render(line, rendered_);
    if (!rendered_.empty()) (void)out_.Write(rendered_);
  }

  io::Output& out_;
  std::string grep_;
  LineRenderer renderer_;
  std::string rendered_;  // one line's text, its buffer kept from line to line
  io::Output& err_;
  bool showing_ = false;  // the parts of the current over-long line are being copied
};

bool sleepPollInterval() {
  std::this_thread::sleep_for(kFollowPoll);
  return true;
}

}  // namespace

int ReplayStream(io::Reader& in, io::Output& out, io::Output& err, const Options& options) {
  io::LineReader lines(in, kInitialLineBuffer, kMaxLineBytes);
  PieceSink sink(out, options, err);
  for (;;) {
    // The next read may wait for a writer that is still running: show what is done first.
    if (!lines.HasBufferedLine()) out.Flush();
    auto piece = lines.NextPiece();
    if (!piece) {
      sink.interrupt();
      writeError(err, "vesk: read: ", piece.error());
      return 1;
    }
    if (!*piece) return 0;
    sink.take(**piece, lines.LineNumber());
  }
}

int ReplayFiles(std::span<const std::string> paths, io::Output& out, io::Output& err, const Options& options) {
  int code = 0;
  for (const std::string& path : paths) {
    auto file = io::File::OpenRead(path);
    if (!file) {
      writeError(err, "vesk: ", file.error());
      code = 1;
      continue;
    }
    if (ReplayStream(*file, out, err, options) != 0) code = 1;
  }
  return code;
}

int FollowFile(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait) {
  auto file = io::File::OpenRead(path);
  if (!file) {
    writeError(err, "vesk: ", file.error());
    return 1;
  }
  return FollowReader(*file, out, err, options, wait);
}

int FollowReader(io::Reader& file, io::Output& out, io::Output& err, const Options& options,
                 const FollowWait& wait) {
  io::LineReader lines(file, kFollowReadBytes, kMaxLineBytes, io::LineReader::Mode::Follow);
  PieceSink sink(out, options, err);
  for (;;) {
    auto piece = lines.NextPiece();
    if (!piece) {
      sink.interrupt();
      writeError(err, "vesk: ", piece.error());
      return 1;
    }
    if (*piece) {
      sink.take(**piece, lines.LineNumber());
      continue;
    }
    out.Flush();
    if (!(wait ? wait() : sleepPollInterval())) return 0;
  }
}

}  // namespace tarvel::replay
