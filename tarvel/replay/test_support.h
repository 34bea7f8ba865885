// Helpers shared by the replay tests: a reader that hands out scripted pieces, output held
// back until a flush, and a follow loop driven step by step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/replay/replay.h"

namespace tarvel::replay {

// The input a reader hands out in pieces, and a failure after them when asked to.
class ScriptedReader final : public io::Reader {
 public:
  ScriptedReader(std::vector<std::string> pieces, std::function<void()> beforeEachRead = {},
                 std::optional<std::string> failure = std::nullopt)
      : pieces_(pieces.begin(), pieces.end()), beforeEachRead_(std::move(beforeEachRead)), failure_(std::move(failure)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (beforeEachRead_) beforeEachRead_();
    if (pieces_.empty()) {
      if (failure_) return Fail(*failure_);
      return 0;
    }
    std::string& piece = pieces_.front();
    const std::size_t n = std::min(piece.size(), buffer.size());
    std::memcpy(buffer.data(), piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> pieces_;
  std::function<void()> beforeEachRead_;
  std::optional<std::string> failure_;
};

// Holds written bytes back until Flush, like the program's standard output.
class HeldOutput final : public io::Output {
 public:
  Status Write(std::string_view bytes) override {
    held_ += bytes;
    return {};
  }
  void Flush() override {
    flushed_ += held_;
    held_.clear();
  }
  const std::string& flushed() const { return flushed_; }

 private:
  std::string held_, flushed_;
};

// A FollowWait that runs the next step each time following reaches the end of its file,
// and stops following after the last one.
inline FollowWait StepsThenStop(std::vector<std::function<void()>> steps) {
  return [steps = std::move(steps), next = std::size_t{0}]() mutable {
    if (next == steps.size()) return false;
    steps[next++]();
    return true;
  };
}

}  // namespace tarvel::replay
