#include "tarvel/audit/snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/audit/file.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/audit/verify.h"

namespace tarvel::audit {
namespace {

using audittest::ChainText;
using audittest::LogDirTest;
using audittest::record;

class SnapshotTest : public LogDirTest {};

std::string readAll(io::Reader& reader) {
  std::string text;
  std::uint8_t chunk[7];
  for (;;) {
    auto n = reader.Read(chunk);
    if (!n || *n == 0) return text;
    text.append(reinterpret_cast<const char*>(chunk), *n);
  }
}

TEST_F(SnapshotTest, ReadsOnlyWhatTheFileHeldWhenItWasTaken) {
  ChainText chain;
  const std::string before = chain.Lines(2);
  write(before);
  auto snapshot = TakeSnapshot(path_);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  write(chain.Lines(1), std::ios::app);
  SnapshotReader reader = snapshot->Reader();
  EXPECT_EQ(readAll(reader), before);
}

// A writer holds the exclusive lock while its line is half written: a reader must wait
// for the whole line rather than take the half for a broken entry.
TEST_F(SnapshotTest, VerifyWaitsForTheEntryBeingWritten) {
  ChainText chain;
  write(chain.Lines(3));
  const std::string next = chain.Next() + "\n";
  auto writer = io::File::OpenAppend(path_, 0600).value();
  ASSERT_TRUE(writer.Lock());
  ASSERT_TRUE(writer.Write(next.substr(0, next.size() / 2)));
  auto verified = std::async(std::launch::async, [this] { return VerifyFile(path_, std::nullopt); });
  // Long enough for an unlocked reader to have read the half line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(writer.Write(next.substr(next.size() / 2)));
  ASSERT_TRUE(writer.Unlock());
  auto report = verified.get();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->OK) << report->Reason;
  EXPECT_EQ(report->Entries, 4);
}

// Whoever holds the lock may hold it for ever (any reader of the log can take it). After
// the wait, the reader verifies up to the last line feed: the unterminated line after it
// may be a write in progress, so it is left out and told apart, never called tampering.
TEST_F(SnapshotTest, ReaderThatCannotLockVerifiesUpToTheLastLineFeed) {
  ChainText chain;
  write(chain.Lines(3));
  const std::string half = chain.Next().substr(0, 50);
  auto writer = io::File::OpenAppend(path_, 0600).value();
  ASSERT_TRUE(writer.Lock());
  ASSERT_TRUE(writer.Write(half));
  VerifyOptions options;
  options.LockWait = std::chrono::milliseconds(30);
  auto verified = VerifyLogFile(path_, options, [](Entry&&) {});
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(verified->report.OK) << verified->report.Reason;
  EXPECT_EQ(verified->report.Entries, 3);
  EXPECT_EQ(verified->inProgress, static_cast<std::int64_t>(half.size()));
  ASSERT_TRUE(writer.Unlock());
  auto unlocked = VerifyLogFile(path_, options, [](Entry&&) {});
  ASSERT_TRUE(unlocked);
  EXPECT_FALSE(unlocked->report.OK) << "with the lock, the torn line is read";
  EXPECT_EQ(unlocked->inProgress, 0);
}

// A log only grows; one cut short while it is read was tampered with, whatever the bytes
// that were read say.
TEST_F(SnapshotTest, LogThatShrinksWhileItIsReadIsTampering) {
  ChainText chain;
  const std::string log = chain.Lines(2000);  // more than the line reader's first read
  write(log);
  VerifyOptions options;
  options.Threads = 1;
  bool cut = false;
  auto verified = VerifyLogFile(path_, options, [&](Entry&&) {
    if (!cut) std::filesystem::resize_file(path_, 1000);
    cut = true;
  });
  ASSERT_TRUE(verified) << verified.error().message();
  const Report& report = verified->report;
  EXPECT_FALSE(report.OK);
  EXPECT_EQ(report.Entries, 0);
  const std::string expected = "log shrank while it was read: " + std::to_string(log.size()) + " bytes expected, ";
  EXPECT_TRUE(report.Reason.starts_with(expected)) << report.Reason;
  const std::int64_t read = std::stoll(report.Reason.substr(expected.size()));
  EXPECT_GT(read, 0);
  EXPECT_LT(read, static_cast<std::int64_t>(log.size()));
  EXPECT_TRUE(report.Reason.ends_with(" read")) << report.Reason;
  EXPECT_GT(report.BadSeq, 0);
}

// Logs are only ever regular files: anything else is refused at once, never waited on
// (a FIFO without a writer) or read without end (/dev/zero).
TEST_F(SnapshotTest, RefusesWhatIsNotARegularFileAtOnce) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir_.string()}) {
    SCOPED_TRACE(path);
    auto report = VerifyFile(path, std::nullopt);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "open " + path + ": not a regular file");
    auto entries = VerifyFileEntries(path, std::nullopt, [](Entry&&) {});
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), "open " + path + ": not a regular file");
  }
}

// A writer appends 100 KB entries while verifications run: not one of them may see the
// line being written and report it as a broken entry. The writer moves to a fresh log
// every few entries so that each verification stays short.
TEST_F(SnapshotTest, ReadersRacingAWriterNeverReportTampering) {
  constexpr int kEntriesPerLog = 16;
  constexpr int kReaders = 2;
  constexpr int kVerificationsEach = 150;
  auto logPath = [this](int n) { return (dir_ / ("race-" + std::to_string(n) + ".log")).string(); };
  std::atomic<int> current{0};
  std::atomic<bool> done{false};
  std::atomic<int> appended{0};
  ASSERT_TRUE(OpenFile(logPath(0)));
  std::thread writer([&] {
    const std::string big(100 * 1024, 'x');
    for (int n = 0; !done; ++n) {
      auto opened = OpenFile(logPath(n));
      if (!opened) {
        ADD_FAILURE() << opened.error().message();
        return;
      }
      current = n;
      for (int i = 0; i < kEntriesPerLog && !done; ++i) {
        if (auto handled = opened->handler->Handle(record(big)); !handled) {
          ADD_FAILURE() << handled.error().message();
          return;
        }
        ++appended;
      }
      (void)opened->file->Close();
    }
  });
  auto reader = [&](bool handOut) {
    for (int i = 0; i < kVerificationsEach; ++i) {
      std::int64_t seen = 0;
      auto report = handOut ? VerifyFileEntries(logPath(current), std::nullopt, [&](Entry&&) { ++seen; })
                            : VerifyFile(logPath(current), std::nullopt);
      ASSERT_TRUE(report) << report.error().message();
      ASSERT_TRUE(report->OK) << "verification " << i << ": " << report->Reason;
      if (handOut) {
        EXPECT_EQ(seen, report->Entries);
      }
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) readers.emplace_back(reader, r % 2 == 1);
  for (auto& t : readers) t.join();
  done = true;
  writer.join();
  EXPECT_GT(appended.load(), 0);
}

}  // namespace
}  // namespace tarvel::audit
