#include "cmd/vesk/replay.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "tarvel/io/file.h"
#include "tarvel/io/follow.h"
#include "tarvel/io/line_reader.h"

namespace tarvel::veskcmd {
namespace {

constexpr std::size_t kInitialLineBuffer = 64 * 1024;
constexpr std::size_t kFollowReadBytes = 4096;
constexpr auto kFollowPoll = std::chrono::milliseconds(200);

void writeError(Output& err, std::string_view prefix, const Error& error) {
  std::string line(prefix);
  line += error.message();
  line += '\n';
  (void)err.Write(line);
}

// Hands each piece of the input on: a whole line to processLine; a line longer than the
// limit is copied as it arrives, never decoded, so that it costs no more memory than the
// reader's buffer, and a notice on err follows it.
class PieceSink {
 public:
  PieceSink(Output& out, log::LogHandler& handler, const config& cfg, Output& err)
      : out_(out), handler_(handler), cfg_(cfg), err_(err) {}

  void take(const io::LinePiece& piece, std::uint64_t lineNumber) {
    if (piece.part == io::LinePart::Whole) return processLine(piece.bytes, out_, handler_, cfg_);
    // -grep can only search what was buffered when the line proved too long: its first part.
    if (piece.part == io::LinePart::First) {
      showing_ = cfg_.grep.empty() || piece.bytes.find(cfg_.grep) != std::string_view::npos;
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
  Output& out_;
  log::LogHandler& handler_;
  const config& cfg_;
  Output& err_;
  bool showing_ = false;  // the parts of the current over-long line are being copied
};

bool sleepPollInterval() {
  std::this_thread::sleep_for(kFollowPoll);
  return true;
}

}  // namespace

int streamReader(io::Reader& in, Output& out, log::LogHandler& handler, const config& cfg, Output& err) {
  io::LineReader lines(in, kInitialLineBuffer, kMaxLineBytes);
  PieceSink sink(out, handler, cfg, err);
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

int followFile(std::string_view path, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
               const FollowWait& wait) {
  auto file = io::File::OpenRead(path);
  if (!file) {
    writeError(err, "vesk: ", file.error());
    return 1;
  }
  return followReader(*file, out, handler, cfg, err, wait);
}

int followName(std::string_view path, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
               const FollowWait& wait) {
  auto file = io::NameFollower::Open(path, [&err, name = std::string(path)](io::FollowChange change) {
    const std::string_view what = change == io::FollowChange::Truncated ? ": file truncated; reading from its start\n"
                                                                        : ": file replaced; following the new file\n";
    (void)err.Write("vesk: " + name + std::string(what));
  });
  if (!file) {
    writeError(err, "vesk: ", file.error());
    return 1;
  }
  return followReader(*file, out, handler, cfg, err, wait);
}

int followReader(io::Reader& file, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
                 const FollowWait& wait) {
  io::LineReader lines(file, kFollowReadBytes, kMaxLineBytes, io::LineReader::Mode::Follow);
  PieceSink sink(out, handler, cfg, err);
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

void processLine(std::string_view line, Output& out, log::LogHandler& handler, const config& cfg) {
  if (line.empty()) return;
  if (!cfg.grep.empty() && line.find(cfg.grep) == std::string_view::npos) return;
  // One record serves every line, so that a line costs no allocation for the attribute
  // list or the message.
  thread_local log::LogRecord record;
  if (decodeInto(line, record)) {
    if (static_cast<int>(record.level) < static_cast<int>(cfg.level)) return;
    (void)handler.Handle(record);
    return;
  }
  (void)out.Write(line);
  (void)out.Write("\n");
}

std::string_view stripTrailingNewline(std::string_view bytes) {
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  return bytes;
}

}  // namespace tarvel::veskcmd
