#include "tarvel/io/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel::io {
namespace {

// Hands out its text a few bytes at a time, so that lines straddle reads and the
// buffer has to grow and compact.
class TrickleReader final : public Reader {
 public:
  TrickleReader(std::string_view text, std::size_t step) : text_(text), step_(step) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), text_.size(), step_});
    std::copy_n(text_.begin(), n, buffer.begin());
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t step_;
};

class FailingReader final : public Reader {
 public:
  Result<std::size_t> Read(std::span<std::uint8_t>) override { return Fail("read stdin: input/output error", 5); }
};

struct Outcome {
  std::vector<std::string> lines;
  std::string error;  // empty when the input was read to its end
};

Outcome readAll(Reader& input, std::size_t initial, std::size_t maxLine) {
  LineReader reader(input, initial, maxLine);
  Outcome out;
  for (;;) {
    auto line = reader.Next();
    if (!line) {
      out.error = line.error().message();
      return out;
    }
    if (!*line) return out;
    out.lines.emplace_back(**line);
  }
}

TEST(LineReader, SplitsLinesWhateverTheReadSizes) {
  struct Case {
    std::string_view name, input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty input", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"blank lines are lines", "\n\na\n", {"", "", "a"}},
      {"carriage return before line feed dropped", "a\r\nb\r\n", {"a", "b"}},
      {"carriage return at the very end dropped", "a\r", {"a"}},
      {"carriage return inside kept", "a\rb\n", {"a\rb"}},
      {"lone carriage return line", "\r\nx", {"", "x"}},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1, 3, 64}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      TrickleReader input(c.input, step);
      Outcome got = readAll(input, 2, 16);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.lines, c.want);
    }
  }
}

TEST(LineReader, LineLimitCountsBytesBeforeTheLineFeed) {
  const std::string atLimit(8, 'x');
  const std::string overLimit(9, 'x');
  struct Case {
    std::string name, input;
    std::size_t wantLines;
    bool wantError;
  };
  const Case cases[] = {
      {"at the limit with line feed", atLimit + "\nok\n", 2, false},
      {"at the limit at the end", "ok\n" + atLimit, 2, false},
      {"carriage return counts", std::string(7, 'x') + "\r\n", 1, false},
      {"carriage return over the limit", atLimit + "\r\n", 0, true},
      {"one over with line feed", "ok\n" + overLimit + "\nlater\n", 1, true},
      {"one over at the end", overLimit, 0, true},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1, 5, 100}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      TrickleReader input(c.input, step);
      Outcome got = readAll(input, 1, 8);
      EXPECT_EQ(got.lines.size(), c.wantLines);
      if (c.wantError) {
        EXPECT_EQ(got.error, "line too long (more than 8 bytes): token too long");
      } else {
        EXPECT_EQ(got.error, "");
      }
    }
  }
}

TEST(LineReader, ReadFailureIsReturned) {
  FailingReader input;
  Outcome got = readAll(input, 16, 16);
  EXPECT_EQ(got.error, "read stdin: input/output error");
}

TEST(LineReader, KnowsWhetherAnotherLineIsBuffered) {
  StringReader input("a\nb\nc");
  LineReader reader(input, 64, 64);
  ASSERT_TRUE(reader.Next().value().has_value());
  EXPECT_TRUE(reader.HasBufferedLine());
  ASSERT_TRUE(reader.Next().value().has_value());
  EXPECT_FALSE(reader.HasBufferedLine());  // "c" has no line feed yet
}

}  // namespace
}  // namespace tarvel::io
