// Runs the built vesk-mcp executable: what only a real process shows (exit statuses,
// signals, the standard streams as descriptors).
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

struct Launch {
  std::vector<std::string> args;
  std::optional<std::string> stdinPath;  // none: standard input closed
  StdoutKind stdoutKind = StdoutKind::File;
  std::string cwd;  // empty: the test's own
  int stdinFd = -1;  // when set, standard input is this descriptor instead of stdinPath
};

// A server that hangs must fail its test, not stall the whole run: it is killed after
// this long, far beyond what any case here needs.
constexpr auto kHangLimit = std::chrono::seconds(60);

// Waits for pid, killing it once kHangLimit has passed.
void await(pid_t pid, Outcome& outcome) {
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  int wait = 0;
  pid_t done;
  bool killed = false;
  while ((done = ::waitpid(pid, &wait, WNOHANG)) == 0) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "vesk-mcp did not finish; killed";
      killed = ::kill(pid, SIGKILL) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(done, pid);
  outcome.exited = WIFEXITED(wait);
  outcome.status = outcome.exited ? WEXITSTATUS(wait) : WTERMSIG(wait);
}

// Starts the program as a host would, except that SIGPIPE has its default action
// whatever the test runner set: an ignored signal would be inherited and hide a server
// that dies of it. Its standard output and error go to the files "stdout" and "stderr" in
// dir. Returns the process id, or -1.
pid_t spawnProgram(const TempDir& dir, const Launch& launch) {
  const std::string outPath = dir.path("stdout"), errPath = dir.path("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  if (launch.stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, launch.stdinFd, 0);
  } else if (launch.stdinPath) {
    posix_spawn_file_actions_addopen(&actions, 0, launch.stdinPath->c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int pipeEnds[2] = {-1, -1};
  if (launch.stdoutKind == StdoutKind::File) {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (launch.stdoutKind == StdoutKind::PipeWithoutReader) {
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

  std::vector<char*> argv = {const_cast<char*>(VESK_MCP_PROGRAM)};
  for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, VESK_MCP_PROGRAM, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  EXPECT_EQ(spawned, 0);
  return spawned == 0 ? pid : -1;
}

Outcome runProgram(const TempDir& dir, const Launch& launch) {
  Outcome outcome;
  const pid_t pid = spawnProgram(dir, launch);
  if (pid < 0) return outcome;
  await(pid, outcome);
  if (launch.stdoutKind == StdoutKind::File) outcome.out = readFile(dir.path("stdout"));
  outcome.err = readFile(dir.path("stderr"));
  return outcome;
}

// The program with input as its standard input (closed without input) and args.
Outcome runProgram(const TempDir& dir, std::optional<std::string_view> input, StdoutKind stdoutKind,
                   std::vector<std::string> args = {}, std::string cwd = {}) {
  Launch launch{std::move(args), std::nullopt, stdoutKind, std::move(cwd)};
  if (input) {
    launch.stdinPath = dir.path("stdin");
    writeFile(*launch.stdinPath, *input);
  }
  return runProgram(dir, launch);
}

TEST(Program, ExitsZeroAtEndOfInputAfterAnsweringAnUnterminatedLine) {
  TempDir dir;
  Outcome got = runProgram(dir, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}", StdoutKind::File);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
  EXPECT_EQ(got.err, "");
}

std::string pingAnswer(int id) { return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":{}}\n"; }

constexpr std::string_view kTooLongAnswer =
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: message exceeds 4194304 "
    "bytes\"}}\n";

// An over-long request costs the client one error answer, not the session: the requests
// after it are served, a line of exactly the limit (its line feed counted) is accepted,
// and an over-long last line without a line feed is answered before the normal exit.
TEST(Program, AnswersOverlongLinesAndKeepsServing) {
  TempDir dir;
  std::string exact = "{\"id\":3,\"method\":\"ping\"}";
  exact.resize(kMaxMessageBytes - 1, ' ');
  const std::string input = "{\"id\":1,\"method\":\"ping\"}\n" + std::string(5 * 1024 * 1024, '{') +
                            "\n{\"id\":2,\"method\":\"ping\"}\n" + exact + "\n" +
                            std::string(kMaxMessageBytes + 1, ' ');
  Outcome got = runProgram(dir, input, StdoutKind::File);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, pingAnswer(1) + std::string(kTooLongAnswer) + pingAnswer(2) + pingAnswer(3) +
                         std::string(kTooLongAnswer));
  EXPECT_EQ(got.err, "");
}

// The most memory the running process pid has held at once, in KiB, as the system counts
// it since the process started its program (so none of the test's own memory counts).
long peakMemoryKiB(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// Waits until the file at path holds want (or kHangLimit passes).
bool awaitContent(const std::string& path, std::string_view want) {
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (readFile(path) != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A line of 256 MiB, fed through a pipe, is read through a buffer load at a time: the
// server's memory stays far below the line's size. Measured while the server still runs,
// once it has answered the ping that follows the line.
TEST(Program, AHugeLineIsSkippedInBoundedMemory) {
  TempDir dir;
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = spawnProgram(dir, Launch{{}, std::nullopt, StdoutKind::File, {}, ends[0]});
  ::close(ends[0]);
  ASSERT_GT(pid, 0);
  const std::string chunk(1 << 20, 'x');
  std::string_view rest;
  bool written = true;
  for (int i = 0; i <= 256 && written; ++i) {
    for (rest = i < 256 ? std::string_view(chunk) : "\n{\"id\":1,\"method\":\"ping\"}\n"; !rest.empty() && written;) {
      const ssize_t n = ::write(ends[1], rest.data(), rest.size());
      written = n > 0;
      if (written) rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(written) << "the server stopped reading";
  EXPECT_TRUE(awaitContent(dir.path("stdout"), std::string(kTooLongAnswer) + pingAnswer(1)))
      << readFile(dir.path("stdout"));
  const long peak = peakMemoryKiB(pid);
  ::close(ends[1]);
  Outcome got;
  await(pid, got);
  EXPECT_EQ(got.status, 0);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "KiB at most, for a line of 256 MiB";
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

TEST(Program, FlagsThatEndTheProgramBeforeItServes) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    int status;
    std::string_view out;
    std::string_view errStart;
  };
  const Case cases[] = {
      {"help", {"-h"}, 0, "", "vesk-mcp 0.3.0: MCP server for Tarvel audit logs"},
      {"version", {"-version"}, 0, "0.3.0\n", ""},
      {"unknown flag", {"-serve"}, 2, "", "flag provided but not defined: -serve\nvesk-mcp 0.3.0: "},
      {"operand", {"audit.log"}, 2, "", "vesk-mcp takes no operands: audit.log\nvesk-mcp 0.3.0: "},
      {"missing root", {"-root", "nowhere"}, 2, "",
       "invalid value \"nowhere\" for flag -root: resolve nowhere: no such file or directory\nvesk-mcp 0.3.0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = runProgram(dir, "{\"id\":1,\"method\":\"ping\"}\n", StdoutKind::File, c.args);
    EXPECT_TRUE(got.exited);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out);
    EXPECT_TRUE(got.err.starts_with(c.errStart)) << got.err;
    if (!c.errStart.empty()) {
      EXPECT_TRUE(got.err.ends_with("\tprint version and exit\n")) << "the usage ends the text: " << got.err;
    }
  }
}

std::string toolCall(int id, std::string_view tool, std::string_view arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
         std::string(tool) + "\",\"arguments\":" + std::string(arguments) + "}}\n";
}

std::string outsideAnswer(int id, std::string_view path) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"error\":{\"code\":-32602,\"message\":\"path outside the allowed directories: " + std::string(path) +
         "\"}}\n";
}

// A host starts the server in its work folder with a relative root; paths relative to
// that folder are confined like absolute ones, and a refused append creates nothing.
TEST(Program, RelativeRootConfinesRelativeAndAbsolutePaths) {
  TempDir dir;
  const std::string work = dir.path("work"), outside = dir.path("outside");
  std::filesystem::create_directories(work + "/logs");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, work + "/logs/out");
  std::filesystem::create_symlink(outside + "/planted.log", work + "/logs/planted");
  const std::string input = toolCall(1, "append_audit_entry", R"({"path":"logs/a.log","message":"kept"})") +
                            toolCall(2, "append_audit_entry", R"({"path":"../outside/b.log","message":"m"})") +
                            toolCall(3, "append_audit_entry", R"({"path":"logs/out/c.log","message":"m"})") +
                            toolCall(4, "append_audit_entry", R"({"path":"logs/planted","message":"m"})") +
                            toolCall(5, "verify_audit_log", R"({"path":")" + outside + R"(/d.log"})") +
                            toolCall(6, "verify_audit_log", R"({"path":"logs/a.log","pubkey_path":"logs/../.."})") +
                            toolCall(7, "read_audit_log", R"({"path":"./logs/a.log"})") +
                            "{\"id\":8,\"method\":\"ping\"}\n";
  Outcome got = runProgram(dir, input, StdoutKind::File, {"-root", "logs"}, work);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = got.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(got.out.substr(start, end + 1 - start));
  }
  ASSERT_EQ(lines.size(), 8u) << got.out;
  EXPECT_NE(lines[0].find("\"isError\":false"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], outsideAnswer(2, "../outside/b.log"));
  EXPECT_EQ(lines[2], outsideAnswer(3, "logs/out/c.log"));
  EXPECT_EQ(lines[3], outsideAnswer(4, "logs/planted"));
  EXPECT_EQ(lines[4], outsideAnswer(5, outside + "/d.log"));
  EXPECT_EQ(lines[5], outsideAnswer(6, "logs/../.."));
  EXPECT_NE(lines[6].find("showing 1 entry"), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], pingAnswer(8));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// Anyone who may read a log may hold its lock. The append waits as long as -lock-wait
// says, then answers, and the requests queued behind it are served.
TEST(Program, AnAppendGivesUpOnALockAnotherProcessHolds) {
  TempDir dir;
  const std::string log = dir.path("audit.log");
  writeFile(log, "");
  auto holder = io::File::OpenRegular(log);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->LockShared());
  const std::string input =
      toolCall(1, "append_audit_entry", R"({"path":)" + testing::jsonText(log) + R"(,"message":"m"})") +
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
  Outcome got = runProgram(dir, input, StdoutKind::File, {"-lock-wait", "200ms"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"text\":\"could not append to " + log +
                         ": the log is locked by another process (waited 200 ms)\",\"type\":\"text\"}],\"isError\":true}}\n" +
                         pingAnswer(2));
  EXPECT_EQ(readFile(log), "");
}

// Without openat2 nothing keeps an open beneath a root, so -root refuses to start rather
// than confine by a check that a swap can pass. A seccomp filter plays such a kernel.
TEST(Program, RootRefusesToStartOnAKernelWithoutOpenat2) {
  TempDir dir;
  const std::string errPath = dir.path("stderr");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{.len = static_cast<unsigned short>(std::size(filter)), .filter = filter};
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) != 2 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(100);
    }
    const std::string root = dir.path("");
    char* const argv[] = {const_cast<char*>(VESK_MCP_PROGRAM), const_cast<char*>("-root"), const_cast<char*>(root.c_str()),
                          nullptr};
    ::execv(VESK_MCP_PROGRAM, argv);
    ::_exit(101);
  }
  Outcome got;
  await(pid, got);
  EXPECT_TRUE(got.exited);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(readFile(errPath),
            "vesk-mcp: cannot confine the tools to -root: this kernel cannot open files beneath a directory (openat2, "
            "Linux 5.6 or later)\n");
}

// Files that are not regular files never stall the server: a FIFO nobody writes to would
// block an open for reading, and /dev/zero would never end. Each call is answered, and
// the ping after them too.
TEST(Program, FifosAndDevicesAsPathsAreAnsweredAndServingGoesOn) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string log = dir.path("audit.log");
  writeFile(log, "");
  struct Case {
    std::string_view tool;
    std::string arguments;
  };
  const Case cases[] = {
      {"append_audit_entry", R"({"message":"m","path":")" + fifo + "\"}"},
      {"verify_audit_log", R"({"path":")" + log + R"(","pubkey_path":")" + fifo + "\"}"},
      {"read_audit_log", R"({"path":")" + log + R"(","pubkey_path":")" + fifo + "\"}"},
      {"append_audit_entry", R"({"message":"m","path":")" + log + R"(","privkey_path":")" + fifo + "\"}"},
      {"verify_audit_log", R"({"path":")" + log + R"(","pubkey_path":"/dev/zero"})"},
      {"read_audit_log", R"({"path":")" + log + R"(","pubkey_path":"/dev/zero"})"},
      {"append_audit_entry", R"({"message":"m","path":")" + log + R"(","privkey_path":"/dev/zero"})"},
      {"verify_audit_log", R"({"path":")" + log + R"(","checkpoint_path":")" + fifo + "\"}"},
      {"verify_audit_log", R"({"path":")" + log + R"(","checkpoint_path":"/dev/zero"})"},
      {"verify_audit_log", R"({"path":")" + log + R"(","checkpoint_path":")" + log + R"(","checkpoint_pubkey_path":")" +
                               fifo + "\"}"},
      {"checkpoint_audit_log", R"({"origin":"o","path":")" + fifo + "\"}"},
      {"checkpoint_audit_log", R"({"origin":"o","path":")" + log + R"(","privkey_path":")" + fifo + "\"}"},
      {"checkpoint_audit_log", R"({"origin":"o","path":")" + log + R"(","prev_checkpoint_path":")" + fifo + "\"}"},
      {"checkpoint_audit_log", R"({"origin":"o","path":")" + log + R"(","prev_checkpoint_path":"/dev/zero"})"},
  };
  std::string input;
  for (std::size_t i = 0; i < std::size(cases); ++i) input += toolCall(static_cast<int>(i + 1), cases[i].tool, cases[i].arguments);
  input += "{\"id\":99,\"method\":\"ping\"}\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-root", dir.path(""), "-root", "/dev"}}) {
    SCOPED_TRACE(args.empty() ? "unconfined" : "confined");
    Outcome got = runProgram(dir, input, StdoutKind::File, args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    std::size_t start = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].arguments);
      const std::size_t end = got.out.find('\n', start);
      ASSERT_NE(end, std::string::npos) << got.out;
      const std::string line = got.out.substr(start, end - start);
      EXPECT_TRUE(line.starts_with("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i + 1) + ",")) << line;
      EXPECT_NE(line.find("not a regular file"), std::string::npos) << line;
      start = end + 1;
    }
    EXPECT_EQ(got.out.substr(start), pingAnswer(99));
  }
  EXPECT_EQ(readFile(log), "") << "no entry without its key";
}

// The log itself as a FIFO: opening a FIFO without a writer would block, so the verifier
// and the read tool must refuse it at once instead.
TEST(Program, FifoAsTheLogOfTheReadingToolsIsAnswered) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string input = toolCall(1, "verify_audit_log", R"({"path":")" + fifo + "\"}") +
                            toolCall(2, "read_audit_log", R"({"path":")" + fifo + "\"}") +
                            "{\"id\":3,\"method\":\"ping\"}\n";
  Outcome got = runProgram(dir, input, StdoutKind::File);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 3) << got.out;
  EXPECT_TRUE(got.out.ends_with(pingAnswer(3)));
}

}  // namespace
}  // namespace tarvel::veskmcp
