// The pretty handler: renders each record as one compact, human-readable line (time,
// a three-letter level label, the message, optionally the call site, then key=value
// attributes), with ANSI colours unless switched off, and writes it in one Write call.
// What a record holds cannot drive the terminal: the message, keys, group names, the
// call-site file and text nested in values are written terminal-safe (controls, C1 and
// bidi characters escaped; a line feed followed by four spaces, so that only a record
// starts a line at the first column), and string values holding such characters are quoted.
//
// Handle may run on many threads at once: each call renders into a buffer of its own
// from a process-wide pool, and the mutex (shared by derived handlers, or by any handlers
// given the same one) is held only for the single write of the finished line.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/io/reader.h"
#include "tarvel/log/handler.h"

namespace tarvel::vesk {

// The time layout used when none is given: 24-hour clock with milliseconds, 09:05:03.007.
inline constexpr std::string_view kDefaultTimeFormat = "%H:%M:%S.%3N";

struct PrettyHandlerOptions {
  std::shared_ptr<const log::LevelSource> Level{};  // null: INFO
  std::string TimeFormat{};                        // strftime with %N; empty: kDefaultTimeFormat
  bool NoColor = false;
  bool AddSource = false;
};

class PrettyHandler final : public log::LogHandler {
 public:
  // w is not owned and must outlive the handler. mu guards writes to w; pass the same
  // one to handlers that share w (null: a new mutex).
  PrettyHandler(io::Writer& w, PrettyHandlerOptions options, std::shared_ptr<std::mutex> mu = nullptr);

  bool Enabled(log::LogLevel level) const override;
  // Renders and writes one line; the level is not compared with the minimum here.
  // Returns the error of the write.
  [[nodiscard]] Status Handle(const log::LogRecord& record) override;
  std::shared_ptr<log::LogHandler> WithAttrs(std::span<const log::LogAttr> attrs) const override;
  std::shared_ptr<log::LogHandler> WithGroup(std::string_view name) const override;

  // Appends the rendered line (with its line feed) to out, as Handle writes it.
  void Render(std::string& out, const log::LogRecord& record) const;
  // Appends what Render writes before the record's own attributes: the time, level,
  // message, call site and the handler's attributes. For a renderer that writes the
  // record's attributes itself (writeKey and writeString, under the handler's group if
  // it has one), then the line feed.
  void RenderHead(std::string& out, const log::LogRecord& record) const;

 private:
  io::Writer& w_;
  std::shared_ptr<std::mutex> mu_;
  PrettyHandlerOptions opts_;
  std::vector<log::LogAttr> attrs_;
  std::string group_;
};

// "DBG" below 0, "INF" 0..3, "WRN" 4..7, "ERR" 8 and above.
std::string_view levelLabel(log::LogLevel level);
// Cyan, green, yellow and red for the same bands.
std::string_view levelColor(log::LogLevel level);

}  // namespace tarvel::vesk
