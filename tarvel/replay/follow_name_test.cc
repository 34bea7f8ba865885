// Following a log by its name (FollowName) while it is rotated and truncated, driven
// step by step through the FollowWait hook, and against a writer that rotates the log in
// the middle of a burst.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/testing/temp_dir.h"
#include "tarvel/io/output.h"
#include "tarvel/replay/replay.h"
#include "tarvel/replay/test_support.h"

namespace tarvel::replay {
namespace {

std::string record(std::string_view msg) { return "{\"msg\":\"" + std::string(msg) + "\"}\n"; }

// Follows app.log in a temporary folder by name; each time FollowName reaches the end of
// the file the next step runs, and following stops after the last one.
class FollowingByName : public testing::Test {
 protected:
  int follow(std::vector<std::function<void()>> steps) {
    return FollowName(path_, out_, err_, {.NoColor = true}, StepsThenStop(std::move(steps)));
  }
  void write(const std::string& path, std::string_view bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
  }
  void append(std::string_view bytes) { write(path_, bytes, std::ios::app); }
  std::string notice(std::string_view what) { return "vesk: " + path_ + ": " + std::string(what) + "\n"; }

  cmdtest::TempDir dir_;
  std::string path_ = dir_.write("app.log", "");
  HeldOutput out_;
  io::StringOutput err_;
};

TEST_F(FollowingByName, ARotatedLogIsShownToItsEndThenTheNewFileFromItsStart) {
  struct Rotation {
    std::string name;
    std::function<void()> rotate;  // leaves "new" as the name's first line
  };
  const Rotation rotations[] = {
      {"moved away and made anew",
       [&] {
         std::filesystem::rename(path_, path_ + ".1");
         write(path_, record("new"));
       }},
      {"replaced by a rename",
       [&] {
         write(path_ + ".tmp", record("new"));
         std::filesystem::rename(path_ + ".tmp", path_);
       }},
  };
  for (const Rotation& r : rotations) {
    SCOPED_TRACE(r.name);
    out_ = {};
    err_ = {};
    write(path_, record("old") + "{\"msg\":");  // its last line is left unfinished
    EXPECT_EQ(follow({[&] {
                        append("\"end\"}\n");
                        r.rotate();
                      },
                      [&] {}, [&] { append(record("after")); }}),
              0);
    EXPECT_EQ(out_.flushed(), "INF old\nINF end\nINF new\nINF after\n");
    EXPECT_EQ(err_.text(), notice("file replaced; following the new file"));
  }
}

// The old file's last line never got its line feed: it is shown as it is, and the new
// file's first line starts a line of its own.
TEST_F(FollowingByName, ALineTheOldFileLeftUnfinishedIsShownBeforeTheNewFile) {
  write(path_, record("old") + "{\"msg\":\"cut");
  EXPECT_EQ(follow({[&] {
                      std::filesystem::rename(path_, path_ + ".1");
                      write(path_, record("new"));
                    },
                    [&] {}}),
            0);
  EXPECT_EQ(out_.flushed(), "INF old\n{\"msg\":\"cut\nINF new\n");
  EXPECT_EQ(err_.text(), notice("file replaced; following the new file"));
}

// A name that holds what a terminal obeys is written escaped in the notices, so that it
// cannot move the cursor or forge a line.
TEST_F(FollowingByName, NoticesEscapeTheName) {
  const std::string hostile = dir_.write("a\x1b[1A\x1b[2K\rb\nvesk: x.log", record("first"));
  EXPECT_EQ(FollowName(hostile, out_, err_, {.NoColor = true},
                       StepsThenStop({[&] { write(hostile, record("2")); }, [] {}})),
            0);
  EXPECT_EQ(err_.text(), "vesk: " + dir_.path("a\\x1b[1A\\x1b[2K\\rb\\nvesk: x.log") +
                             ": file truncated; reading from its start\n");
}

TEST_F(FollowingByName, ATruncatedLogIsShownFromItsNewStart) {
  write(path_, record("first line of the log"));
  EXPECT_EQ(follow({[&] { write(path_, record("new")); }, [&] {}, [&] { append(record("more")); }}), 0);
  EXPECT_EQ(out_.flushed(), "INF first line of the log\nINF new\nINF more\n");
  EXPECT_EQ(err_.text(), notice("file truncated; reading from its start"));
}

// The i-th line of a burst: 32 bytes with its line feed.
std::string burstLine(int i) {
  char msg[32];
  std::snprintf(msg, sizeof msg, "line %04d............", i);
  return msg;
}

// A writer rotates the log in the middle of a burst of numbered lines, one write a line,
// while vesk follows the name: every line must show once, in order.
TEST_F(FollowingByName, ARotationInTheMiddleOfAWriteBurstLosesAndRepeatsNoLine) {
  constexpr int kLines = 4000;
  ASSERT_EQ(record(burstLine(kLines)).size(), 32u);
  for (const bool byRename : {false, true}) {
    SCOPED_TRACE(byRename ? "replaced by a rename" : "moved away and made anew");
    out_ = {};
    err_ = {};
    write(path_, "");
    std::string want;
    for (int i = 1; i <= kLines; ++i) want += "INF " + burstLine(i) + "\n";
    // Started once vesk has the file open, so that no line is written before it looks.
    const auto writeBurst = [&] {
      auto log = std::make_unique<std::ofstream>(path_, std::ios::binary | std::ios::app);
      for (int i = 1; i <= kLines; ++i) {
        if (i == kLines / 2) {
          log.reset();
          const std::string fresh = byRename ? path_ + ".tmp" : path_;
          if (!byRename) std::filesystem::rename(path_, path_ + ".1");
          log = std::make_unique<std::ofstream>(fresh, std::ios::binary | std::ios::trunc);
          if (byRename) std::filesystem::rename(fresh, path_);
        }
        *log << record(burstLine(i)) << std::flush;
      }
    };
    const auto follow = [&](const FollowWait& wait) { return FollowName(path_, out_, err_, {.NoColor = true}, wait); };
    EXPECT_EQ(FollowWhileWriting(follow, writeBurst, out_, want.size()), 0);
    EXPECT_TRUE(out_.flushed() == want) << DescribeDifference(out_.flushed(), want);
    EXPECT_EQ(err_.text(), notice("file replaced; following the new file"));
  }
}

}  // namespace
}  // namespace tarvel::replay
