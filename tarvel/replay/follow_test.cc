// Following a growing file (FollowFile): appended lines, lines a writer puts out in
// pieces, truncation and rewriting, driven step by step through the FollowWait hook and
// beside a writer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/testing/temp_dir.h"
#include "tarvel/io/output.h"
#include "tarvel/replay/replay.h"
#include "tarvel/replay/test_support.h"

namespace tarvel::replay {
namespace {

using cmdtest::TempDir;
using io::StringOutput;

// Follows a file in a temporary folder; each time FollowFile reaches the end of the file
// the next step runs, and following stops after the last one.
class Following : public testing::Test {
 protected:
  int follow(std::vector<std::function<void()>> steps, const Options& options = {.NoColor = true}) {
    return FollowFile(path_, out_, err_, options, StepsThenStop(std::move(steps)));
  }
  void append(std::string_view bytes) { std::ofstream(path_, std::ios::binary | std::ios::app) << bytes; }
  void replace(std::string_view bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }

  TempDir dir_;
  std::string path_ = dir_.write("app.log", "");
  HeldOutput out_;
  StringOutput err_;
};

TEST_F(Following, ReplaysThePresentContentThenWhatIsAppended) {
  replace("{\"msg\":\"one\"}\n");
  std::vector<std::string> shown;
  EXPECT_EQ(follow({[&] { shown.push_back(out_.flushed()); append("{\"msg\":\"two\"}\n{\"msg\":\"three\"}\n"); },
                    [&] { shown.push_back(out_.flushed()); }}),
            0);
  EXPECT_EQ(shown, (std::vector<std::string>{"INF one\n", "INF one\nINF two\nINF three\n"}));
  EXPECT_EQ(err_.text(), "");
}

// A writer that puts a line out in several writes (a stdio buffer at a time) is seen in
// between: the line is shown once, whole, wherever it was cut and however many reads
// apart its pieces came.
TEST_F(Following, ALineWrittenInPiecesAcrossPollsIsShownWhole) {
  const std::string line = "{\"level\":\"WARN\",\"msg\":\"disk nearly full\",\"free\":12}\n";
  const std::string shown = "WRN disk nearly full free=12\n";
  const std::vector<std::vector<std::size_t>> cuts = {{1}, {8}, {line.size() - 2}, {line.size() - 1}, {3, 17, 40}};
  for (const auto& at : cuts) {
    SCOPED_TRACE(testing::PrintToString(at));
    out_ = {};
    replace("{\"msg\":\"before\"}\n" + line.substr(0, at.front()));
    std::vector<std::function<void()>> steps;
    for (std::size_t i = 0; i < at.size(); ++i) {
      const std::size_t end = i + 1 < at.size() ? at[i + 1] : line.size();
      steps.push_back([this, piece = line.substr(at[i], end - at[i])] { append(piece); });
    }
    steps.push_back([] {});
    EXPECT_EQ(follow(std::move(steps)), 0);
    EXPECT_EQ(out_.flushed(), "INF before\n" + shown);
  }
  EXPECT_EQ(err_.text(), "");
}

// A writer thread that flushes an 8 KiB stdio buffer at a time, records straddling the
// buffers, pausing between flushes longer than a poll: every record shows once, whole.
TEST_F(Following, RecordsFlushedInBufferSizedPiecesAreShownWhole) {
  std::string log, want;
  for (int i = 1; i <= 979; ++i) {
    const std::string pad(static_cast<std::size_t>(i * 37 % 400), 'p');
    log += "{\"msg\":\"record " + std::to_string(i) + "\",\"pad\":\"" + pad + "\"}\n";
    want += "INF record " + std::to_string(i) + " pad=" + (pad.empty() ? "\"\"" : pad) + "\n";
  }
  const auto writeInBuffers = [&] {
    std::ofstream file(path_, std::ios::binary | std::ios::app);
    for (std::size_t at = 0; at < log.size(); at += 8192) {
      file << log.substr(at, 8192) << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  };
  const auto follow = [&](const FollowWait& wait) { return FollowFile(path_, out_, err_, {.NoColor = true}, wait); };
  EXPECT_EQ(FollowWhileWriting(follow, writeInBuffers, out_, want.size()), 0);
  EXPECT_TRUE(out_.flushed() == want) << DescribeDifference(out_.flushed(), want);
  EXPECT_EQ(err_.text(), "");
}

// A writer that never ends its last line: the line is shown as it is once the file has
// not grown for a while, and what completes it later is a line of its own.
TEST_F(Following, AnUnfinishedLineIsShownOnceTheFileStopsGrowing) {
  replace("{\"msg\":\"a\"}\n{\"msg\"");
  std::string shownBeforeItEnds;
  EXPECT_EQ(follow({[] { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); },
                    [&] {
                      shownBeforeItEnds = out_.flushed();
                      append(":\"b\"}\n");
                    }}),
            0);
  EXPECT_EQ(shownBeforeItEnds, "INF a\n{\"msg\"\n");
  EXPECT_EQ(out_.flushed(), "INF a\n{\"msg\"\n:\"b\"}\n");
}

TEST_F(Following, CrlfLinesKeepTheirCarriageReturn) {
  replace("plain\r\n{\"msg\":\"j\"}\r\n\r\n");
  EXPECT_EQ(follow({}), 0);
  EXPECT_EQ(out_.flushed(), "plain\r\nINF j\n\r\n");
}

TEST_F(Following, LinesLongerThanTheReadBufferStayWhole) {
  const std::string longMessage(3 * 4096 + 17, 'm');
  replace("{\"msg\":\"" + longMessage + "\"}\n");
  EXPECT_EQ(follow({}), 0);
  EXPECT_EQ(out_.flushed(), "INF " + longMessage + "\n");
}

// Truncated, or truncated and written again (shorter or longer than before) while
// following paused: the new content is shown from its start, after a notice, and a line
// the old content left unfinished is shown as it is before it.
TEST_F(Following, ATruncatedFileIsReadFromItsNewStart) {
  const std::string first = "{\"msg\":\"first line of the log\"}\n{\"msg\"";
  const std::string notice = "vesk: " + path_ + ": file truncated; reading from its start\n";
  struct Case {
    std::string name, rewrite;
  };
  const Case cases[] = {
      {"emptied, then written", ""},
      {"shorter", "{\"msg\":\"new\"}\n"},
      {"longer", "{\"msg\":\"new\"}\n{\"msg\":\"after the old end, and well beyond it\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_ = {};
    err_ = {};
    replace(first);
    EXPECT_EQ(follow({[&] { replace(c.rewrite); }, [] {}, [&] { append("{\"msg\":\"more\"}\n"); }}), 0);
    std::string want = "INF first line of the log\n{\"msg\"\n";
    if (!c.rewrite.empty()) want += "INF new\n";
    if (c.rewrite.size() > 40) want += "INF after the old end, and well beyond it\n";
    EXPECT_EQ(out_.flushed(), want + "INF more\n");
    EXPECT_EQ(err_.text(), notice);
  }
}

TEST_F(Following, FiltersApplyAsInTheReadToEndMode) {
  replace("{\"level\":\"INFO\",\"msg\":\"i\"}\n{\"level\":\"ERROR\",\"msg\":\"e\"}\nplain\n");
  EXPECT_EQ(follow({}, {.Level = log::LogLevel::Error, .Grep = "l", .NoColor = true}), 0);
  EXPECT_EQ(out_.flushed(), "ERR e\nplain\n");
}

TEST_F(Following, OpenAndReadErrorsEndFollowing) {
  EXPECT_EQ(FollowFile(dir_.path("missing.log"), out_, err_, {}), 1);
  EXPECT_EQ(err_.text(), "vesk: open " + dir_.path("missing.log") + ": no such file or directory\n");
  StringOutput dirErr;
  const std::string folder = dir_.path("");
  EXPECT_EQ(FollowFile(folder, out_, dirErr, {}), 1);
  EXPECT_EQ(dirErr.text(), "vesk: read " + folder + ": is a directory\n");
}

// A read that fails after part of a line has arrived: the part is shown before the error.
TEST_F(Following, BytesReadBeforeAFailureAreShownFirst) {
  ScriptedReader file({"{\"msg\":\"a\"}\n{\"msg\"", ":\"b\"}"}, {}, "read app.log: input/output error");
  EXPECT_EQ(FollowReader(file, out_, err_, {.NoColor = true}), 1);
  out_.Flush();
  EXPECT_EQ(out_.flushed(), "INF a\nINF b\n");
  EXPECT_EQ(err_.text(), "vesk: read app.log: input/output error\n");
}

}  // namespace
}  // namespace tarvel::replay
