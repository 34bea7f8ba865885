#include "tarvel/io/follow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarvel::io {
namespace {

class FollowTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvel-follow-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    log_ = path("app.log");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  void write(const std::string& file, std::string_view text, std::ios::openmode mode = std::ios::trunc) const {
    std::ofstream(file, std::ios::binary | std::ios::out | mode) << text;
  }
  void append(const std::string& file, std::string_view text) const { write(file, text, std::ios::app); }

  Follower open(Track track = Track::Name) {
    auto follower = Follower::Open(log_, track, [this](FollowChange change) {
      seen_ += change == FollowChange::Truncated ? "<truncated>" : "<replaced>";
    });
    EXPECT_TRUE(follower) << follower.error().message();
    return std::move(*follower);
  }

  // One turn of a follow loop: reads until "nothing more for now", then marks the pause.
  void poll(Follower& follower) {
    std::uint8_t buffer[3];  // small, so that lines arrive in several reads
    for (;;) {
      auto n = follower.Read(buffer);
      ASSERT_TRUE(n) << n.error().message();
      if (*n == 0) break;
      seen_.append(reinterpret_cast<const char*>(buffer), *n);
    }
    seen_ += '|';
  }

  std::string dir_, log_, seen_;
};

TEST_F(FollowTest, AGrowingFileIsReadOnFromWhereItStopped) {
  write(log_, "1\n");
  Follower follower = open();
  poll(follower);
  poll(follower);
  append(log_, "2\n3");
  poll(follower);
  append(log_, "\n");
  poll(follower);
  EXPECT_EQ(seen_, "1\n||2\n3|\n|");
}

TEST_F(FollowTest, AReplacementByRenameIsReadFromItsStartAfterTheOldFilesEnd) {
  write(log_, "1\n2");
  Follower follower = open();
  poll(follower);
  append(log_, "\n3\n");  // still the old file's, though written just before the rename
  write(path("app.log.tmp"), "4\n");
  std::filesystem::rename(path("app.log.tmp"), log_);
  poll(follower);
  poll(follower);
  append(log_, "5\n");
  poll(follower);
  // The pause between the files keeps the old file's last bytes a line of their own.
  EXPECT_EQ(seen_, "1\n2|\n3\n|<replaced>4\n|5\n|");
}

TEST_F(FollowTest, AMoveAwayKeepsTheOldFileUntilTheNameIsMadeAgain) {
  write(log_, "1\n");
  Follower follower = open();
  poll(follower);
  std::filesystem::rename(log_, path("app.log.1"));
  append(path("app.log.1"), "2\n");  // a writer that has not reopened yet
  poll(follower);
  poll(follower);
  write(log_, "3\n");
  poll(follower);  // meets the new file and switches to it
  append(path("app.log.1"), "late\n");  // after the switch: no longer followed
  poll(follower);
  EXPECT_EQ(seen_, "1\n|2\n|||<replaced>3\n|");
}

TEST_F(FollowTest, ATruncatedFileIsReadFromItsNewStart) {
  write(log_, "first\nsecond\n");
  Follower follower = open();
  poll(follower);
  write(log_, "3\n");  // truncates: shorter than what was read
  poll(follower);
  poll(follower);
  append(log_, "4\n");
  poll(follower);
  EXPECT_EQ(seen_, "first\nsecond\n||<truncated>3\n|4\n|");
}

// A truncation is found whether the file is followed by name or as opened: where the
// file stops shorter than what was read, and before reading on after the pause where it
// was written again past the old end by then. A file that only grows is never started over.
TEST_F(FollowTest, AFileWrittenAnewIsReadFromItsStartWhateverItsLength) {
  struct Case {
    std::string name;
    std::string rewrite;
    std::string want;
  };
  const Case cases[] = {
      {"shorter", "3\n", "first\nsecond\n||<truncated>3\n|4\n|"},
      {"as long", "third\nfourth\n", "first\nsecond\n||<truncated>third\nfourth\n|4\n|"},
      {"longer", "third\nfourth line\n", "first\nsecond\n||<truncated>third\nfourth line\n|4\n|"},
  };
  for (const Track track : {Track::OpenFile, Track::Name}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (track == Track::Name ? " by name" : " as opened"));
      seen_.clear();
      write(log_, "first\nsecond\n");
      Follower follower = open(track);
      poll(follower);
      write(log_, c.rewrite);
      poll(follower);
      poll(follower);
      append(log_, "4\n");
      poll(follower);
      EXPECT_EQ(seen_, c.want);
    }
  }
  seen_.clear();
  write(log_, "first\n");
  Follower grown = open(Track::OpenFile);
  poll(grown);
  append(log_, std::string(100, 'x') + "\n");
  poll(grown);
  EXPECT_EQ(seen_, "first\n|" + std::string(100, 'x') + "\n|");
}

TEST_F(FollowTest, TheOpenedFileIsFollowedAfterItsNameMovesOn) {
  write(log_, "1\n");
  Follower follower = open(Track::OpenFile);
  poll(follower);
  std::filesystem::rename(log_, path("app.log.1"));
  write(log_, "new\n");
  append(path("app.log.1"), "2\n");
  poll(follower);
  EXPECT_EQ(seen_, "1\n|2\n|");
  EXPECT_FALSE(follower.ChangePending());
}

TEST_F(FollowTest, ANameThatComesToStandForANonRegularFileIsAnError) {
  write(log_, "1\n");
  Follower follower = open();
  poll(follower);
  std::filesystem::remove(log_);
  std::filesystem::create_directory(log_);
  std::uint8_t buffer[16];
  auto n = follower.Read(buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "open " + log_ + ": not a regular file");
}

TEST_F(FollowTest, OnlyARegularFileIsFollowed) {
  for (const std::string& bad : {path("missing.log"), dir_}) {
    auto follower = Follower::Open(bad, Track::OpenFile);
    ASSERT_FALSE(follower);
    EXPECT_TRUE(follower.error().message().starts_with("open " + bad + ": ")) << follower.error().message();
  }
}

}  // namespace
}  // namespace tarvel::io
