// The parallel replay against the sequential loop: the same bytes on both streams, in the
// same interleaving, and the same exit code, over generated logs that mix every line
// shape, cut into blocks of many sizes and read in chunks of many sizes, with and without
// live input and read errors. The suite's name puts it in the ThreadSanitizer run.
#include "tarvel/replay/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tarvel/log/time.h"
#include "tarvel/replay/keys.h"
#include "tarvel/replay/replay.h"
#include "tarvel/replay/test_support.h"
#include "tarvel/replay/time_range.h"
#include "tarvel/replay/where.h"

namespace tarvel::replay {
namespace {

// Hands out a text in chunks of pseudo-random sizes up to maxChunk, then fails at failAt
// when given (else ends). A live reader says, always or now and then, that the next read
// would wait; beforeRead sees what has been handed out before each read.
class ChunkedReader final : public io::Reader {
 public:
  enum class Live { Never, Sometimes, Always };
  struct Shape {
    std::size_t maxChunk = 1 << 20;
    Live live = Live::Never;
    std::optional<std::size_t> failAt{};
  };
  ChunkedReader(std::string_view text, Shape shape, std::uint32_t seed,
                std::function<void(std::string_view)> beforeRead = {})
      : text_(text.substr(0, std::min(text.size(), shape.failAt.value_or(text.size())))), shape_(shape),
        chunks_(seed), ready_(seed + 1), beforeRead_(std::move(beforeRead)) {}

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (beforeRead_) beforeRead_(text_.substr(0, offset_));
    if (offset_ == text_.size() && shape_.failAt) return Fail("read failed");
    const std::size_t chunk = std::uniform_int_distribution<std::size_t>(1, shape_.maxChunk)(chunks_);
    const std::size_t n = std::min({buffer.size(), text_.size() - offset_, chunk});
    if (n > 0) std::memcpy(buffer.data(), text_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  bool ReadReady() override {
    return shape_.live == Live::Never || (shape_.live == Live::Sometimes && ready_() % 3 != 0);
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  Shape shape_;
  std::minstd_rand chunks_, ready_;
  std::function<void(std::string_view)> beforeRead_;
};

// An output that also adds what it is given to a transcript that both streams share, so
// that a comparison sees where each message falls among the lines.
class TeeOutput final : public io::Output {
 public:
  explicit TeeOutput(std::string& transcript) : transcript_(transcript) {}
  Status Write(std::string_view bytes) override {
    text_ += bytes;
    transcript_ += bytes;
    return {};
  }
  void Flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string& transcript_;
  std::string text_;
};

struct Outcome {
  int code;
  std::string out, err, transcript;
  bool operator==(const Outcome&) const = default;
};

struct Arrangement {
  unsigned threads = 1;  // 1: the sequential loop
  std::size_t blockBytes = kReplayBlockBytes;
  ChunkedReader::Shape shape{};
  std::uint32_t seed = 1;
};

Outcome replay(std::string_view input, Options options, const Arrangement& run) {
  ChunkedReader in(input, run.shape, run.seed);
  Outcome r{};
  TeeOutput out(r.transcript), err(r.transcript);
  options.Threads = 1;
  r.code = run.threads == 1 ? ReplayStream(in, out, err, options)
                            : ReplayParallel(in, out, err, options, run.threads, run.blockBytes);
  r.out = out.text();
  r.err = err.text();
  return r;
}

// Where two outcomes part, for a failure message that does not print megabytes.
std::string difference(const Outcome& got, const Outcome& want) {
  const auto at = std::ranges::mismatch(got.transcript, want.transcript).in1 - got.transcript.begin();
  return "codes " + std::to_string(got.code) + "/" + std::to_string(want.code) + ", transcripts of " +
         std::to_string(got.transcript.size()) + "/" + std::to_string(want.transcript.size()) +
         " bytes part at byte " + std::to_string(at) + ": \"" + got.transcript.substr(at, 60) + "\"";
}

// Runs the parallel replay with each block size against one sequential run.
void expectSame(std::string_view input, const Options& options, Arrangement run,
                std::span<const std::size_t> blockSizes, std::optional<int> wantCode = std::nullopt) {
  const Outcome want = replay(input, options, {.shape = run.shape});
  if (wantCode) {
    EXPECT_EQ(want.code, *wantCode);
  }
  for (const std::size_t blockBytes : blockSizes) {
    SCOPED_TRACE("block " + std::to_string(blockBytes));
    run.blockBytes = blockBytes;
    const Outcome got = replay(input, options, run);
    EXPECT_TRUE(got == want) << difference(got, want);
  }
}

constexpr std::string_view kNeedle = "needle";

// Lines of every short shape: records at every level (with source, nesting, non-ASCII
// text, escapes, terminal controls), plain text, broken JSON, empty lines, carriage
// returns inside and at the end, some holding the -grep text.
std::string shortLine(std::minstd_rand& random, int i) {
  static const std::vector<std::string> kShapes = {
      R"({"time":"2026-12-16T09:05:03.007123Z","level":"INFO","msg":"user login","user":"bob","n":)",
      R"({"time":"2026-12-16T09:05:04.5+02:00","level":"WARN","msg":"диск почти полон 磁盘 🚀","free":)",
      R"({"level":"DEBUG","msg":"cache \"warmed\"\n\u001b[31m","source":{"function":"f","file":"/a/b.go","line":7},"k":)",
      R"({"level":"ERROR","msg":"failed","req":{"id":"r-81","deep":{"a":[1,{"b":[true,null]}]}},"took":)",
      R"({"level":-4,"msg":"numeric level","v":)",
      R"({"msg":"broken", "n":)",
      "plain text, a stack frame at ",
      "\tat com.example.Main(Main.java:",
      "",
      "\r",
      "a\rb ",
  };
  const std::string& shape = kShapes[random() % kShapes.size()];
  std::string line = shape;
  if (!shape.empty() && shape != "\r") line += std::to_string(i);
  if (shape.starts_with("{\"") && shape.find("broken") == std::string::npos) line += "}";
  if (random() % 7 == 0) line.insert(line.size() / 2, kNeedle);
  return line + (random() % 5 == 0 ? "\r\n" : "\n");
}

// Lines at and beyond the limit, each followed by a short record.
std::string longLine(std::minstd_rand& random) {
  const auto x = [](std::size_t n) { return std::string(n, 'x'); };
  const auto json = [](std::size_t n) { return "{\"msg\":\"" + std::string(n - 10, 'm') + "\"}"; };
  const std::string shapes[] = {
      json(kMaxLineBytes),
      json(kMaxLineBytes - 1) + "\r",
      x(kMaxLineBytes + 1),
      x(kMaxLineBytes) + "\r",  // the carriage return makes it one too long
      x(kMaxLineBytes + 1 - kNeedle.size()) + std::string(kNeedle) + "y",
      x(kMaxLineBytes + 2 - kNeedle.size()) + std::string(kNeedle),  // the text only beyond the first part
      x(2 * kMaxLineBytes + 3) + "\r\r",
  };
  return shapes[random() % std::size(shapes)] + "\n{\"msg\":\"after\"}\n";
}

// A generated log of count lines, with longCount lines at or over the limit among them,
// and one of the ways an input may end.
std::string generate(std::uint32_t seed, int count, int longCount = 0) {
  std::minstd_rand random(seed);
  std::string log;
  for (int i = 0; i < count; ++i) {
    log += longCount > 0 && static_cast<int>(random() % count) < longCount ? longLine(random) : shortLine(random, i);
  }
  const std::string endings[] = {"", "{\"msg\":\"no line feed\"}", "last\r", "\r", "\n"};
  return log + endings[seed % std::size(endings)];
}

// Options whose records must pass the -where expression given, so that plain-text lines
// follow the fate of the record before them, across block boundaries too.
Options where(std::string_view expression, Options options = {.NoColor = true}) {
  auto condition = ParseWhere(expression);
  EXPECT_TRUE(condition) << expression;
  if (condition) options.Where.push_back(*condition);
  return options;
}

Options since(std::string_view bound) {
  Options options{.NoColor = true};
  auto time = ParseTimeBound(bound, log::Time::FromUnix(1'800'000'000, 0, 0));
  EXPECT_TRUE(time) << bound;
  if (time) options.Range.since = *time;
  return options;
}

// The flag combinations of the program that change what a line shows.
std::vector<Options> flagSets() {
  return {
      where("level=ERROR"),
      where("msg~e", {.Grep = "i", .NoColor = true}),
      since("2026-12-16T09:05:04Z"),
      {.NoColor = true, .Keys = AutoKeys(), .Attrs = {.Hide = {"n"}}},
      {.NoColor = true},
      {},
      {.NoColor = true, .AddSource = true},
      {.NoColor = true, .TimeFormat = "%Y-%m-%d %H:%M:%S%z %6N"},
      {.Level = log::LogLevel::Warn, .NoColor = true},
      {.Grep = std::string(kNeedle), .NoColor = true},
      {.Level = log::LogLevel::Info, .Grep = "e", .AddSource = true, .TimeFormat = "%H:%M"},
  };
}

constexpr std::size_t kBlockSizes[] = {1, 2, 7, 64, 1000, kReplayBlockBytes};
constexpr std::size_t kChunkSizes[] = {1, 13, 4096, 1 << 20};

TEST(ParallelReplay, WritesWhatTheSequentialLoopWritesForEveryShapeAndFlag) {
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    const std::string log = generate(seed, 150);
    const std::size_t blockBytes = kBlockSizes[seed % std::size(kBlockSizes)];
    const Arrangement run{.threads = 2 + seed % 3,
                  .shape = {.maxChunk = kChunkSizes[seed / 3 % std::size(kChunkSizes)], .live = seed % 4 == 0 ? ChunkedReader::Live::Sometimes : ChunkedReader::Live::Never},
                  .seed = seed};
    for (const Options& options : flagSets()) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", grep \"" + options.Grep + "\", colour " +
                   std::to_string(!options.NoColor));
      expectSame(log, options, run, std::span(&blockBytes, 1));
    }
  }
}

TEST(ParallelReplay, LinesAtAndOverTheLimitAndTheirNoticesKeepTheirPlace) {
  const std::vector<Options> options = {{.NoColor = true},
                                        {.Grep = std::string(kNeedle)},
                                        {.Level = log::LogLevel::Error, .NoColor = true},
                                        where("msg~a")};
  constexpr std::size_t kBlocks[] = {5, 4096, kReplayBlockBytes};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const std::string log = generate(seed, 8, 3);
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectSame(log, options[seed % options.size()], {.threads = 2 + seed % 3, .shape = {.maxChunk = 300'000}, .seed = seed},
               kBlocks);
  }
}

// Everything before the error is shown, then the error; the part of a line read before
// it is not, but the part of an over-long line already copied is, ended by a line feed.
TEST(ParallelReplay, ReadErrorsShowWhatCameBeforeThemAtEveryOffset) {
  const std::string shortLog = generate(7, 200);
  const std::string before = generate(4, 30, 0) + "\n";
  const std::string longLog = before + std::string(kMaxLineBytes + 5000, 'x') + "\n{\"msg\":\"after\"}\n";
  struct Case {
    std::string_view log;
    std::size_t failAt;
  };
  std::vector<Case> cases = {{shortLog, 0}, {shortLog, 1}, {shortLog, shortLog.size()}, {longLog, longLog.size()}};
  for (std::size_t at = 3; at < shortLog.size(); at += 397) cases.push_back({shortLog, at});
  for (std::size_t at = shortLog.find('\n', 500); cases.size() < 20; at = shortLog.find('\n', at + 300)) {
    cases.push_back({shortLog, at});      // just before a line feed
    cases.push_back({shortLog, at + 1});  // just after
  }
  for (const std::size_t intoLongLine : {std::size_t{10}, kMaxLineBytes, kMaxLineBytes + 1, kMaxLineBytes + 100}) {
    cases.push_back({longLog, before.size() + intoLongLine});
  }
  constexpr std::size_t kBlocks[] = {3, 256, kReplayBlockBytes};
  for (const Case& c : cases) {
    SCOPED_TRACE("fail at " + std::to_string(c.failAt) + " of " + std::to_string(c.log.size()));
    expectSame(c.log, {.NoColor = true}, {.threads = 4, .shape = {.maxChunk = 2000, .failAt = c.failAt}}, kBlocks, 1);
  }
}

// A live input: at every read that may wait, all the lines read before it are out, so a
// line that arrives alone is shown at once.
TEST(ParallelReplay, BeforeAReadThatMayWaitEveryLineReadIsFlushed) {
  const std::string log = generate(11, 300);
  for (const unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    HeldOutput out;
    io::StringOutput err;
    std::size_t reads = 0;
    auto check = [&](std::string_view delivered) {
      ++reads;
      const std::string_view complete = delivered.substr(0, delivered.rfind('\n') + 1);
      ASSERT_EQ(out.flushed(), replay(complete, {.NoColor = true}, {}).out) << "at read " << reads;
    };
    ChunkedReader in(log, {.maxChunk = 700, .live = ChunkedReader::Live::Always}, threads, check);
    const int code = threads == 1 ? ReplayStream(in, out, err, {.NoColor = true, .Threads = 1})
                                  : ReplayParallel(in, out, err, {.NoColor = true}, threads, 1000);
    EXPECT_EQ(code, 0);
    EXPECT_GT(reads, 20u);
  }
}

// An output that loses everything, as a closed pipe does when SIGPIPE is ignored: the
// replay still reads its input to the end and returns; no worker waits for ever.
TEST(ParallelReplay, LostOutputNeverLeavesAThreadWaiting) {
  class LostOutput final : public io::Output {
   public:
    Status Write(std::string_view) override { return Fail("write: broken pipe"); }
    void Flush() override {}
    bool Lost() const override { return true; }
  };
  const std::string log = generate(5, 3000);
  for (const std::size_t blockBytes : {std::size_t{64}, std::size_t{4096}}) {
    ChunkedReader in(log, {}, 1);
    LostOutput out, err;
    EXPECT_EQ(ReplayParallel(in, out, err, {}, 4, blockBytes), 0);
  }
}

}  // namespace
}  // namespace tarvel::replay
