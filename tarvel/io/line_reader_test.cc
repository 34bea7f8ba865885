#include "tarvel/io/line_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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
  // How each line ended, one letter each: L a line feed, C a carriage return and line
  // feed, R a carriage return at the very end, - the end of the input.
  std::string endings;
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
    out.endings += reader.EndedInLineFeed() ? (reader.DroppedCarriageReturn() ? 'C' : 'L')
                                            : (reader.DroppedCarriageReturn() ? 'R' : '-');
  }
}

TEST(LineReader, SplitsLinesWhateverTheReadSizes) {
  struct Case {
    std::string_view name, input;
    std::vector<std::string> want;
    std::string_view endings;
  };
  const Case cases[] = {
      {"empty input", "", {}, ""},
      {"one line", "a\n", {"a"}, "L"},
      {"last line without line feed", "a\nb", {"a", "b"}, "L-"},
      {"blank lines are lines", "\n\na\n", {"", "", "a"}, "LLL"},
      {"carriage return before line feed dropped", "a\r\nb\r\n", {"a", "b"}, "CC"},
      {"carriage return at the very end dropped", "a\r", {"a"}, "R"},
      {"carriage return inside kept", "a\rb\n", {"a\rb"}, "L"},
      {"lone carriage return line", "\r\nx", {"", "x"}, "C-"},
      {"line feed after a bare carriage return line", "a\n\r", {"a", ""}, "LR"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1, 3, 64}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      TrickleReader input(c.input, step);
      Outcome got = readAll(input, 2, 16);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.lines, c.want);
      EXPECT_EQ(got.endings, c.endings);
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

// The input as NextPiece hands it out: each line with its number, an over-long one marked
// and joined from its parts. Checks on the way that the parts come in order (first,
// middles, last), that the first holds the limit and one byte more (one less when it
// holds back the carriage return that may end the line) and that a line's parts share
// its number. In Follow mode each empty answer appears as "(pause)", with the bytes of an
// unfinished line held back then; when takeHeld is set they are taken there as a line.
struct Shown {
  std::vector<std::string> lines;
  std::string error;
};

std::string numbered(std::uint64_t number, std::string_view text) { return std::to_string(number) + ":" + std::string(text); }

Shown readPieces(Reader& input, std::size_t maxLine, LineReader::Mode mode, std::size_t pauses = 1,
                 bool takeHeld = false) {
  LineReader reader(input, 1, maxLine, mode);
  Shown shown;
  std::optional<std::string> longLine;
  std::uint64_t longNumber = 0;
  std::size_t firstSize = 0;
  for (;;) {
    auto piece = reader.NextPiece();
    if (!piece) {
      shown.error = piece.error().message();
      break;
    }
    if (!*piece) {
      if (mode == LineReader::Mode::ToEnd) break;
      const std::size_t held = reader.UnfinishedBytes();
      shown.lines.push_back(held == 0 ? "(pause)" : "(pause, " + std::to_string(held) + " held)");
      if (takeHeld) {
        if (auto taken = reader.TakeUnfinished()) shown.lines.push_back(numbered(reader.LineNumber(), taken->bytes));
      }
      if (--pauses == 0) break;
      continue;
    }
    const LinePart part = (*piece)->part;
    if (part == LinePart::Whole) {
      EXPECT_FALSE(longLine) << "a whole line inside an over-long one";
      shown.lines.push_back(numbered(reader.LineNumber(), (*piece)->bytes));
      continue;
    }
    if (part == LinePart::First) {
      EXPECT_FALSE(longLine) << "a first part inside an over-long line";
      firstSize = (*piece)->bytes.size();
      longLine = std::string((*piece)->bytes);
      longNumber = reader.LineNumber();
      continue;
    }
    EXPECT_TRUE(longLine) << "a later part without a first";
    EXPECT_EQ(reader.LineNumber(), longNumber);
    longLine->append((*piece)->bytes);
    if (part == LinePart::Last) {
      EXPECT_TRUE(firstSize == maxLine + 1 ||
                  (firstSize == maxLine && (longLine->size() == maxLine || longLine->at(maxLine) == '\r')))
          << "first part of " << firstSize << " bytes";
      shown.lines.push_back(numbered(longNumber, "long " + *longLine));
      longLine.reset();
    }
  }
  EXPECT_FALSE(longLine) << "an over-long line without its last part";
  return shown;
}

TEST(LineReader, OverLongLinesComeInPiecesAndReadingGoesOn) {
  const std::string limit(8, 'x');
  struct Case {
    std::string name, input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one short of the limit", limit.substr(1) + "\nok\n", {"1:" + limit.substr(1), "2:ok"}},
      {"at the limit", limit + "\nok", {"1:" + limit, "2:ok"}},
      {"one over the limit", limit + "y\nok\n", {"1:long " + limit + "y", "2:ok"}},
      {"many times the limit", "a\n" + std::string(50, 'z') + "\n\nb\n",
       {"1:a", "2:long " + std::string(50, 'z'), "3:", "4:b"}},
      {"over-long last line without line feed", "a\n" + limit + "yz", {"1:a", "2:long " + limit + "yz"}},
      {"over-long by exactly its line feed's absence", limit + "y", {"1:long " + limit + "y"}},
      {"crlf within the limit", limit.substr(1) + "\r\nok\r\n", {"1:" + limit.substr(1), "2:ok"}},
      {"crlf: the carriage return counts and is dropped", limit + "\r\nok\n", {"1:long " + limit, "2:ok"}},
      {"crlf after a long line", std::string(20, 'z') + "\r\nok\n", {"1:long " + std::string(20, 'z'), "2:ok"}},
      {"carriage returns inside are kept", "\r" + limit + "\ry\r\n", {"1:long \r" + limit + "\ry"}},
      {"final carriage return dropped", std::string(20, 'z') + "\r", {"1:long " + std::string(20, 'z')}},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {1, 3, 8, 9, 100}) {
      SCOPED_TRACE(c.name + " step " + std::to_string(step));
      TrickleReader input(c.input, step);
      const Shown got = readPieces(input, limit.size(), LineReader::Mode::ToEnd);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.lines, c.want);
    }
  }
}

// Hands out its segments a few bytes at a time, one after the other, each followed by an
// empty read (a file that has stopped growing for now); or, when asked to, fails right
// after the last one.
class GrowingReader final : public Reader {
 public:
  GrowingReader(std::vector<std::string> segments, bool failAtEnd)
      : segments_(std::move(segments)), failAtEnd_(failAtEnd) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (next_ < segments_.size() && segments_[next_].empty()) {
      if (failAtEnd_ && next_ + 1 == segments_.size()) return Fail("read app.log: input/output error", 5);
      ++next_;
      return 0;
    }
    if (next_ == segments_.size()) return 0;
    std::string& segment = segments_[next_];
    const std::size_t n = std::min({buffer.size(), segment.size(), std::size_t{3}});
    std::copy_n(segment.begin(), n, buffer.begin());
    segment.erase(0, n);
    return n;
  }

 private:
  std::vector<std::string> segments_;
  std::size_t next_ = 0;
  bool failAtEnd_;
};

TEST(LineReader, FollowModeHoldsAnUnfinishedLineUntilItEndsOrIsTaken) {
  const std::string limit(8, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> segments;
    bool fail;
    std::vector<std::string> want;
    std::string error;
    bool takeHeld = false;
  };
  const Case cases[] = {
      {"unfinished line, whole once its line feed comes", {"a\nbc", "d", "e\n"}, false,
       {"1:a", "(pause, 2 held)", "(pause, 3 held)", "2:bcde", "(pause)"}, ""},
      {"taken at a pause, its rest is a line of its own", {"a\nbc", "d\n"}, false,
       {"1:a", "(pause, 2 held)", "2:bc", "2:d", "(pause)"}, "", true},
      {"carriage returns kept", {"a\r\n\r\n"}, false, {"1:a\r", "2:\r", "(pause)"}, ""},
      {"held until it proves over-long, then in parts", {"xxxxx", "xxxxyy\nok\n"}, false,
       {"(pause, 5 held)", "1:long xxxxxxxxxyy", "2:ok", "(pause)"}, ""},
      {"an over-long line stays one across pauses", {limit + "yy", "zz", "z\r\nok\n"}, false,
       {"(pause)", "(pause)", "1:long " + limit + "yyzzz\r", "2:ok", "(pause)"}, ""},
      {"bytes before a failure come first", {"a\nbc"}, true, {"1:a", "2:bc"}, "read app.log: input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrowingReader input(c.segments, c.fail);
    const Shown got = readPieces(input, limit.size(), LineReader::Mode::Follow, c.segments.size(), c.takeHeld);
    EXPECT_EQ(got.lines, c.want);
    EXPECT_EQ(got.error, c.error);
  }
}

}  // namespace
}  // namespace tarvel::io
