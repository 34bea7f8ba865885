/*
 * Renders a numeric log level as its band name and signed offset, and supplies a constant
 * LevelSource. bandOf checks the named values in rising order, and LevelText subtracts the chosen
 * band's base.
 */
#include "tarvel/log/level.h"

namespace tarvel::log {
namespace {

struct Band {
  const char* name;
  int base;
};

Band bandOf(int level) {
  if (level < static_cast<int>(LogLevel::Info)) return {"DEBUG", static_cast<int>(LogLevel::Debug)};
  if (level < static_cast<int>(LogLevel::Warn)) return {"INFO", static_cast<int>(LogLevel::Info)};
  if (level < static_cast<int>(LogLevel::Error)) return {"WARN", static_cast<int>(LogLevel::Warn)};
  return {"ERROR", static_cast<int>(LogLevel::Error)};
}

class FixedLevel final : public LevelSource {
 public:
  explicit FixedLevel(LogLevel level) : level_(level) {}
  LogLevel Level() const override { return level_; }

 private:
  LogLevel level_;
};

}  // namespace

std::string LevelText(LogLevel level) {
  const int value = static_cast<int>(level);
  const Band band = bandOf(value);
  std::string text = band.name;
  const int offset = value - band.base;
  // to_string supplies the minus sign, so only positive offsets need '+': -6 lies below Info,
  // giving DEBUG and -6-(-4), so DEBUG-2.
  if (offset > 0) text += '+';
  if (offset != 0) text += std::to_string(offset);
  return text;
}

std::shared_ptr<const LevelSource> LevelSource::Fixed(LogLevel level) {
  return std::make_shared<const FixedLevel>(level);
}

}  // namespace tarvel::log
