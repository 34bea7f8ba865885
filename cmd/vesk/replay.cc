#include "cmd/vesk/replay.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "tarvel/io/file.h"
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

// Reads a growing file up to and including each line feed, or up to its current end when
// no line feed comes first, through a small buffer of its own. Lines have no length limit
// here: a file being followed is trusted to end its lines eventually.
class FollowReader {
 public:
  explicit FollowReader(io::Reader& file) : file_(file) {}

  struct Chunk {
    std::string_view bytes;  // valid until the next call
    bool atEnd;              // the end of the file was met: pause before the next read
  };

  [[nodiscard]] Result<Chunk> Next() {
    line_.clear();
    if (failure_) return Fail(*std::exchange(failure_, std::nullopt));
    for (;;) {
      if (start_ == end_) {
        auto n = file_.Read(buffer_);
        if (!n) {
          // The bytes read before the failure are still shown; the failure comes next.
          if (line_.empty()) return Fail(n.error());
          failure_ = n.error();
          return Chunk{line_, false};
        }
        if (*n == 0) return Chunk{line_, true};
        start_ = 0;
        end_ = *n;
      }
      const auto* first = buffer_ + start_;
      const auto* lf = static_cast<const std::uint8_t*>(std::memchr(first, '\n', end_ - start_));
      const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - first) + 1 : end_ - start_;
      line_.append(reinterpret_cast<const char*>(first), take);
      start_ += take;
      if (lf != nullptr) return Chunk{line_, false};
    }
  }

 private:
  io::Reader& file_;
  std::uint8_t buffer_[kFollowReadBytes];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string line_;
  std::optional<Error> failure_;  // a read failure met after the bytes last handed out
};

bool sleepPollInterval() {
  std::this_thread::sleep_for(kFollowPoll);
  return true;
}

}  // namespace

int streamReader(io::Reader& in, Output& out, log::LogHandler& handler, const config& cfg, Output& err) {
  io::LineReader lines(in, kInitialLineBuffer, kMaxLineBytes);
  for (;;) {
    // The next read may wait for a writer that is still running: show what is done first.
    if (!lines.HasBufferedLine()) out.Flush();
    auto line = lines.Next();
    if (!line) {
      writeError(err, "vesk: read: ", line.error());
      return 1;
    }
    if (!*line) return 0;
    processLine(**line, out, handler, cfg);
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

int followReader(io::Reader& file, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
                 const FollowWait& wait) {
  FollowReader reader(file);
  for (;;) {
    auto chunk = reader.Next();
    if (!chunk) {
      writeError(err, "vesk: ", chunk.error());
      return 1;
    }
    // A line still being written is shown as it is; its rest arrives as a line of its own.
    if (!chunk->bytes.empty()) processLine(stripTrailingNewline(chunk->bytes), out, handler, cfg);
    if (!chunk->atEnd) continue;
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
