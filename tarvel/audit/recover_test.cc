/*
 * Tests Recover on logs written byte for byte by the fixture: which crash remnants it moves aside
 * and how much it keeps, which logs it must leave exactly as they were, which paths it refuses,
 * how the file for the torn bytes is named and created, and how it fails on a held lock. Each case
 * writes the log afresh, runs Recover, and checks the returned Recovery against the log's bytes
 * and the torn files left beside it.
 */
#include "tarvel/audit/recover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/audit/file.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/audit/verify.h"

namespace tarvel::audit {
namespace {

using audittest::ChainText;
using audittest::record;

class RecoverTest : public audittest::LogDirTest {};

TEST_F(RecoverTest, MovesExactlyATornTailOutAndLeavesAnAppendableLog) {
  ChainText chain;
  const std::string good = chain.Lines(3);
  // half is the first 70 bytes of a fourth entry, cut short as a crash would leave it.
  const std::string half = chain.Next().substr(0, 70);
  struct Case {
    std::string_view name;
    std::string content;
    std::int64_t kept;  // bytes of content that stay
    std::int64_t entries;
  };
  // Every case keeps good.size() bytes, or 0 when even the first line is torn: the cut lands just
  // after the last complete entry's line feed, whatever mix of half lines, NUL bytes, line ends
  // and non-JSON lines follows it. A remnant longer than kMaxEntryLineBytes is moved as well.
  const Case cases[] = {
      {"half a line", good + half, static_cast<std::int64_t>(good.size()), 3},
      {"NUL bytes after a line feed", good + std::string(5000, '\0'), static_cast<std::int64_t>(good.size()), 3},
      {"half a line, then NUL bytes", good + half + std::string(300, '\0'), static_cast<std::int64_t>(good.size()), 3},
      {"half a line ending in a carriage return", good + half + "\r", static_cast<std::int64_t>(good.size()), 3},
      {"NUL bytes ended by a line feed", good + std::string(64, '\0') + "\n", static_cast<std::int64_t>(good.size()), 3},
      {"half a line, a line feed, half a line", good + half + "\n" + half.substr(0, 9),
       static_cast<std::int64_t>(good.size()), 3},
      {"a line that is not JSON, then half a line", good + "garbage\n" + half, static_cast<std::int64_t>(good.size()), 3},
      {"more NUL bytes than a line may hold", good + std::string(kMaxEntryLineBytes + 10, '\0'),
       static_cast<std::int64_t>(good.size()), 3},
      {"the first line torn", half, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Torn files from the previous case are removed first, so the check below sees only this
    // repair's file.
    for (const std::string& old : tornFiles()) std::filesystem::remove(old);
    write(c.content);
    auto recovered = Recover(path_);
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_TRUE(recovered->repaired);
    EXPECT_TRUE(recovered->report.OK) << recovered->report.Reason;
    EXPECT_EQ(recovered->report.Entries, c.entries);
    EXPECT_EQ(recovered->keptBytes, c.kept);
    EXPECT_EQ(recovered->movedBytes, static_cast<std::int64_t>(c.content.size()) - c.kept);
    EXPECT_EQ(content(), c.content.substr(0, static_cast<std::size_t>(c.kept)));
    // Exactly one new file, holding exactly the moved bytes, with permission bits 0600.
    ASSERT_EQ(tornFiles(), std::vector<std::string>{recovered->tornPath});
    EXPECT_EQ(io::ReadWholeFile(recovered->tornPath).value(), c.content.substr(static_cast<std::size_t>(c.kept)));
    struct stat st {};
    ASSERT_EQ(::stat(recovered->tornPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The repaired log must take a new append that chains onto the kept entries, so verification
    // counts one entry more, even when none were kept.
    auto opened = OpenFile(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->handler->Handle(record("after the repair")));
    ASSERT_TRUE(opened->file->Close());
    EXPECT_EQ(VerifyFile(path_, std::nullopt).value().Entries, c.entries + 1);
  }
}

// Nothing a crash can leave, or nothing recover may touch: the log stays byte for byte.
TEST_F(RecoverTest, LeavesEverythingElseAsItWas) {
  ChainText chain;
  const std::string good = chain.Lines(3);
  const std::string last = chain.Next();
  std::string edited = good;
  // Changing the first entry's "n" from 1 to 7 breaks the chain there, which is why those cases
  // expect BadSeq 1.
  edited.replace(edited.find("\"n\":1"), 5, "\"n\":7");
  struct Case {
    std::string_view name;
    std::string content;
    bool ok;  // the log verifies: healthy, not refused
    std::int64_t badSeq = -1;
  };
  // The ok cases have nothing torn to move: a last entry without its line feed is whole JSON, not
  // a remnant. The other cases do not verify, so nothing is moved even when a torn tail follows.
  const Case cases[] = {
      {"an empty file", "", true},
      {"only line ends", "\n\r\n", true},
      {"a healthy log", good, true},
      {"a last entry without its line feed", good + last, true},
      {"line ends after the last entry", good + "\r\n\n", true},
      {"a broken entry in the middle and a torn tail", edited + last.substr(0, 50), false, 1},
      {"a broken entry in the middle", edited, false, 1},
      {"whole JSON that is not an entry, without a line feed", good + "{\"a\":1}", false, 0},
      {"torn bytes after whole JSON that is not an entry", good + "{\"a\":1}\n" + last.substr(0, 50), false, 0},
      {"no entry, a torn line ended by a line feed", last.substr(0, 50) + "\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    auto recovered = Recover(path_);
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_FALSE(recovered->repaired);
    EXPECT_EQ(recovered->report.OK, c.ok) << recovered->report.Reason;
    EXPECT_EQ(recovered->report.BadSeq, c.badSeq);
    // Recovery starts keptBytes at the log's full size and changes it only on a repair.
    EXPECT_EQ(recovered->keptBytes, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(content(), c.content);
    EXPECT_EQ(tornFiles(), std::vector<std::string>{});
  }
}

TEST_F(RecoverTest, RefusesWhatItMustNotOpenOrCreate) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO and /dev/zero are refused at open, before anything is read or waited on.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto recovered = Recover(path);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message(), "open " + path + ": not a regular file");
  }
  auto folder = Recover(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "open " + dir_.string() + ": is a directory");
  auto missing = Recover(path_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path_ + ": no such file or directory");
  // Recover opens an existing file only and never creates the log.
  EXPECT_FALSE(io::Exists(path_));
}

// The torn bytes go to a new file only: a name planted where they would go (a symlink to
// a file an attacker wants overwritten) is passed by, as is a file an earlier repair in
// the same second made.
TEST_F(RecoverTest, TornBytesNeverGoThroughOrOverAnExistingName) {
  ChainText chain;
  const std::string good = chain.Lines(2);
  const std::string half = chain.Next().substr(0, 30);
  const std::string target = (dir_ / "target").string();
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // For this second and the four after it, both ".torn-S" and ".torn-S-1" are planted as symlinks
  // to target, so any repair within that window must pass both names by.
  for (auto seconds = now; seconds < now + 5; ++seconds) {
    const std::string name = path_ + ".torn-" + std::to_string(seconds);
    for (const std::string& planted : {name, name + "-1"}) ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  }
  std::vector<std::string> made;
  for (int repair = 0; repair < 2; ++repair) {
    write(good + half);
    auto recovered = Recover(path_);
    ASSERT_TRUE(recovered) << recovered.error().message();
    ASSERT_TRUE(recovered->repaired);
    EXPECT_TRUE(recovered->tornPath.starts_with(path_ + ".torn-")) << recovered->tornPath;
    EXPECT_EQ(io::ReadWholeFile(recovered->tornPath).value(), half);
    made.push_back(recovered->tornPath);
  }
  EXPECT_NE(made[0], made[1]);
  // The first repair finds S and S-1 taken, so its file ends in "-2"; the second gets a different
  // name.
  EXPECT_TRUE(made[0].ends_with("-2")) << made[0];
  EXPECT_EQ(content(), good);
  // target still does not exist, so nothing was written through a planted link.
  EXPECT_FALSE(io::Exists(target));
}

// Recover is a writer too: a lock held past the wait makes it fail, changing nothing.
TEST_F(RecoverTest, GivesUpOnALockHeldPastTheWait) {
  ChainText chain;
  const std::string torn = chain.Lines(1) + chain.Next().substr(0, 30);
  write(torn);
  auto holder = io::File::OpenRegular(path_).value();
  // A shared lock is enough to block Recover, which needs the exclusive one. It waits its 20 ms,
  // fails, and the torn bytes stay in the log.
  ASSERT_TRUE(holder.LockShared());
  auto recovered = Recover(path_, RecoverOptions{.Files = {}, .LockWait = std::chrono::milliseconds(20)});
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message(), "the log is locked by another process (waited 20 ms)");
  EXPECT_EQ(content(), torn);
}

}  // namespace
}  // namespace tarvel::audit
