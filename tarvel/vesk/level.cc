#include "tarvel/vesk/level.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// Lower-cased text made of ASCII letters only, the form level names nearly always take:
// it has no white space to trim and nothing to fold beyond ASCII case. None otherwise.
std::optional<std::string_view> foldLetters(std::string_view text, std::span<char> buffer) {
  if (text.empty() || text.size() > buffer.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      buffer[i] = c;
    } else if (c >= 'A' && c <= 'Z') {
      buffer[i] = static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return std::string_view(buffer.data(), text.size());
}

std::optional<log::LogLevel> lookUp(std::string_view folded) {
  for (const LevelName& entry : kLevelNames) {
    if (folded == entry.name) return entry.level;
  }
  return std::nullopt;
}

}  // namespace

Result<log::LogLevel> LevelFromString(std::string_view text) {
  char buffer[8];
  if (const auto letters = foldLetters(text, buffer)) {
    if (const auto level = lookUp(*letters)) return *level;
  } else if (const auto level = lookUp(utf8::LowerForAsciiMatch(utf8::TrimSpace(text)))) {
    return *level;
  }
  // The message quotes the text as given, so stray blanks and case stay visible.
  return Fail("vesk: unknown level " + Quote(text));
}

}  // namespace tarvel::vesk
