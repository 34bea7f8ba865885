// Log levels: a signed integer whose named values are DEBUG -4, INFO 0, WARN 4 and ERROR 8.
// Any other value is a valid level too; its text form names the band it falls in and the
// signed distance from that band's named value (INFO+2, DEBUG-2, ERROR+4).
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace tarvel::log {

enum class LogLevel : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR", or a band name with its offset ("INFO+2").
std::string LevelText(LogLevel level);

// Where a handler gets its current minimum level from.
class LevelSource {
 public:
  virtual ~LevelSource() = default;
  virtual LogLevel Level() const = 0;

  // A source that always gives level.
  static std::shared_ptr<const LevelSource> Fixed(LogLevel level);
};

// A minimum level that can be changed while handlers use it. Thread-safe.
class LevelVar final : public LevelSource {
 public:
  explicit LevelVar(LogLevel level = LogLevel::Info) : level_(static_cast<int>(level)) {}
  LogLevel Level() const override { return static_cast<LogLevel>(level_.load(std::memory_order_relaxed)); }
  void Set(LogLevel level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }

 private:
  std::atomic<int> level_;
};

}  // namespace tarvel::log
