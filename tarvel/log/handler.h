// The interface every log handler implements, and the Logger that feeds records to one.
//
// A Logger stamps each record with the current time and its call site, asks the handler's
// Enabled, then calls Handle and hands Handle's error back to its caller, so that a
// record that could not be written is never mistaken for one that was. Handlers must be
// safe for concurrent Handle calls; a Logger is as thread-safe as its handler.
#pragma once

#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/log/record.h"

namespace tarvel::log {

class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual bool Enabled(LogLevel level) const = 0;
  [[nodiscard]] virtual Status Handle(const LogRecord& record) = 0;
  // A handler that adds attrs to every record, sharing this handler's output.
  virtual std::shared_ptr<LogHandler> WithAttrs(std::span<const LogAttr> attrs) const = 0;
  // A handler that puts every later attribute under the group name.
  virtual std::shared_ptr<LogHandler> WithGroup(std::string_view name) const = 0;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<LogHandler> handler) : handler_(std::move(handler)) {}

  // Logs one record unless the handler is not enabled for level (then it succeeds without
  // doing anything); returns the handler's error.
  [[nodiscard]] Status Log(LogLevel level, std::string_view message, std::vector<LogAttr> attrs = {},
                           std::source_location where = std::source_location::current());

  [[nodiscard]] Status Debug(std::string_view message, std::vector<LogAttr> attrs = {},
                             std::source_location where = std::source_location::current()) {
    return Log(LogLevel::Debug, message, std::move(attrs), where);
  }
  [[nodiscard]] Status Info(std::string_view message, std::vector<LogAttr> attrs = {},
                            std::source_location where = std::source_location::current()) {
    return Log(LogLevel::Info, message, std::move(attrs), where);
  }
  [[nodiscard]] Status Warn(std::string_view message, std::vector<LogAttr> attrs = {},
                            std::source_location where = std::source_location::current()) {
    return Log(LogLevel::Warn, message, std::move(attrs), where);
  }
  [[nodiscard]] Status Error(std::string_view message, std::vector<LogAttr> attrs = {},
                             std::source_location where = std::source_location::current()) {
    return Log(LogLevel::Error, message, std::move(attrs), where);
  }

  // A logger whose handler adds attrs to every record.
  Logger With(std::span<const LogAttr> attrs) const { return Logger(handler_->WithAttrs(attrs)); }
  Logger WithGroup(std::string_view name) const { return Logger(handler_->WithGroup(name)); }

  LogHandler& handler() const { return *handler_; }

 private:
  std::shared_ptr<LogHandler> handler_;
};

}  // namespace tarvel::log
