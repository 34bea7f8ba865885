/*
 * Builds the -j parser, a closure holding a reference to threads, which must outlive it; a failure
 * leaves threads unchanged.
 */
#include "cmd/vesk/thread_flag.h"

#include <charconv>

namespace tarvel::veskcmd {

std::function<Status(std::string_view)> threadCount(unsigned& threads) {
  return [&threads](std::string_view text) -> Status {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto parsed = std::from_chars(text.data(), end, value);
    // Rejects "4x", empty or signed text, overflow and zero.
    if (parsed.ec != std::errc() || parsed.ptr != end || value == 0) {
      return Fail(Error("a thread count is a whole number from 1 up"));
    }
    threads = value;
    return {};
  };
}

}  // namespace tarvel::veskcmd
