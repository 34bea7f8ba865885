// Helpers shared by the replay tests: output held back until a flush, and a follow loop
// driven step by step.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/io/output.h"
#include "tarvel/replay/replay.h"

namespace tarvel::replay {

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
