// Replay on any bytes: the first byte chooses the settings (level, colour, call site,
// and whether the next lines give a time layout and a -grep text); every further line
// goes through filter, decode and render as vesk replays it. Whatever is written ends
// with a line feed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/vesk/cli.h"
#include "cmd/vesk/output.h"
#include "cmd/vesk/replay.h"
#include "tarvel/log/level.h"
#include "tarvel/vesk/pretty.h"

namespace {

using namespace tarvel;

void require(bool holds) {
  if (!holds) std::abort();
}

// The text up to the next line feed, which is consumed too.
std::string_view takeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

veskcmd::config settingsFrom(std::string_view& text) {
  constexpr log::LogLevel kLevels[] = {log::LogLevel::Debug, log::LogLevel::Info, log::LogLevel::Warn,
                                       log::LogLevel::Error};
  const auto choice = static_cast<std::uint8_t>(text.front());
  text.remove_prefix(1);
  veskcmd::config cfg{.level = kLevels[choice & 3], .noColor = (choice & 4) != 0, .addSource = (choice & 8) != 0};
  if (choice & 16) cfg.timeFormat = takeLine(text);
  if (choice & 32) cfg.grep = takeLine(text);
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) return 0;
  const veskcmd::config cfg = settingsFrom(text);
  veskcmd::StringOutput out;
  vesk::PrettyHandler handler(out, {.Level = log::LevelSource::Fixed(cfg.level),
                                    .TimeFormat = cfg.timeFormat,
                                    .NoColor = cfg.noColor,
                                    .AddSource = cfg.addSource});
  while (!text.empty()) veskcmd::processLine(takeLine(text), out, handler, cfg);
  require(out.text().empty() || out.text().back() == '\n');
  return 0;
}
