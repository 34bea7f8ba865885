#include "tarvel/vesk/level.h"

#include <string>

#include "tarvel/base/quote.h"
#include "tarvel/base/utf8.h"

namespace tarvel::vesk {
namespace {

struct LevelName {
  std::string_view name;
  log::LogLevel level;
};

// The names people and logging libraries actually write; the empty text counts as "no
// preference", which means INFO.
constexpr LevelName kLevelNames[] = {
    {"", log::LogLevel::Info},       {"debug", log::LogLevel::Debug}, {"dbg", log::LogLevel::Debug},
    {"trace", log::LogLevel::Debug}, {"info", log::LogLevel::Info},   {"warn", log::LogLevel::Warn},
    {"warning", log::LogLevel::Warn}, {"error", log::LogLevel::Error}, {"err", log::LogLevel::Error},
    {"fatal", log::LogLevel::Error},
};

}  // namespace

Result<log::LogLevel> LevelFromString(std::string_view text) {
  const std::string folded = utf8::LowerForAsciiMatch(utf8::TrimSpace(text));
  for (const LevelName& entry : kLevelNames) {
    if (folded == entry.name) return entry.level;
  }
  // The message quotes the text as given, so stray blanks and case stay visible.
  return Fail("vesk: unknown level " + Quote(text));
}

}  // namespace tarvel::vesk
