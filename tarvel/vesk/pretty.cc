#include "tarvel/vesk/pretty.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "tarvel/base/append.h"
#include "tarvel/base/terminal_text.h"
#include "tarvel/log/time.h"
#include "tarvel/vesk/render.h"
#include "tarvel/vesk/source.h"

namespace tarvel::vesk {
namespace {

// Line buffers shared by every handler in the process, so that rendering a record reuses
// memory that an earlier line already grew instead of allocating its own.
class BufferPool {
 public:
  std::string Get() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return {};
    std::string buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void Put(std::string buffer) {
    // One huge line must not pin its memory for the rest of the process, and a burst of
    // threads must not leave more buffers behind than steady use needs.
    if (buffer.capacity() > kMaxPooledCapacity) return;
    buffer.clear();
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxPooled) free_.push_back(std::move(buffer));
  }

 private:
  static constexpr std::size_t kMaxPooled = 64;
  static constexpr std::size_t kMaxPooledCapacity = 64 * 1024;
  std::mutex mu_;
  std::vector<std::string> free_;
};

BufferPool& linePool() {
  static BufferPool pool;
  return pool;
}

// Holds a pooled buffer for one line and gives it back on every way out.
class PooledLine {
 public:
  PooledLine() : text_(linePool().Get()) {}
  ~PooledLine() { linePool().Put(std::move(text_)); }
  PooledLine(const PooledLine&) = delete;
  PooledLine& operator=(const PooledLine&) = delete;
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// The default layout, %H:%M:%S.%3N, written directly: nearly every run uses it, and the
// general layout interpreter costs more than all the rest of the time column. The clock
// time is the one in the time's own offset; milliseconds are truncated, as %3N does.
std::array<char, 12> clockMillis(log::Time t) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  const auto floorMod = [](std::int64_t value) {
    const std::int64_t rest = value % kSecondsPerDay;
    return rest < 0 ? rest + kSecondsPerDay : rest;
  };
  const std::int64_t second = floorMod(floorMod(t.unixSeconds()) + t.offsetSeconds());
  const int millis = t.nanos() / 1'000'000;
  const auto digit = [](std::int64_t value) { return static_cast<char>('0' + value); };
  return {digit(second / 36000),   digit(second / 3600 % 10), ':',
          digit(second / 600 % 6), digit(second / 60 % 10),   ':',
          digit(second % 60 / 10), digit(second % 10),        '.',
          digit(millis / 100),     digit(millis / 10 % 10),   digit(millis % 10)};
}

// The time column and the blank after it, in the default layout or the one asked for.
void appendTime(std::string& out, log::Time t, std::string_view layout, bool color) {
  if (layout == kDefaultTimeFormat) {
    const std::array<char, 12> clock = clockMillis(t);
    const std::string_view text(clock.data(), clock.size());
    if (color) {
      AppendAll(out, kDim, text, kReset, ' ');
    } else {
      AppendAll(out, text, ' ');
    }
    return;
  }
  writeColor(out, color, kDim);
  log::AppendLayout(out, t, layout);
  writeColor(out, color, kReset);
  out += ' ';
}

// The level and the message, with the blank between and after the time that precedes them.
// A message is written as it stands unless it holds what a terminal would obey.
void appendLevelAndMessage(std::string& out, const log::LogRecord& record, bool color) {
  const std::string_view message = record.message;
  if (!IsTerminalSafe(message)) {
    if (color) {
      AppendAll(out, levelColor(record.level), levelLabel(record.level), kReset, ' ', kBold);
    } else {
      AppendAll(out, levelLabel(record.level), ' ');
    }
    AppendTerminalSafe(out, message);
    writeColor(out, color, kReset);
  } else if (color) {
    AppendAll(out, levelColor(record.level), levelLabel(record.level), kReset, ' ', kBold, message, kReset);
  } else {
    AppendAll(out, levelLabel(record.level), ' ', message);
  }
}

void appendCallSite(std::string& buf, const log::CallSite& site, bool color) {
  if (site.file.empty()) return;
  buf += ' ';
  writeColor(buf, color, kDim);
  buf += '(';
  AppendTerminalSafe(buf, shortSourcePath(site.file));
  buf += ':';
  char digits[16];
  buf.append(digits, std::to_chars(digits, digits + sizeof digits, site.line).ptr);
  buf += ')';
  writeColor(buf, color, kReset);
}

}  // namespace

PrettyHandler::PrettyHandler(io::Writer& w, PrettyHandlerOptions options, std::shared_ptr<std::mutex> mu)
    : w_(w), mu_(mu ? std::move(mu) : std::make_shared<std::mutex>()), opts_(std::move(options)) {
  if (!opts_.Level) opts_.Level = log::LevelSource::Fixed(log::LogLevel::Info);
  if (opts_.TimeFormat.empty()) opts_.TimeFormat = kDefaultTimeFormat;
}

bool PrettyHandler::Enabled(log::LogLevel level) const {
  return static_cast<int>(level) >= static_cast<int>(opts_.Level->Level());
}

Status PrettyHandler::Handle(const log::LogRecord& record) {
  PooledLine line;
  Render(line.text(), record);
  std::lock_guard lock(*mu_);
  return w_.Write(line.text());
}

void PrettyHandler::Render(std::string& out, const log::LogRecord& record) const {
  RenderHead(out, record);
  for (const log::LogAttr& attr : record.attrs) writeAttr(out, group_, attr, !opts_.NoColor);
  out += '\n';
}

void PrettyHandler::RenderHead(std::string& out, const log::LogRecord& record) const {
  const bool color = !opts_.NoColor;
  if (!record.time.IsZero()) appendTime(out, record.time, opts_.TimeFormat, color);
  appendLevelAndMessage(out, record, color);
  if (opts_.AddSource && record.source) appendCallSite(out, *record.source, color);
  for (const log::LogAttr& attr : attrs_) writeAttr(out, group_, attr, color);
}

std::shared_ptr<log::LogHandler> PrettyHandler::WithAttrs(std::span<const log::LogAttr> attrs) const {
  auto derived = std::make_shared<PrettyHandler>(*this);
  derived->attrs_.insert(derived->attrs_.end(), attrs.begin(), attrs.end());
  return derived;
}

std::shared_ptr<log::LogHandler> PrettyHandler::WithGroup(std::string_view name) const {
  auto derived = std::make_shared<PrettyHandler>(*this);
  if (name.empty()) return derived;
  if (!derived->group_.empty()) derived->group_ += '.';
  derived->group_ += name;
  return derived;
}

std::string_view levelLabel(log::LogLevel level) {
  const int value = static_cast<int>(level);
  if (value < 0) return "DBG";
  if (value < 4) return "INF";
  if (value < 8) return "WRN";
  return "ERR";
}

std::string_view levelColor(log::LogLevel level) {
  const int value = static_cast<int>(level);
  if (value < 0) return "\x1b[36m";
  if (value < 4) return "\x1b[32m";
  if (value < 8) return "\x1b[33m";
  return "\x1b[31m";
}

}  // namespace tarvel::vesk
