// Errors are values: every operation that can fail returns Result<T> (or Status when
// there is nothing to return). An Error carries a plain message that grows by wrapping
// ("could not read x: " + cause) and, when it came from the operating system, the errno
// value so that callers can still ask what went wrong underneath.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel {

class Error {
 public:
  explicit Error(std::string message, int sysErrno = 0)
      : message_(std::move(message)), sysErrno_(sysErrno) {}

  const std::string& message() const { return message_; }
  // The errno of the system call that failed underneath, or 0.
  int sysErrno() const { return sysErrno_; }

  // "context: message", keeping the errno of the cause.
  [[nodiscard]] Error Wrap(std::string_view context) const {
    std::string wrapped(context);
    wrapped += ": ";
    wrapped += message_;
    return Error(std::move(wrapped), sysErrno_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  int sysErrno_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message, int sysErrno = 0) {
  return std::unexpected<Error>(Error(std::move(message), sysErrno));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace tarvel
