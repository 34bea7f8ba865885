// One log record as handed to a handler: time (the zero time when it has none), level,
// message, optional call site and the attributes in the order they were added.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/log/level.h"
#include "tarvel/log/time.h"
#include "tarvel/log/value.h"

namespace tarvel::log {

// Where a record was made. Function and file are the compiler's static strings.
struct CallSite {
  std::string_view function;
  std::string_view file;  // "/"-separated path
  std::uint32_t line = 0;

  static CallSite From(const std::source_location& loc) {
    return {loc.function_name(), loc.file_name(), loc.line()};
  }
};

struct LogRecord {
  Time time;  // zero: the record has no time
  LogLevel level = LogLevel::Info;
  std::string message;
  std::optional<CallSite> source;
  std::vector<LogAttr> attrs;

  void Add(LogAttr attr) { attrs.push_back(std::move(attr)); }
};

}  // namespace tarvel::log
