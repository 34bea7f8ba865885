#include "tarvel/audit/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <optional>
#include <string>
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

// A file whose last line is not a complete audit entry is not a log to continue: an
// application's JSON log, an edited line, or a line a crash tore. Appending to it would
// change a file that was never an audit log, or chain a new entry to nothing.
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
  const std::string limit = std::to_string(kMaxEntryLineBytes);
  ChainText highest{.prev = kGenesis, .seq = std::numeric_limits<std::uint64_t>::max()};
  const std::string lastPossible = highest.Next();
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
      {"last line of blanks", good + " \t\n", ParseEntry(" \t").error().message()},
      {"NUL bytes ended by a line feed", good + std::string(8, '\0') + "\n", ParseEntry(std::string(8, '\0')).error().message()},
      {"a line longer than a log line may be", good + std::string(kMaxEntryLineBytes + 1, 'x') + "\n",
       "longer than " + limit + " bytes"},
      {"an entry cut off mid-line", good + next.substr(0, 40), "torn: no line feed ends it and it is not whole JSON",
       TailFault::Torn},
      {"blanks without a line feed", good + "  ", "torn: no line feed ends it and it is not whole JSON", TailFault::Torn},
      {"NUL bytes after a line feed", good + std::string(4096 * 3, '\0'), "torn: it holds NUL bytes", TailFault::Torn},
      {"NUL bytes after half a line", good + next.substr(0, 40) + std::string(100, '\0'), "torn: it holds NUL bytes",
       TailFault::Torn},
      {"a torn tail longer than a log line may be", good + std::string(kMaxEntryLineBytes + 1, '\0'),
       "torn: no line feed ends it and it is longer than " + limit + " bytes", TailFault::Torn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    auto opened = OpenFile(path_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "its last line is not an audit entry (" + c.reason + ")");
    EXPECT_EQ(TailFaultOf(opened.error()), c.fault);
    EXPECT_EQ(content(), c.content);
  }
  EXPECT_EQ(TailFaultOf(Error("open x: not a regular file")), TailFault::None);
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
// finds it under its lock and refuses, as OpenFile would.
TEST_F(LogFileTest, TailLeftByAnotherWriterStopsAppendsWithoutWriting) {
  struct Case {
    std::string_view name, tail, reason;
  };
  const Case cases[] = {
      {"torn", "{\"seq\":1,\"ti", "torn: no line feed ends it and it is not whole JSON"},
      {"foreign", "{\"a\":1}\n", "no \"seq\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(ChainText{}.Lines(1));
    auto opened = OpenFile(path_).value();
    write(std::string(c.tail), std::ios::app);
    const std::string before = content();
    auto handled = opened.handler->Handle(record("refused"));
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().message(), "its last line is not an audit entry (" + std::string(c.reason) + ")");
    EXPECT_EQ(content(), before);
  }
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
