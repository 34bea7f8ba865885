#include "tarvel/audit/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <limits>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {
namespace {

Report intact(std::int64_t entries, bool isSigned) {
  return Report{.Entries = entries, .Signed = isSigned, .OK = true, .BadSeq = -1, .Reason = {}};
}

using audittest::ChainText;
using audittest::record;

Entry lastEntryOf(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  return ParseEntry(rest.substr(rest.rfind('\n') + 1)).value();
}

class LogFileTest : public audittest::LogDirTest {
 protected:
  Report verify(const std::optional<crypto::PublicKey>& key = std::nullopt) const {
    return VerifyFile(path_, key).value();
  }
  // Opens the log, logs count records, closes it: what one append tool call does.
  Status appendRecords(int count, const Options& options = {}) const {
    auto opened = OpenFile(path_, options);
    if (!opened) return Fail(opened.error());
    for (int i = 0; i < count; ++i) {
      if (auto handled = opened->handler->Handle(record("appended")); !handled) return handled;
    }
    return opened->file->Close();
  }
};

TEST_F(LogFileTest, LastLineIsFoundBackwardsFromTheEnd) {
  struct Case {
    std::string_view name;
    std::string content;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty file", "", std::nullopt},
      {"only line ends", "\n\r\n\r\r\n", std::nullopt},
      {"single line without line end", "abc", "abc"},
      {"trailing CRLFs", "first\nlast\r\n\r\n", "last"},
      {"carriage return inside the line is kept", "a\n\rb\rc\n", "\rb\rc"},
      {"line of blanks", "x\n \t \n", " \t "},
      {"blank line before the last", "a\n\nb", "b"},
      {"last line longer than a chunk", "first\n" + std::string(10000, 'x') + "\n", std::string(10000, 'x')},
      {"one line longer than a chunk, no line end", std::string(9000, 'z'), std::string(9000, 'z')},
      {"line feed first in the last chunk", "a\n" + std::string(4095, 'y'), std::string(4095, 'y')},
      {"line feed just before the last chunk", "a\n" + std::string(4096, 'y'), std::string(4096, 'y')},
      {"trailing line ends longer than a chunk", "x\nlast" + std::string(5000, '\n'), "last"},
      {"line ends spanning chunks after a long line",
       std::string(5000, 'w') + std::string(4000, '\r') + "\n", std::string(5000, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    auto file = io::File::OpenRead(path_).value();
    auto line = lastLine(file, file.Size().value());
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_EQ(*line, c.want);
  }
}

TEST_F(LogFileTest, MissingLogIsCreatedPrivateAndStartsAtGenesis) {
  auto opened = OpenFile(path_);
  ASSERT_TRUE(opened) << opened.error().message();
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  ASSERT_TRUE(opened->handler->Handle(record("first")));
  ASSERT_TRUE(opened->file->Close());
  const Entry entry = lastEntryOf(content());
  EXPECT_EQ(entry.Seq, 0u);
  EXPECT_EQ(entry.Prev, std::string(64, '0'));
}

TEST_F(LogFileTest, ResumesAfterTheLastEntryWhateverItsLineEnds) {
  for (std::string_view ending : {"", "\n", "\n\n\n", "\r\n", "\r\n\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(ending)));
    ChainText chain;
    std::string text = chain.Lines(41);
    text += chain.Next();  // last entry: seq 41
    const std::string lastHash = crypto::HexEncode(chain.prev);
    write(text + std::string(ending));

    ASSERT_TRUE(appendRecords(1));
    const Entry resumed = lastEntryOf(content());
    EXPECT_EQ(resumed.Seq, 42u);
    EXPECT_EQ(resumed.Prev, lastHash);
    EXPECT_EQ(verify(), intact(43, false));
  }
}

TEST_F(LogFileTest, LogOfOnlyLineEndsRestartsTheChain) {
  for (std::string_view blank : {"\n", "\r\n\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(blank)));
    write(std::string(blank));
    ASSERT_TRUE(appendRecords(2));
    EXPECT_EQ(content().rfind(blank, 0), 0u) << "the blank lines stay in front";
    EXPECT_EQ(verify(), intact(2, false));
  }
}

// A file whose last line is not a complete audit entry, nor what a crash leaves after
// one, is not a log to continue: an application's JSON log, an edited line. Appending to
// it would change a file that was never an audit log, or chain a new entry to nothing.
TEST_F(LogFileTest, FileWhoseLastLineIsNotACompleteEntryIsRefusedAndLeftUntouched) {
  ChainText chain;
  const std::string good = chain.Lines(2);
  const std::string next = chain.Next();
  const std::string hashAt = "\"hash\":\"";
  std::string shortHash = next;
  shortHash.replace(shortHash.find(hashAt) + 8, 64, "abcd");
  std::string badHex = next;
  badHex.replace(badHex.find(hashAt) + 8, 1, "z");
  std::string shortPrev = next;
  shortPrev.replace(shortPrev.find("\"prev\":\"") + 8, 64, "00");
  std::string nullHash = next;
  nullHash.replace(nullHash.find(hashAt) + 7, 66, "null");
  const std::string noHash = next.substr(0, next.find(",\"hash\"")) + "}";
  std::string noTime = next;
  noTime.erase(noTime.find("\"time\":\"\","), 10);
  ChainText highest{.prev = kGenesis, .seq = std::numeric_limits<std::uint64_t>::max()};
  const std::string lastPossible = highest.Next();
  const std::string half = next.substr(0, 40);
  const std::string tornReason = "torn: no line feed ends it and it is not whole JSON";
  struct Case {
    std::string_view name;
    std::string content;
    std::string reason;
    TailFault fault = TailFault::NotAnEntry;
  };
  const Case cases[] = {
      {"an application's JSON log", "{\"a\":1}\n", "no \"seq\""},
      {"an empty object", "{}\n", "no \"seq\""},
      {"JSON without a line feed is no tear", "{\"a\":1}", "no \"seq\""},
      {"an array", good + "[1]\n", "cannot decode array into an object"},
      {"an entry without \"hash\"", good + noHash + "\n", "no \"hash\""},
      {"\"hash\" null", good + nullHash + "\n", "no \"hash\""},
      {"an entry without \"time\"", good + noTime + "\n", "no \"time\""},
      {"hash of the wrong length", good + shortHash + "\n", "bad \"hash\": hash is not 32 bytes"},
      {"hash with a non-hex digit", good + badHex + "\n",
       "bad \"hash\": " + decodeHash(std::string(64, 'z')).error().message()},
      {"prev of the wrong length", good + shortPrev + "\n", "bad \"prev\": hash is not 32 bytes"},
      {"the highest sequence number", lastPossible + "\n", "no sequence number is left after it"},
      // A whole JSON line among torn ones was written on purpose: nothing there is cut.
      {"torn bytes after a foreign line", good + "{\"a\":1}\n" + half,
       "torn, after a line that is not an audit entry either: no \"seq\""},
      // A file without any entry is never cut into something else.
      {"text without entries", "hello\nworld\n", ParseEntry("world").error().message()},
      {"NUL bytes ended by a line feed, no entry", std::string(64, '\0') + "\n",
       ParseEntry(std::string(64, '\0')).error().message()},
      {"two torn lines, no entry", half + "\n" + half, tornReason, TailFault::Torn},
      // More than a crash of one append can leave: for vesk recover, which has no bound.
      {"a remnant longer than an append moves", good + std::string(2 * kMaxEntryLineBytes + 3, '\0'),
       "torn: no audit entry in its last " + std::to_string(2 * kMaxEntryLineBytes + 2) + " bytes", TailFault::Torn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    auto opened = OpenFile(path_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "its last line is not an audit entry (" + c.reason + ")");
    EXPECT_EQ(TailFaultOf(opened.error()), c.fault);
    EXPECT_EQ(content(), c.content);
    EXPECT_EQ(tornFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(TailFaultOf(Error("open x: not a regular file")), TailFault::None);
}

// A crash of one writer leaves at most the line it was writing (and blocks of NUL bytes
// around it) after the last entry; the next append moves that aside, under the lock,
// and continues the chain, so that a crash never blocks every later writer.
TEST_F(LogFileTest, CrashRemnantAfterTheLastEntryIsMovedAsideAndTheChainGoesOn) {
  ChainText chain;
  const std::string good = chain.Lines(3);
  const std::string half = chain.Next().substr(0, 70);
  struct Case {
    std::string_view name;
    std::string kept, moved;
  };
  const Case cases[] = {
      {"half a line", good, half},
      {"NUL bytes after a line feed", good, std::string(5000, '\0')},
      {"half a line, then NUL bytes", good, half + std::string(300, '\0')},
      {"NUL bytes ended by a line feed", good, std::string(64, '\0') + "\n"},
      {"half a line, a line feed, half a line", good, half + "\n" + half.substr(0, 20)},
      {"half a line ended by a line feed and blank lines", good, half + "\r\n\n\n"},
      {"a line of blanks", good, " \t\n"},
      {"more NUL bytes than a line may hold", good, std::string(kMaxEntryLineBytes + 10, '\0')},
      {"the only line, torn", "", half},
      {"the only line, NUL bytes after blank lines", "\n\r\n", std::string(100, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& old : tornFiles()) std::filesystem::remove(old);
    write(c.kept + c.moved);
    auto opened = OpenFile(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->handler->Handle(record("after the crash")));
    const auto moved = opened->file->MovedTails();
    ASSERT_TRUE(opened->file->Close());
    ASSERT_EQ(tornFiles().size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].bytes, static_cast<std::int64_t>(c.moved.size()));
    EXPECT_EQ(moved[0].path, tornFiles()[0]);
    EXPECT_EQ(io::ReadWholeFile(moved[0].path).value(), c.moved);
    EXPECT_EQ(content().substr(0, c.kept.size()), c.kept);
    const std::int64_t entries = c.kept == good ? 4 : 1;
    EXPECT_EQ(lastEntryOf(content()).Seq, static_cast<std::uint64_t>(entries - 1));
    EXPECT_EQ(verify(), intact(entries, false));
  }
}

TEST_F(LogFileTest, UsesSignerAndLevelButTakesSeqAndPrevFromTheFile) {
  const KeyPair keys = GenerateKey().value();
  write(ChainText{}.Lines(2));
  Options options{.Signer = keys.privateKey,
                  .Level = log::LevelSource::Fixed(log::LogLevel::Warn),
                  .Seq = 99,
                  .Prev = "not even hex"};
  auto opened = OpenFile(path_, options);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(opened->handler->Enabled(log::LogLevel::Info));
  EXPECT_TRUE(opened->handler->Enabled(log::LogLevel::Warn));
  ASSERT_TRUE(opened->handler->Handle(record("signed")));
  ASSERT_TRUE(opened->file->Sync());
  ASSERT_TRUE(opened->file->Close());

  const Entry entry = lastEntryOf(content());
  EXPECT_EQ(entry.Seq, 2u);
  const Hash hash = decodeHash(entry.Hash).value();
  const auto sig = crypto::HexDecode(entry.Sig).value();
  ASSERT_EQ(sig.size(), crypto::kSignatureSize);
  EXPECT_TRUE(crypto::VerifySignature(keys.publicKey, hash, std::span<const std::uint8_t, 64>(sig.data(), 64)));
  EXPECT_EQ(verify(), intact(3, true));
}

TEST_F(LogFileTest, HandlesFromSeparateOpensInterleaveIntoOneChain) {
  auto first = OpenFile(path_).value();
  auto second = OpenFile(path_).value();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(first.handler->Handle(record("first")));
    ASSERT_TRUE(second.handler->Handle(record("second")));
    ASSERT_TRUE(second.handler->Handle(record("second again")));
  }
  EXPECT_EQ(verify(), intact(30, false));
}

TEST_F(LogFileTest, EntryIsNeverFusedWithALastLineMissingItsLineFeed) {
  ChainText chain;
  write(chain.Lines(2));
  auto opened = OpenFile(path_).value();
  ASSERT_TRUE(opened.handler->Handle(record("mine")));
  // Another writer continues the chain but leaves its line unterminated.
  chain.seq = 3;
  chain.prev = decodeHash(lastEntryOf(content()).Hash).value();
  write(chain.Next(), std::ios::app);
  ASSERT_TRUE(opened.handler->Handle(record("after theirs")));
  EXPECT_EQ(lastEntryOf(content()).Seq, 4u);
  EXPECT_EQ(verify(), intact(5, false));
}

// Another writer may leave such a tail while this handler holds the file open; the sink
// finds it under its lock and repairs or refuses it, as OpenFile would.
TEST_F(LogFileTest, TailLeftByAnotherWriterIsMovedAsideOrRefused) {
  struct Case {
    std::string_view name, tail, refusal;
  };
  const Case cases[] = {
      {"torn", "{\"seq\":1,\"ti", ""},
      {"foreign", "{\"a\":1}\n", "its last line is not an audit entry (no \"seq\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(ChainText{}.Lines(1));
    auto opened = OpenFile(path_).value();
    write(std::string(c.tail), std::ios::app);
    const std::string before = content();
    auto handled = opened.handler->Handle(record("after theirs"));
    if (!c.refusal.empty()) {
      ASSERT_FALSE(handled);
      EXPECT_EQ(handled.error().message(), c.refusal);
      EXPECT_EQ(content(), before);
      EXPECT_EQ(opened.file->MovedTails().size(), 0u);
      continue;
    }
    ASSERT_TRUE(handled) << handled.error().message();
    ASSERT_EQ(opened.file->MovedTails().size(), 1u);
    EXPECT_EQ(opened.file->MovedTails()[0].bytes, static_cast<std::int64_t>(c.tail.size()));
    EXPECT_EQ(verify(), intact(2, false));
  }
}

// Anyone who may read the log may hold its lock; an append waits for it only so long.
TEST_F(LogFileTest, LockHeldByAnotherProcessFailsTheAppendAfterTheWait) {
  write(ChainText{}.Lines(1));
  const Options quick{.Signer = std::nullopt, .Level = {}, .Seq = 0, .Prev = {}, .Files = {},
                      .LockWait = std::chrono::milliseconds(50)};
  auto opened = OpenFile(path_, quick);
  ASSERT_TRUE(opened) << opened.error().message();
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto reader = io::File::OpenRegular(path_);
    char byte = 0;
    if (!reader || !reader->LockShared() || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::_exit(::read(release[0], &byte, 1) == 1 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::string before = content();
  auto refused = OpenFile(path_, quick);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the log is locked by another process (waited 50 ms)");
  EXPECT_TRUE(LockTimedOut(refused.error()));
  EXPECT_FALSE(LockTimedOut(Error("the log is locked by another process (waited 50 ms)")));
  auto held = opened->handler->Handle(record("refused"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), "the log is locked by another process (waited 50 ms)");
  EXPECT_EQ(content(), before);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(opened->handler->Handle(record("once it is free")));
  EXPECT_EQ(verify(), intact(2, false));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// One line the verifier cannot read makes the whole log unreadable, so such an entry must
// never reach the file (every '<' is written as \u003c: 1 MB of them is a 6 MB line).
TEST_F(LogFileTest, EntryTooLargeForALogLineNeverReachesTheFile) {
  write(ChainText{}.Lines(2));
  const std::string before = content();
  auto opened = OpenFile(path_).value();
  auto handled = opened.handler->Handle(record(std::string(1 << 20, '<')));
  ASSERT_FALSE(handled);
  EXPECT_TRUE(handled.error().message().starts_with("entry too large: ")) << handled.error().message();
  EXPECT_EQ(content(), before);
  ASSERT_TRUE(opened.handler->Handle(record("small")));
  ASSERT_TRUE(opened.file->Close());
  EXPECT_EQ(lastEntryOf(content()).Seq, 2u);
  EXPECT_EQ(verify(), intact(3, false));
}

TEST_F(LogFileTest, HandleAfterCloseFails) {
  auto opened = OpenFile(path_).value();
  ASSERT_TRUE(opened.file->Close());
  EXPECT_FALSE(opened.handler->Handle(record("too late")));
  EXPECT_EQ(content(), "");
}

// Runs body in a child process and returns its exit code. The child leaves with _exit so
// that nothing of the test runner runs twice.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(LogFileTest, ProcessesAppendingToOneLogKeepOneChain) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 250;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto opened = OpenFile(path_);
      if (!opened) ::_exit(1);
      for (int i = 0; i < kEach; ++i) {
        if (!opened->handler->Handle(record("from a process"))) ::_exit(2);
      }
      ::_exit(opened->file->Close() ? 0 : 3);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(verify(), intact(kProcesses * kEach, false));
}

// The acknowledgements a killed writer managed to send, read until the pipe's end.
std::vector<int> drainAcks(int fd) {
  std::vector<int> ids;
  int id = 0;
  while (::read(fd, &id, sizeof id) == static_cast<ssize_t>(sizeof id)) ids.push_back(id);
  return ids;
}

// Waits until writer has begun a line after the log stood at startSize (a repair before
// it only cuts the log back) and kills it while the log ends inside that line. Returns
// the writer's wait status: a writer that exits by itself has failed.
int killMidLine(pid_t writer, const std::string& path, std::int64_t startSize) {
  auto watched = io::File::OpenRegular(path).value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::array<std::uint8_t, 1> last{};
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(writer, &status, WNOHANG) == writer) return status;
    const std::int64_t size = watched.Size().value_or(0);
    if (size > 0 && size != startSize && watched.ReadAt(last, size - 1).value_or(0) == 1 && last[0] != '\n') break;
    // Far shorter than the write of a large line, and it leaves the writer a processor.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, &status, 0);
  return status;
}

// The ids of the "ack-ID ..." messages of the log's entries, each as often as it occurs.
std::map<int, int> ackedIn(const std::string& log) {
  std::map<int, int> seen;
  constexpr std::string_view kMark = "\"msg\":\"ack-";
  for (std::size_t at = 0; (at = log.find(kMark, at)) != std::string::npos; at += kMark.size()) {
    ++seen[std::atoi(log.c_str() + at + kMark.size())];
  }
  return seen;
}

// A writer killed in the middle of a large signed append leaves a torn line. The next
// writer moves it aside by itself: every later append succeeds, every entry a writer saw
// written is in the log once, and the chain and signatures verify.
TEST_F(LogFileTest, WritersKilledMidAppendNeverBlockTheNext) {
  constexpr std::size_t kWantedTears = 2;
  constexpr int kMostWriters = 30;
  const KeyPair keys = GenerateKey().value();
  const Options signing{.Signer = keys.privateKey, .Level = {}, .Seq = 0, .Prev = {}};
  const std::string big(3 << 20, 'a');
  std::vector<int> acked;
  write("");
  for (int writer = 0; writer < kMostWriters && tornFiles().size() < kWantedTears; ++writer) {
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const auto startSize = static_cast<std::int64_t>(std::filesystem::file_size(path_));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      auto opened = OpenFile(path_, signing);
      if (!opened) ::_exit(1);
      for (int id = writer * 1000;; ++id) {
        if (!opened->handler->Handle(record("ack-" + std::to_string(id) + " " + big))) ::_exit(2);
        if (::write(acks[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) ::_exit(3);
      }
    }
    ::close(acks[1]);
    const int status = killMidLine(pid, path_, startSize);
    for (int id : drainAcks(acks[0])) acked.push_back(id);
    ::close(acks[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer " << writer << " failed: " << status;
  }
  EXPECT_GE(tornFiles().size(), 1u) << "no kill landed in the middle of a line";
  auto last = OpenFile(path_, signing);
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_TRUE(last->handler->Handle(record("after the last kill")));
  ASSERT_TRUE(last->file->Close());
  const Report report = verify(keys.publicKey);
  EXPECT_TRUE(report.OK) << report.Reason;
  const std::map<int, int> seen = ackedIn(content());
  for (int id : acked) {
    const auto found = seen.find(id);
    EXPECT_TRUE(found != seen.end() && found->second == 1) << "entry ack-" << id;
  }
}

// A file size limit makes the write stop part-way through the line, as a full disk would.
TEST_F(LogFileTest, FailedWriteIsCutBackAndTheNextEntryTakesItsPlace) {
  write(ChainText{}.Lines(2));
  const std::string before = content();
  const int code = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    auto opened = OpenFile(path_);
    if (!opened) return 1;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = before.size() + 10;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    auto failed = opened->handler->Handle(record("does not fit"));
    if (failed) return 3;
    if (failed.error().sysErrno() != EFBIG) return 4;
    if (io::ReadWholeFile(path_).value_or("") != before) return 5;
    limit.rlim_cur = unlimited;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return opened->handler->Handle(record("fits")) ? 0 : 6;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(verify(), intact(3, false));
  EXPECT_EQ(lastEntryOf(content()).Seq, 2u);
}

}  // namespace
}  // namespace tarvel::audit
