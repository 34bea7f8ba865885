// Tests that run the built vesk executable: what only a real process shows (exit codes,
// signals, a file that grows while vesk follows it, permission bits under a umask).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/vesk/test_support.h"
#include "tarvel/audit/file.h"
#include "tarvel/audit/keys.h"
#include "tarvel/log/handler.h"

namespace tarvel::veskcmd {
namespace {

// Generous bounds for a loaded machine and a sanitizer build; only failures wait this long.
constexpr auto kPatience = std::chrono::seconds(60);

struct SpawnOptions {
  std::optional<mode_t> umask{};
  bool stderrToStdout = false;
  bool ignoreSigpipe = false;  // as a careless parent might leave it
};

// A running vesk with pipes to its three standard streams.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args, SpawnOptions options = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<char*> argv{const_cast<char*>(VESK_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(options.stderrToStdout ? out[1] : err[1], 2);
      if (options.umask) ::umask(*options.umask);
      ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void closeStdin() { closeFd(stdin_); }
  void closeStdout() { closeFd(stdout_); }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads standard output until it has at least bytes bytes, or until it ends.
  std::string readStdout(std::size_t bytes) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (text.size() < bytes && std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(stdout_, chunk, std::min(sizeof chunk, bytes - text.size()));
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Reads both outputs to their ends, then waits for the process.
  void finish(std::string& out, std::string& err) {
    std::vector<pollfd> open{{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    std::string* sinks[] = {&out, &err};
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((open[0].fd >= 0 || open[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
      if (::poll(open.data(), open.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < open.size(); ++i) {
        if (open[i].fd < 0 || open[i].revents == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(open[i].fd, chunk, sizeof chunk);
        if (n <= 0) open[i].fd = -1;
        else sinks[i]->append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  // The wait status once the process has ended, or none if it has not within kPatience.
  std::optional<int> wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  void terminate() {
    ::kill(pid_, SIGTERM);
    (void)wait();
  }

 private:
  void closeFd(int& fd) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::optional<int> status_;
};

struct Finished {
  int code;  // -1 when the process did not exit normally
  std::string out, err;
};

Finished runProgram(const std::vector<std::string>& args, std::string_view input = "", SpawnOptions options = {}) {
  Program program(args, options);
  program.send(input);
  program.closeStdin();
  Finished result{-1, {}, {}};
  program.finish(result.out, result.err);
  const std::optional<int> status = program.wait();
  if (status && WIFEXITED(*status)) result.code = WEXITSTATUS(*status);
  return result;
}

mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Program, ExitCodes) {
  TempDir dir;
  const std::string good = dir.write("good.log", "{\"msg\":\"hi\"}\n");
  const std::string missing = dir.path("missing.log");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"standard input", {"-no-color"}, 0, "INF from stdin\n"},
      {"files", {"-no-color", good, good}, 0, "INF hi\nINF hi\n"},
      {"missing file", {"-no-color", missing, good}, 1, "INF hi\n"},
      {"bad flag", {"-nocolor"}, 2, ""},
      {"bad level", {"-level", "loud"}, 2, ""},
      {"follow two files", {"-f", good, good}, 2, ""},
      {"help", {"-help"}, 0, ""},
      {"version", {"-version"}, 0, "0.3.0\n"},
      {"verify without files", {"verify"}, 2, ""},
      {"verify a missing file", {"verify", missing}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished r = runProgram(c.args, "{\"msg\":\"from stdin\"}\n");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Program, MessagesAndLinesKeepTheirOrderOnOneTerminal) {
  TempDir dir;
  const std::string good = dir.write("good.log", "{\"msg\":\"hi\"}\n");
  const std::string missing = dir.path("missing.log");
  const Finished r = runProgram({"-no-color", good, missing, good}, "", {.stderrToStdout = true});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "INF hi\nvesk: open " + missing + ": no such file or directory\nINF hi\n");
}

TEST(Program, LinesFromALivePipeShowBeforeTheInputEnds) {
  Program program({"-no-color"});
  for (const auto& [line, shown] : {std::pair{"{\"msg\":\"first\"}\n", "INF first\n"}, {"second\n", "second\n"}}) {
    program.send(line);
    EXPECT_EQ(program.readStdout(std::string_view(shown).size()), shown);
  }
  program.closeStdin();
  const std::optional<int> status = program.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(Program, EndsQuietlyWhenItsReaderGoesAway) {
  TempDir dir;
  std::string big;
  for (int i = 0; i < 100000; ++i) {
    big += "{\"time\":\"2024-05-01T12:34:56.789Z\",\"level\":\"INFO\",\"msg\":\"request\",\"i\":" + std::to_string(i) + "}\n";
  }
  const std::string path = dir.write("big.log", big);
  // Even when the parent left SIGPIPE ignored, vesk must not go on rendering into a
  // closed pipe.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored by the parent" : "default SIGPIPE");
    Program program({path}, {.ignoreSigpipe = ignored});
    EXPECT_EQ(program.readStdout(100).size(), 100u);
    program.closeStdout();
    const std::optional<int> status = program.wait();
    ASSERT_TRUE(status) << "vesk still running after its reader went away";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << "status " << *status;
    std::string out, err;
    program.finish(out, err);
    EXPECT_EQ(err, "");
  }
}

TEST(Program, FollowShowsAppendedLinesAndSurvivesTruncation) {
  TempDir dir;
  const std::string first = "{\"msg\":\"first line of the log\"}\n";
  const std::string path = dir.write("app.log", first);
  Program program({"-f", "-no-color", path});
  const std::string shown = "INF first line of the log\n";
  EXPECT_EQ(program.readStdout(shown.size()), shown);

  std::ofstream(path, std::ios::binary | std::ios::app) << "{\"msg\":\"appended\"}\r\nplain\r\n";
  const std::string appended = "INF appended\nplain\r\n";
  EXPECT_EQ(program.readStdout(appended.size()), appended);

  // Truncated and rewritten shorter: vesk reads on at its old position, so only what
  // lies beyond it shows, once the file has grown that far.
  const std::string oldEnd = first + "{\"msg\":\"appended\"}\r\nplain\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"msg\":\"short\"}\n";
  std::string longer = "{\"msg\":\"short\"}\n";
  while (longer.size() < oldEnd.size() + 5) longer += "{\"msg\":\"filler\"}\n";
  longer += "{\"msg\":\"beyond\"}\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let a poll see the short file
  std::ofstream(path, std::ios::binary | std::ios::trunc) << longer;
  // Lines cut by the old position are not JSON, so they are copied as they are.
  std::string want;
  std::istringstream tail(longer.substr(oldEnd.size()));
  for (std::string line; std::getline(tail, line);) {
    if (line == "{\"msg\":\"filler\"}") want += "INF filler\n";
    else if (line == "{\"msg\":\"beyond\"}") want += "INF beyond\n";
    else want += line + "\n";
  }
  EXPECT_EQ(program.readStdout(want.size()), want);

  program.terminate();
}

// Where in the output a byte sequence that a terminal would obey starts, if anywhere:
// a C0 control other than tab and line feed (ESC too, unless colour is on and it starts
// one of vesk's own colour codes), DEL, a C1 control or a bidi override or isolate.
std::optional<std::size_t> terminalCommandIn(std::string_view out, bool color) {
  const auto ownColour = [](std::string_view at) {
    for (const std::string_view code : {"\x1b[0m", "\x1b[1m", "\x1b[2m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[34m",
                                        "\x1b[36m"}) {
      if (at.starts_with(code)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    const std::string_view rest = out.substr(i, 3);
    if (byte == 0x1b && color && ownColour(out.substr(i))) continue;
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return i;
    if (byte == 0xc2 && rest.size() >= 2 && static_cast<unsigned char>(rest[1]) <= 0x9f) return i;
    if (rest == "\u202a" || rest == "\u202b" || rest == "\u202c" || rest == "\u202d" || rest == "\u202e") return i;
    if (rest == "\u2066" || rest == "\u2067" || rest == "\u2068" || rest == "\u2069") return i;
  }
  return std::nullopt;
}

TEST(Program, HostileLinesCannotDriveTheTerminalOrForgeRecords) {
  // Escapes as JSON writes them and the same characters as raw UTF-8: clear the screen,
  // retitle the window, ring, return and back up over the line, a CSI, bidi overrides
  // and isolates, and a line feed followed by what looks like a record of its own.
  const std::string evil = R"(\u001b[2J\u001b]0;owned\u0007\r\b\u009b31m\u202e\u2066\u007f\u0000)"
                           "\xc2\x9b" "\xe2\x80\xae" "\xe2\x81\xa9" "\x7f"
                           R"(\n12:00:00.000 ERR forged record\r\n\u001bINF also forged)";
  std::string input;
  for (const std::string_view level : {"INFO", "ERROR"}) {
    input += R"({"time":"2025-01-02T12:00:00Z","level":")" + std::string(level) + R"(","msg":"EVIL","EVIL":"EVIL",)"
             R"("plain\u0085key":1,"nested":{"EVIL":["EVIL",{"k":"EVIL"}],"n":2},"list":["EVIL",1],)"
             R"("source":{"file":"/src/EVIL/f.go","line":3}})"
             "\n";
  }
  for (std::size_t at; (at = input.find("EVIL")) != std::string::npos;) input.replace(at, 4, evil);

  for (const bool color : {false, true}) {
    SCOPED_TRACE(color ? "colour" : "no colour");
    const Finished r = runProgram(color ? std::vector<std::string>{} : std::vector<std::string>{"-no-color"}, input);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<std::size_t> command = terminalCommandIn(r.out, color);
    EXPECT_FALSE(command) << "at " << *command << " of " << r.out;

    // Each record starts at the first column with its time; every other line of it
    // starts with four spaces.
    const std::string recordStart = color ? "\x1b[2m12:00:00.000\x1b[0m " : "12:00:00.000 ";
    std::istringstream lines(r.out);
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("    ")) continue;
      EXPECT_TRUE(line.starts_with(recordStart)) << line;
      ++records;
    }
    EXPECT_EQ(records, 2);
    EXPECT_NE(r.out.find(R"(\x1b[2J\x1b]0;owned\a\r\b\u009b31m\u202e\u2066\x7f\x00\u009b\u202e\u2069\x7f)"),
              std::string::npos);
  }
}

TEST(Program, KeyFilesGetTheirPermissionBits) {
  TempDir dir;
  const std::string base = dir.path("audit");
  const Finished r = runProgram({"keygen", "-out", base}, "", {.umask = 022});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(permissions(base + ".key"), 0600u);
  EXPECT_EQ(permissions(base + ".pub"), 0644u);

  // A rewritten public key keeps the bits it had; a rewritten private key loses every bit
  // that would let others read it.
  ASSERT_EQ(::chmod((base + ".pub").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((base + ".key").c_str(), 0644), 0);
  ASSERT_EQ(runProgram({"keygen", "-force", "-out", base}, "", {.umask = 022}).code, 0);
  EXPECT_EQ(permissions(base + ".key"), 0600u);
  EXPECT_EQ(permissions(base + ".pub"), 0640u);
}

TEST(Program, KeygenKeysSignALogThatVerifyChecks) {
  TempDir dir;
  const std::string base = dir.path("prod");
  ASSERT_EQ(runProgram({"keygen", "-out", base}).code, 0);
  const auto privateKey = audit::ParsePrivateKeyPEM(readFile(base + ".key"));
  ASSERT_TRUE(privateKey) << privateKey.error().message();

  const std::string logPath = dir.path("audit.log");
  // Two sessions: the second continues the chain the first left in the file.
  for (int session = 0; session < 2; ++session) {
    auto opened = audit::OpenFile(logPath, {.Signer = *privateKey, .Level = {}, .Seq = 0, .Prev = {}});
    ASSERT_TRUE(opened) << opened.error().message();
    log::Logger logger(opened->handler);
    ASSERT_TRUE(logger.Info("user login", {log::Str("user", "bob")}));
    ASSERT_TRUE(logger.Warn("config changed", {log::Int("session", session)}));
    ASSERT_TRUE(opened->file->Close());
  }

  Finished r = runProgram({"verify", "-pubkey", base + ".pub", logPath});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OK   " + logPath + ", 4 entries intact (chain + signatures)\n");

  std::string content = readFile(logPath);
  content.replace(content.rfind("bob"), 3, "eve");
  std::ofstream(logPath, std::ios::binary | std::ios::trunc) << content;
  r = runProgram({"verify", "-pubkey", base + ".pub", logPath});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("FAIL " + logPath + ", tampering detected at entry 2: ")) << r.out;
}

}  // namespace
}  // namespace tarvel::veskcmd
