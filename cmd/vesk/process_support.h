// Helpers for the tests that run the built vesk executable: a running vesk with pipes to
// its standard streams, and the identity of another user for tests about files that
// others planted.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvel::veskcmd {

// The user and group that tests take as "another user" (nobody on most systems).
inline constexpr uid_t kOtherUser = 65534;

// Turns this (forked) process into user uid with the group of the same number and no
// supplementary groups; false when the system does not allow it.
inline bool becomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(uid)) == 0 && ::setuid(uid) == 0;
}

// Runs action in a forked child as user uid; true when the child could become that user
// and action returned true.
inline bool asUser(uid_t uid, const std::function<bool()>& action) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(becomeUser(uid) && action() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why tests that need another user cannot run here, or none when they can.
inline std::optional<std::string> otherUserUnavailable() {
  if (::geteuid() != 0) return "not running as root, so no files can be made as another user";
  if (!asUser(kOtherUser, [] { return true; })) return "this system does not let root become uid 65534";
  // A build under a folder closed to others (mktemp -d makes one) keeps that user from
  // starting the program at all.
  if (!asUser(kOtherUser, [] { return ::access(VESK_PROGRAM, X_OK) == 0; })) {
    return std::string("uid 65534 cannot run ") + VESK_PROGRAM + ": a folder on its path is closed to others";
  }
  return std::nullopt;
}

// Generous bounds for a loaded machine and a sanitizer build; only failures wait this long.
inline constexpr auto kPatience = std::chrono::seconds(60);

struct SpawnOptions {
  std::optional<mode_t> umask{};
  bool stderrToStdout = false;
  bool ignoreSigpipe = false;  // as a careless parent might leave it
  int input = -1;              // a descriptor to read as standard input in place of the test's pipe
  int output = -1;             // a descriptor to write standard output to in place of the test's pipe
  std::optional<std::string> directory{};  // the working directory
  std::optional<uid_t> user{}; // run as this user and group (the test must be root)
  std::optional<std::string> noColor{};  // the NO_COLOR variable; none: unset, whatever the test's own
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
      if (options.input >= 0) ::dup2(options.input, 0);
      if (options.output >= 0) ::dup2(options.output, 1);
      if (options.directory && ::chdir(options.directory->c_str()) != 0) ::_exit(126);
      if (options.umask) ::umask(*options.umask);
      if (options.user && !becomeUser(*options.user)) ::_exit(126);
      ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
      if (options.noColor ? ::setenv("NO_COLOR", options.noColor->c_str(), 1) : ::unsetenv("NO_COLOR")) ::_exit(126);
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
      if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) status_ = status;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // The most memory the process ever had resident, in KiB, once it has ended.
  long peakResidentKiB() const { return usage_.ru_maxrss; }

  // Reads and drops bytes bytes of standard output, or what comes before it ends; returns
  // how many it read.
  std::size_t discardStdout(std::size_t bytes) {
    std::vector<char> chunk(1 << 20);
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (done < bytes && std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(stdout_, chunk.data(), std::min(chunk.size(), bytes - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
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
  rusage usage_{};
};

struct Finished {
  int code;  // -1 when the process did not exit normally
  std::string out, err;
};

inline Finished runProgram(const std::vector<std::string>& args, std::string_view input = "", SpawnOptions options = {}) {
  Program program(args, options);
  program.send(input);
  program.closeStdin();
  Finished result{-1, {}, {}};
  program.finish(result.out, result.err);
  const std::optional<int> status = program.wait();
  if (status && WIFEXITED(*status)) result.code = WEXITSTATUS(*status);
  return result;
}

inline mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}


}  // namespace tarvel::veskcmd
