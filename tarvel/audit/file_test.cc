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
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"

namespace tarvel::audit {
namespace {

Report intact(std::int64_t entries, bool isSigned) {
  return Report{.Entries = entries, .Signed = isSigned, .OK = true, .BadSeq = -1, .Reason = {}};
}

log::LogRecord record(std::string message) {
  log::LogRecord r;
  r.message = std::move(message);
  return r;
}

// Entry lines (without line feeds) of a valid chain, built from the chain primitives
// rather than the handler under test.
struct ChainText {
  Hash prev = kGenesis;
  std::uint64_t seq = 0;

  std::string Next() {
    Entry e{.Seq = seq, .Time = "", .Prev = crypto::HexEncode(prev), .Data = "{\"n\":" + std::to_string(seq) + "}", .Hash = {}, .Sig = {}};
    prev = entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    ++seq;
    std::string line = EntryLine(e);
    line.pop_back();
    return line;
  }
  std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Next() + "\n";
    return text;
  }
};

Entry lastEntryOf(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  return ParseEntry(rest.substr(rest.rfind('\n') + 1)).value();
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "tarvel-audit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "audit.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& content, std::ios::openmode mode = std::ios::trunc) const {
    std::ofstream(path_, std::ios::binary | std::ios::out | mode) << content;
  }
  std::string content() const { return io::ReadWholeFile(path_).value(); }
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

  std::filesystem::path dir_;
  std::string path_;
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

TEST_F(LogFileTest, UnreadableLastLineIsRefusedAndLeftUntouched) {
  ChainText chain;
  const std::string good = chain.Lines(2);
  std::string next = chain.Next();
  std::string shortHash = next;
  shortHash.replace(shortHash.find("\"hash\":\"") + 8, 64, "abcd");
  std::string badHex = next;
  badHex.replace(badHex.find("\"hash\":\"") + 8, 1, "z");
  struct Case {
    std::string_view name;
    std::string tail;
    std::string wantError;
  };
  const Case cases[] = {
      {"last line of blanks", " \t\n", ParseEntry(" \t").error().message()},
      {"entry cut off mid-line", next.substr(0, 40), ParseEntry(next.substr(0, 40)).error().message()},
      {"hash of the wrong length", shortHash + "\n", "hash is not 32 bytes"},
      {"hash with a non-hex digit", badHex + "\n", decodeHash(std::string(64, 'z')).error().message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(good + c.tail);
    auto opened = OpenFile(path_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.wantError);
    EXPECT_EQ(content(), good + c.tail);
  }
}

TEST_F(LogFileTest, LastEntryWithoutHashLinksTheNextToGenesis) {
  ChainText chain;
  write(chain.Lines(3) + R"({"seq":3,"time":"","prev":")" + crypto::HexEncode(chain.prev) + R"(","data":{}})" + "\n");
  ASSERT_TRUE(appendRecords(1));
  const Entry resumed = lastEntryOf(content());
  EXPECT_EQ(resumed.Seq, 4u);
  EXPECT_EQ(resumed.Prev, std::string(64, '0'));
  const Report report = verify();
  EXPECT_FALSE(report.OK);
  EXPECT_EQ(report.BadSeq, 3);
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

TEST_F(LogFileTest, ForeignBrokenTailStopsAppendsWithoutWriting) {
  write(ChainText{}.Lines(1));
  auto opened = OpenFile(path_).value();
  write("{\"seq\":1,\"ti", std::ios::app);
  const std::string before = content();
  auto handled = opened.handler->Handle(record("refused"));
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error().message(), ParseEntry("{\"seq\":1,\"ti").error().message());
  EXPECT_EQ(content(), before);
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
