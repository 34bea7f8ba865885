#include "tarvel/replay/replay.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "tarvel/io/decompress.h"
#include "tarvel/io/file.h"
#include "tarvel/io/follow.h"
#include "tarvel/io/line_reader.h"
#include "tarvel/io/system.h"
#include "tarvel/replay/piece_sink.h"
#include "tarvel/replay/pipeline.h"

namespace tarvel::replay {
namespace {

constexpr std::size_t kInitialLineBuffer = 64 * 1024;
constexpr std::size_t kFollowReadBytes = 4096;
constexpr auto kFollowPoll = std::chrono::milliseconds(200);

bool sleepPollInterval() {
  std::this_thread::sleep_for(kFollowPoll);
  return true;
}

}  // namespace

int ReplayStream(io::Reader& in, io::Output& out, io::Output& err, const Options& options) {
  const unsigned threads = options.Threads == 0 ? io::AvailableCpus() : options.Threads;
  if (threads > 1) return ReplayParallel(in, out, err, options, threads, ReplayBlockBytes(threads));
  io::LineReader lines(in, kInitialLineBuffer, kMaxLineBytes);
  PieceSink sink(out, options, err);
  for (;;) {
    // The next read may wait for a writer that is still running: show what is done first.
    if (!lines.HasBufferedLine()) out.Flush();
    auto piece = lines.NextPiece();
    if (!piece) {
      sink.Interrupt();
      WriteError(err, "vesk: read: ", piece.error());
      return 1;
    }
    if (!*piece) return 0;
    sink.Take(**piece, lines.LineNumber());
  }
}

int ReplayFiles(std::span<const std::string> paths, io::Output& out, io::Output& err, const Options& options) {
  int code = 0;
  for (const std::string& path : paths) {
    auto file = io::File::OpenRead(path);
    if (!file) {
      WriteError(err, "vesk: ", file.error());
      code = 1;
      continue;
    }
    // A rotated set ("app.log.2.gz app.log.1 app.log") reads in one go: a file that
    // starts with a compression magic is decompressed, any other is read as it is.
    io::DecompressingReader input(*file, path);
    if (ReplayStream(input, out, err, options) != 0) code = 1;
  }
  return code;
}

int FollowFile(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait) {
  auto file = io::File::OpenRead(path);
  if (!file) {
    WriteError(err, "vesk: ", file.error());
    return 1;
  }
  return FollowReader(*file, out, err, options, wait);
}

int FollowName(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait) {
  auto file = io::NameFollower::Open(path, [&err, name = std::string(path)](io::FollowChange change) {
    const std::string_view what = change == io::FollowChange::Truncated ? ": file truncated; reading from its start\n"
                                                                        : ": file replaced; following the new file\n";
    (void)err.Write("vesk: " + name + std::string(what));
  });
  if (!file) {
    WriteError(err, "vesk: ", file.error());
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
      sink.Interrupt();
      WriteError(err, "vesk: ", piece.error());
      return 1;
    }
    if (*piece) {
      sink.Take(**piece, lines.LineNumber());
      continue;
    }
    out.Flush();
    if (!(wait ? wait() : sleepPollInterval())) return 0;
  }
}

}  // namespace tarvel::replay
