#include "tarvel/audit/internal/tail.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/audit/file.h"
#include "tarvel/json/reader.h"

namespace tarvel::audit::internal {
namespace {

constexpr std::int64_t kMaxLine = static_cast<std::int64_t>(kMaxEntryLineBytes);
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr unsigned kTornPerm = 0600;  // the torn bytes are log content, as private as the log
// Names tried for the torn bytes within one second before giving up: each repair of one
// log takes one, and only a hostile writer would fill them all.
constexpr int kTornNames = 1000;

// The keys without which a line cannot be the entry a chain continues from.
constexpr std::string_view kResumeKeys[] = {"seq", "time", "prev", "hash"};

std::span<std::uint8_t> bytesOf(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

Error notAnEntry(std::string_view reason) { return Error(std::string(kNotAnEntry) + std::string(reason) + ")"); }

// The first of kResumeKeys that the line lacks (null counts as lacking), or none.
std::optional<std::string_view> missingKey(std::string_view line) {
  std::array<bool, std::size(kResumeKeys)> present{};
  // The line has been read as an entry already, so this walk cannot fail.
  (void)json::DecodeObject(line, kResumeKeys, [&present](std::size_t field, json::RawValue value) -> Status {
    present[field] = value.type != json::Type::Null;
    return {};
  });
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) return kResumeKeys[i];
  }
  return std::nullopt;
}

// The chain state after a complete entry; the error is the reason the line is not one.
[[nodiscard]] Result<ChainState> stateAfter(std::string_view line) {
  auto entry = ParseEntry(line);
  if (!entry) return Fail(entry.error());
  if (auto key = missingKey(line)) return Fail("no \"" + std::string(*key) + "\"");
  if (auto prev = decodeHash(entry->Prev); !prev) return Fail("bad \"prev\": " + prev.error().message());
  auto hash = decodeHash(entry->Hash);
  if (!hash) return Fail("bad \"hash\": " + hash.error().message());
  if (entry->Seq == std::numeric_limits<std::uint64_t>::max()) return Fail("no sequence number is left after it");
  return ChainState{.seq = entry->Seq + 1, .prev = *hash};
}

// One line of the tail, looked at from the end of the log.
struct Line {
  LineSpan span;
  std::optional<ChainState> entry;  // when it is a complete entry
  bool torn = false;                // what a crash leaves: NUL bytes, or not whole JSON
  std::string reason;               // why it is no entry
};

[[nodiscard]] Result<Line> examine(io::File& log, const LineSpan& span) {
  Line line{.span = span, .entry = std::nullopt, .torn = true, .reason = {}};
  const std::string limit = std::to_string(kMaxLine) + " bytes";
  // No line that long is ever read as an entry, whatever its bytes; it is not read here.
  if (span.overLong || span.end - span.start > kMaxLine) {
    line.reason = span.terminated ? "longer than " + limit : std::string(kTorn) + "no line feed ends it and it is longer than " + limit;
    return line;
  }
  auto text = ReadSpan(log, span);
  if (!text) return Fail(text.error());
  auto state = stateAfter(*text);
  if (state) {
    line.entry = *state;
    return line;
  }
  line.torn = looksTorn(*text);
  line.reason = state.error().message();
  if (!span.terminated && line.torn) {
    line.reason = std::string(kTorn) + (text->find('\0') != std::string::npos
                                            ? "it holds NUL bytes"
                                            : "no line feed ends it and it is not whole JSON");
  }
  return line;
}

// Just past the first line feed at or after offset: the end of the line that ends there.
[[nodiscard]] Result<std::int64_t> pastLineFeed(io::File& log, std::int64_t offset) {
  std::array<std::uint8_t, 512> chunk{};
  for (;;) {
    auto n = log.ReadAt(chunk, offset);
    if (!n) return Fail(n.error());
    if (*n == 0) return offset;
    const auto* feed = std::find(chunk.data(), chunk.data() + *n, '\n');
    if (feed != chunk.data() + *n) return offset + (feed - chunk.data()) + 1;
    offset += static_cast<std::int64_t>(*n);
  }
}

// The tail of a log in which no line is a complete entry.
[[nodiscard]] Result<Tail> withoutEntries(const Line& last, int linesSeen) {
  if (linesSeen == 1 && !last.span.terminated && last.torn) return Tail{.state = {}, .keep = last.span.start};
  return Fail(notAnEntry(last.reason));
}

// Copies the bytes [begin, end) of from to the end of to, a chunk at a time.
[[nodiscard]] Status copyRange(io::File& from, io::File& to, std::int64_t begin, std::int64_t end) {
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (std::int64_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kCopyChunk));
    auto n = from.ReadAt(std::span(buffer).first(want), at);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("read " + from.name() + ": the file ended before its size");
    if (auto written = to.Write({reinterpret_cast<const char*>(buffer.data()), *n}); !written) return written;
    at += static_cast<std::int64_t>(*n);
  }
  return {};
}

struct TornFile {
  io::File file;
  std::string path;
};

// A new file for the torn bytes: the first free name of PATH.torn-<seconds>, -1, -2 ...
[[nodiscard]] Result<TornFile> createTornFile(std::string_view path, const io::FileSystem& files) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string base = std::string(path) + ".torn-" + std::to_string(std::chrono::floor<std::chrono::seconds>(now).count());
  for (int n = 0;; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    auto file = files.CreateExclusive(name, kTornPerm);
    if (file) return TornFile{std::move(*file), std::move(name)};
    if (file.error().sysErrno() != EEXIST || n + 1 >= kTornNames) return Fail(file.error());
  }
}

std::string waitText(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

Result<std::string> ReadSpan(io::File& file, const LineSpan& span) {
  std::string line(static_cast<std::size_t>(span.end - span.start), '\0');
  auto n = file.ReadAt(bytesOf(line), span.start);
  if (!n) return Fail(n.error());
  line.resize(*n);
  return line;
}

Result<Tail> ScanTail(io::File& log, std::int64_t size, std::int64_t maxRemnant) {
  std::optional<Line> last;
  int linesSeen = 0;
  for (std::int64_t end = size;;) {
    const std::int64_t budget = maxRemnant - (size - end);
    auto span = findLastLine(log, end, std::max(kMaxLine, budget));
    if (!span) return Fail(span.error());
    if (span->end <= span->start && !span->overLong) {
      if (!last) return Tail{.state = {}, .keep = size};
      return withoutEntries(*last, linesSeen);
    }
    auto line = examine(log, *span);
    if (!line) return Fail(line.error());
    ++linesSeen;
    if (line->entry) {
      if (!last) return Tail{.state = *line->entry, .keep = size};
      auto keep = pastLineFeed(log, span->end);
      if (!keep) return Fail(keep.error());
      return Tail{.state = *line->entry, .keep = *keep};
    }
    if (!last) last = *line;
    // Whole JSON that is no entry was written on purpose: a foreign file, never cut.
    if (!line->torn) {
      return Fail(notAnEntry(linesSeen == 1 ? line->reason
                                            : "torn, after a line that is not an audit entry either: " + line->reason));
    }
    if (span->overLong || size - span->start > maxRemnant) {
      return Fail(notAnEntry(std::string(kTorn) + "no audit entry in its last " + std::to_string(maxRemnant) + " bytes"));
    }
    if (span->start == 0) return withoutEntries(*last, linesSeen);
    end = span->start;
  }
}

Result<std::string> MoveTailAside(io::File& log, std::string_view path, std::int64_t keep, std::int64_t size,
                                  const io::FileSystem& files) {
  auto torn = createTornFile(path, files);
  if (!torn) return Fail(torn.error());
  Status saved = copyRange(log, torn->file, keep, size);
  if (saved) saved = torn->file.Sync();
  if (saved) saved = torn->file.Close();
  if (saved) saved = files.SyncDirectoryOf(torn->path);
  if (!saved) {
    (void)torn->file.Close();
    (void)files.Remove(torn->path);
    return Fail(saved.error());
  }
  if (auto cut = log.Truncate(keep); !cut) return Fail(cut.error());
  if (auto synced = log.Sync(); !synced) return Fail(synced.error());
  return std::move(torn->path);
}

Status LockForWriting(io::File& log, std::chrono::milliseconds wait) {
  auto locked = log.Lock(wait);
  if (locked || locked.error().sysErrno() != EWOULDBLOCK) return locked;
  return Fail(Error(std::string(kLockedOut) + "waited " + waitText(wait) + ")", EWOULDBLOCK));
}

}  // namespace tarvel::audit::internal
