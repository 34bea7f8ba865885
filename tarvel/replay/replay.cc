#include "tarvel/replay/replay.h"

#include <algorithm>
#include <string>

#include "tarvel/io/decompress.h"
#include "tarvel/io/file.h"
#include "tarvel/io/line_reader.h"
#include "tarvel/io/system.h"
#include "tarvel/replay/piece_sink.h"
#include "tarvel/replay/pipeline.h"

namespace tarvel::replay {
namespace {

constexpr std::size_t kInitialLineBuffer = 64 * 1024;

}  // namespace

int ReplayStream(io::Reader& in, io::Output& out, io::Output& err, const Options& options) {
  // Rendering keeps a CPU busy: threads beyond the CPUs the process may run on would only
  // cost memory, and the output is the same for every count.
  const unsigned cpus = io::AvailableCpus();
  const unsigned threads = options.Threads == 0 ? cpus : std::min(options.Threads, cpus);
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

}  // namespace tarvel::replay
