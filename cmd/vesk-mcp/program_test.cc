// Runs the built vesk-mcp executable: what only a real process shows (exit statuses,
// signals, the standard streams as descriptors).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cmd/vesk-mcp/test_support.h"
#include "tarvel/audit/verify.h"

extern char** environ;

namespace tarvel::veskmcp {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

enum class StdoutKind { File, PipeWithoutReader, Closed };

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status, or the signal number when it did not exit
  std::string out;
  std::string err;
};

// Starts the program with input as its standard input, as a host would, except that
// SIGPIPE has its default action whatever the test runner set: an ignored signal would
// be inherited and hide a server that dies of it.
// Without input, standard input is closed.
Outcome runProgram(const TempDir& dir, std::optional<std::string_view> input, StdoutKind stdoutKind) {
  const std::string inPath = dir.path("stdin"), outPath = dir.path("stdout"), errPath = dir.path("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    writeFile(inPath, *input);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int pipeEnds[2] = {-1, -1};
  if (stdoutKind == StdoutKind::File) {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (stdoutKind == StdoutKind::PipeWithoutReader) {
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ::close(pipeEnds[0]);  // nobody will ever read
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addclose(&actions, 1);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  char* argv[] = {const_cast<char*>(VESK_MCP_PROGRAM), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, VESK_MCP_PROGRAM, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  Outcome outcome;
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return outcome;
  int wait = 0;
  EXPECT_EQ(::waitpid(pid, &wait, 0), pid);
  outcome.exited = WIFEXITED(wait);
  outcome.status = outcome.exited ? WEXITSTATUS(wait) : WTERMSIG(wait);
  if (stdoutKind == StdoutKind::File) outcome.out = readFile(outPath);
  outcome.err = readFile(errPath);
  return outcome;
}

TEST(Program, ExitsZeroAtEndOfInputAfterAnsweringAnUnterminatedLine) {
  TempDir dir;
  Outcome got = runProgram(dir, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}", StdoutKind::File);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
  EXPECT_EQ(got.err, "");
}

TEST(Program, ExitsOneOnAnOverlongLine) {
  TempDir dir;
  std::string input = "{\"id\":1,\"method\":\"ping\"}\n";
  input += std::string(kMaxMessageBytes, ' ') + "\n{\"id\":2,\"method\":\"ping\"}\n";
  Outcome got = runProgram(dir, input, StdoutKind::File);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(got.err, "vesk-mcp: read error: message exceeds 4194304 bytes\n");
}

// A closed standard input cannot be read: that is a read failure, not an empty session.
TEST(Program, ExitsOneWhenStandardInputIsClosed) {
  TempDir dir;
  Outcome got = runProgram(dir, std::nullopt, StdoutKind::File);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "vesk-mcp: read error: read stdin: bad file descriptor\n");
}

// A host that stops reading (or a standard output closed outright) must not kill the
// server or cost it a request: every request is still carried out, every lost answer
// is reported, and the server ends normally with its input. A closed descriptor must not
// be handed to the audit log either, or the answers would land in the log.
TEST(Program, SurvivesAStandardOutputThatCannotBeWritten) {
  struct Case {
    std::string_view name;
    StdoutKind kind;
    std::string_view reason;
  };
  constexpr Case kCases[] = {
      {"pipe without reader", StdoutKind::PipeWithoutReader, "write stdout: broken pipe"},
      {"closed descriptor", StdoutKind::Closed, "write stdout: bad file descriptor"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string log = dir.path("audit.log");
    const std::string append = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"append_audit_entry","arguments":{"path":")" +
                               log + R"(","message":"kept"}}})" "\n";
    Outcome got = runProgram(dir, "{\"id\":1,\"method\":\"ping\"}\n" + append + append + "{\"id\":3,\"method\":\"ping\"}\n",
                             c.kind);
    EXPECT_TRUE(got.exited) << "killed by signal " << got.status;
    EXPECT_EQ(got.status, 0);
    const std::string line = "vesk-mcp: write response: " + std::string(c.reason) + "\n";
    EXPECT_EQ(got.err, line + line + line + line);
    auto report = audit::VerifyFile(log, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_TRUE(report->OK) << report->Reason;
    EXPECT_EQ(report->Entries, 2);
  }
}

}  // namespace
}  // namespace tarvel::veskmcp
