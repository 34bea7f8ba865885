#include "tarvel/log/handler.h"

#include "tarvel/log/time.h"

namespace tarvel::log {

Status Logger::Log(LogLevel level, std::string_view message, std::vector<LogAttr> attrs,
                   std::source_location where) {
  // Asked before the time is read and the record built, so that a disabled level costs
  // one virtual call.
  if (!handler_->Enabled(level)) return {};
  const LogRecord record{Time::Now(), level, std::string(message), CallSite::From(where), std::move(attrs)};
  return handler_->Handle(record);
}

}  // namespace tarvel::log
