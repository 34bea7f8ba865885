// The logs that rotation leaves behind: compressed file operands, and -F, which follows
// a log's name from one file to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/vesk/replay.h"
#include "cmd/vesk/test_support.h"
#include "tarvel/io/test_support.h"
#include "tarvel/vesk/pretty.h"

namespace tarvel::veskcmd {
namespace {

using iotest::GzipMember;
using iotest::ZstdFrame;

std::string record(std::string_view msg) { return "{\"msg\":\"" + std::string(msg) + "\"}\n"; }

std::string withByteFlipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

class CompressedInput : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(CompressedInput, ARotatedSetReadsInOneGoWhateverEachFileHolds) {
  const std::vector<std::string> files = {
      dir_.write("app.log.3.zst", ZstdFrame(record("one")) + ZstdFrame(record("two"))),
      dir_.write("app.log.2.gz", GzipMember(record("three")) + GzipMember(record("four"))),
      dir_.write("app.log.1", record("five")),
      dir_.write("app.log", "\x1f plain text\n" + record("six")),  // one magic byte is not compression
  };
  std::vector<std::string> args = {"-no-color"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = runVesk(args);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "INF one\nINF two\nINF three\nINF four\nINF five\n\x1f plain text\nINF six\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CompressedInput, BadDataShowsTheLinesBeforeItThenAReadErrorAndTheNextFileIsRead) {
  const std::string ab = record("a") + record("b");
  const std::string gzAb = GzipMember(ab), zsAb = ZstdFrame(ab);
  struct Case {
    std::string name, content, out, error;
  };
  const Case cases[] = {
      {"gzip without its trailer", gzAb.substr(0, gzAb.size() - 8), "INF a\nINF b\n", "truncated gzip data"},
      {"second gzip member corrupt", GzipMember(record("a")) + withByteFlipped(GzipMember(record("b")), 3), "INF a\n",
       "corrupt gzip data: unknown header flags set"},
      {"garbage after the last member", gzAb + "garbage\n", "INF a\nINF b\n", "trailing garbage after gzip data"},
      {"zstd cut short", zsAb.substr(0, zsAb.size() - 3), "INF a\n", "truncated zstd data"},
  };
  const std::string next = dir_.write("next.log", record("next"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = dir_.write("bad.log.gz", c.content);
    const RunResult r = runVesk({"-no-color", bad, next});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out + "INF next\n");
    EXPECT_EQ(r.err, "vesk: read: " + bad + ": " + c.error + "\n");
  }
}

TEST_F(CompressedInput, StandardInputIsNeverDecompressed) {
  const RunResult r = runVesk({"-no-color"}, GzipMember(record("hidden")));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("\x1f\x8b")) << r.out;
  EXPECT_EQ(r.out.find("hidden"), std::string::npos);
}

TEST(FollowNameFlag, TakesExactlyOneFileAndOpensNeitherOfTwo) {
  TempDir dir;
  const std::string good = dir.write("good.log", record("good"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-F", good, good},
                                               std::vector<std::string>{"-f", "-F", good, dir.path("missing.log")}}) {
    const RunResult r = runVesk(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "vesk: -F requires exactly one file\n");
    EXPECT_EQ(r.out, "");
  }
  const RunResult folder = runVesk({"-F", dir.path("")});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "vesk: open " + dir.path("") + ": not a regular file\n");
}

// Follows app.log in a temporary folder by name; each time followName reaches the end of
// the file the next step runs, and following stops after the last one.
class FollowName : public testing::Test {
 protected:
  int follow(std::vector<std::function<void()>> steps) {
    std::size_t next = 0;
    return followName(path_, out_, handler_, {}, err_, [&] {
      if (next == steps.size()) return false;
      steps[next++]();
      return true;
    });
  }
  void write(const std::string& path, std::string_view bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
  }
  void append(std::string_view bytes) { write(path_, bytes, std::ios::app); }
  std::string notice(std::string_view what) { return "vesk: " + path_ + ": " + std::string(what) + "\n"; }

  TempDir dir_;
  std::string path_ = dir_.write("app.log", "");
  HeldOutput out_;
  StringOutput err_;
  vesk::PrettyHandler handler_{out_, {.NoColor = true}};
};

TEST_F(FollowName, ARotatedLogIsShownToItsEndThenTheNewFileFromItsStart) {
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
    EXPECT_EQ(out_.flushed(), "INF old\n{\"msg\":\n\"end\"}\nINF new\nINF after\n");
    EXPECT_EQ(err_.text(), notice("file replaced; following the new file"));
  }
}

TEST_F(FollowName, ATruncatedLogIsShownFromItsNewStart) {
  write(path_, record("first line of the log"));
  EXPECT_EQ(follow({[&] { write(path_, record("new")); }, [&] {}, [&] { append(record("more")); }}), 0);
  EXPECT_EQ(out_.flushed(), "INF first line of the log\nINF new\nINF more\n");
  EXPECT_EQ(err_.text(), notice("file truncated; reading from its start"));
}

// The i-th line of a burst: 32 bytes with its line feed, so that no line spans two pages
// of the file. A read racing a write can see the first page of a write without the second
// (the system makes no promise there), and follow mode shows what it read at once.
std::string burstLine(int i) {
  char msg[32];
  std::snprintf(msg, sizeof msg, "line %04d............", i);
  return msg;
}

// A writer rotates the log in the middle of a burst of numbered lines, one write a line,
// while vesk follows the name: every line must show once, in order.
TEST_F(FollowName, ARotationInTheMiddleOfAWriteBurstLosesAndRepeatsNoLine) {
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
    std::thread writer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EXPECT_EQ(followName(path_, out_, handler_, {}, err_,
                         [&] {
                           if (!writer.joinable()) writer = std::thread(writeBurst);
                           if (out_.flushed().size() >= want.size()) return false;
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           return std::chrono::steady_clock::now() < deadline;
                         }),
              0);
    writer.join();
    const std::string& got = out_.flushed();
    const auto [at, _] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size() << "; first difference: "
                             << got.substr(std::max<std::ptrdiff_t>(0, at - got.begin() - 40), 80);
    EXPECT_EQ(err_.text(), notice("file replaced; following the new file"));
  }
}

}  // namespace
}  // namespace tarvel::veskcmd
