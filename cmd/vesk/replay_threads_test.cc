// vesk's replay with one thread and with several, through the real program: the same
// bytes, in the same order on one terminal, and the same exit code, over a log of several
// blocks read as a file operand, as standard input from a file and through a pipe, and
// over compressed logs with bad data in them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cmd/vesk/process_support.h"
#include "cmd/vesk/test_support.h"
#include "tarvel/io/test_support.h"

namespace tarvel::veskcmd {
namespace {

std::string withByteFlipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  return bytes;
}

// About 3 MiB of lines of many shapes (several of the 1 MiB blocks that the threads take),
// an over-long line among them and a last line without line feed.
std::string makeLog() {
  const std::string shapes[] = {
      R"({"time":"2026-12-16T09:05:03.007123Z","level":"INFO","msg":"user login","user":"bob","n":)",
      R"({"time":"2026-12-16T09:05:04.5+02:00","level":"WARN","msg":"диск 磁盘 🚀 needle","free":)",
      R"({"level":"DEBUG","msg":"esc \"q\" \u001b[31m","source":{"function":"f","file":"/a/b.go","line":7},"k":)",
      R"({"level":"ERROR","msg":"failed","req":{"id":"r-81","deep":{"a":[1,{"b":[true,null]}]}},"took":)",
      "plain text needle ",
      "\tat com.example.Main(Main.java:",
  };
  std::string log;
  for (int i = 0; i < 24000; ++i) {
    const std::string& shape = shapes[i % std::size(shapes)];
    log += shape + std::to_string(i) + (shape.starts_with("{") ? "}" : "") + (i % 11 == 0 ? "\r\n" : "\n");
    if (i % 5000 == 0) log += "\n";
    if (i == 12000) log += "needle " + std::string(1024 * 1024 + 10, 'x') + "\n";
  }
  return log + "{\"msg\":\"no line feed\"}";
}

enum class Input { Operand, StandardInput, Pipe };

// vesk with args over path, given as kind; standard error goes to standard output.
Finished replayThrough(Input kind, std::vector<std::string> args, const std::string& path) {
  if (kind == Input::Operand) {
    args.push_back(path);
    return runProgram(args, "", {.stderrToStdout = true});
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pid_t producer = -1;
  if (kind == Input::Pipe) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    producer = ::fork();
    if (producer == 0) {
      ::dup2(fd, 0);
      ::dup2(fds[1], 1);
      ::execl("/bin/cat", "cat", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    ::close(fd);
    fd = fds[0];
  }
  Finished r = runProgram(args, "", {.stderrToStdout = true, .input = fd});
  ::close(fd);
  if (producer > 0) ::waitpid(producer, nullptr, 0);
  return r;
}

TEST(ProgramReplayThreads, OneThreadAndSeveralWriteTheSameBytes) {
  TempDir dir;
  const std::string log = dir.write("app.log", makeLog());
  struct Case {
    Input input;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {Input::Operand, {"-no-color"}},
      {Input::Operand, {"-grep", "needle", "-level", "info", "-source"}},
      {Input::StandardInput, {}},
      {Input::Pipe, {"-no-color", "-time", "%Y-%m-%d %6N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags) + " input " + std::to_string(static_cast<int>(c.input)));
    std::vector<Finished> runs;
    for (std::vector<std::string> threads : {std::vector<std::string>{"-j", "1"}, {"-j", "4"}, {"-j=2"}, {}}) {
      threads.insert(threads.end(), c.flags.begin(), c.flags.end());
      runs.push_back(replayThrough(c.input, threads, log));
    }
    EXPECT_EQ(runs[0].code, 0);
    EXPECT_NE(runs[0].out.find("is longer than"), std::string::npos);
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].code, runs[0].code);
      EXPECT_TRUE(runs[i].out == runs[0].out) << "run " << i << ": " << runs[i].out.size() << " bytes, want "
                                              << runs[0].out.size();
    }
  }
}

TEST(ProgramReplayThreads, ErrorsKeepTheirPlaceAmongTheFiles) {
  TempDir dir;
  const std::string log = dir.write("app.log", makeLog());
  const std::string missing = dir.path("missing.log");
  const Finished one = runProgram({"-j", "1", "-no-color", log, missing, log}, "", {.stderrToStdout = true});
  const Finished four = runProgram({"-j", "4", "-no-color", log, missing, log}, "", {.stderrToStdout = true});
  EXPECT_EQ(one.code, 1);
  EXPECT_EQ(four.code, 1);
  EXPECT_TRUE(four.out == one.out);
  EXPECT_NE(one.out.find("vesk: open " + missing), std::string::npos);
}

// Compressed logs with a byte flipped at places spread over them (the zstd frames with
// their checksum, as the zstd tool writes them): the lines before the read error, the
// error and the exit code are the same at every thread count.
TEST(ProgramReplayThreads, CorruptCompressedLogsShowTheSameLinesAtEveryCount) {
  TempDir dir;
  const std::string log = makeLog();
  const std::string zstd = iotest::ZstdFrame(log, 3, iotest::Checksum::With), gzip = iotest::GzipMember(log);
  std::vector<std::string> corrupt;
  for (int i = 0; i < 12; ++i) corrupt.push_back(withByteFlipped(zstd, 20 + i * (zstd.size() - 21) / 11));
  for (int i = 0; i < 3; ++i) corrupt.push_back(withByteFlipped(gzip, 20 + i * (gzip.size() - 21) / 2));
  int withError = 0;
  for (std::size_t i = 0; i < corrupt.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const std::string path = dir.write("app.log." + std::to_string(i) + ".zst", corrupt[i]);
    const Finished one = runProgram({"-j", "1", "-no-color", path}, "", {.stderrToStdout = true});
    const Finished four = runProgram({"-j", "4", "-no-color", path}, "", {.stderrToStdout = true});
    EXPECT_EQ(four.code, one.code);
    EXPECT_TRUE(four.out == one.out) << four.out.size() << " bytes, want " << one.out.size();
    withError += one.code == 1 ? 1 : 0;
  }
  EXPECT_GT(withError, 11);
}

TEST(ReplayThreads, ACountBelowOneIsAUsageError) {
  for (const char* count : {"0", "-1", "two", "", "4x"}) {
    SCOPED_TRACE(count);
    const RunResult r = runVesk({"-j", count, "/dev/null"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("invalid value \"" + std::string(count) + "\" for flag -j: ")) << r.err;
  }
}

}  // namespace
}  // namespace tarvel::veskcmd
