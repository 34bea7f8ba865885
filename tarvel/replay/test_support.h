// Helpers shared by the replay tests: a reader that hands out scripted pieces, output held
// back until a flush, a follow loop driven step by step or run beside a writer thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// Runs follow (a FollowFile or FollowName call with the wait it is given) while a writer
// thread, started once following has the file open, runs write; following stops once
// out holds wantBytes bytes, or after a deadline only a failure meets. Returns what
// follow returned, after the writer has ended.
inline int FollowWhileWriting(const std::function<int(const FollowWait&)>& follow, const std::function<void()>& write,
                              const HeldOutput& out, std::size_t wantBytes) {
  std::thread writer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const int code = follow([&] {
    if (!writer.joinable()) writer = std::thread(write);
    if (out.flushed().size() >= wantBytes) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::steady_clock::now() < deadline;
  });
  if (writer.joinable()) writer.join();
  return code;
}

// Where got first differs from want, for a failure message.
inline std::string DescribeDifference(std::string_view got, std::string_view want) {
  const auto at = static_cast<std::size_t>(std::ranges::mismatch(got, want).in1 - got.begin());
  return std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) + "; first difference: " +
         std::string(got.substr(at < 40 ? 0 : at - 40, 80));
}

}  // namespace tarvel::replay
