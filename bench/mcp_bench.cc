// Round trips through the real vesk-mcp binary, started once as a child process and
// spoken to over pipes exactly as an agent's host does (initialize, then
// notifications/initialized, then requests one at a time):
//   append/<log>/<mode>  one tools/call of append_audit_entry, answer read back; on a log
//                        that starts empty and on a generated unsigned log of
//                        BENCH_AUDIT_BYTES bytes (default 1 GiB), unsigned and signed.
//                        An append reads only the log's tail, so the two logs should take
//                        the same time within noise; every append also fdatasyncs, which
//                        is usually most of its cost.
//   ping                 the transport alone: one ping and its answer.
// Times are wall-clock (the work happens in the child). Logs and the key live in a
// temporary directory (under TMPDIR) that is removed at the end.
//
//   build/release/cmd/vesk-mcp/mcp_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/loggen.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/io/file.h"
#include "tarvel/json/writer.h"

extern char** environ;

namespace {

using namespace tarvel;

constexpr std::uint64_t kDefaultLogBytes = std::uint64_t{1} << 30;

// The server's standard input and output, one JSON-RPC message per line each way.
class McpChild {
 public:
  McpChild() = default;
  McpChild(const McpChild&) = delete;
  McpChild& operator=(const McpChild&) = delete;
  ~McpChild() { (void)stop(); }

  // Starts program with pipes on its standard input and output; standard error is shared
  // with this process, so the server's own diagnostics show up beside the results.
  bool start(const char* program, std::string& error) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, and only on them.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program), nullptr};
    const int rc = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
      pid_ = -1;
      error = std::string("spawn ") + program + ": " + std::strerror(rc);
      return false;
    }
    return true;
  }

  // Sends one message line (without its line feed).
  bool send(std::string_view message) {
    std::string line(message);
    line += '\n';
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(in_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next response line (without its line feed), or none when the server has gone.
  std::optional<std::string_view> receive() {
    buffer_.erase(0, std::exchange(consumed_, 0));
    std::size_t scanned = 0;
    for (;;) {
      if (const std::size_t lf = buffer_.find('\n', scanned); lf != std::string::npos) {
        consumed_ = lf + 1;
        return std::string_view(buffer_).substr(0, lf);
      }
      scanned = buffer_.size();
      char chunk[64 * 1024];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::optional<std::string_view> call(std::string_view request) {
    if (!send(request)) return std::nullopt;
    return receive();
  }

  // Closes the server's input, which is how a client ends it; true on a clean exit.
  bool stop() {
    if (pid_ < 0) return true;
    ::close(in_);
    ::close(out_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

McpChild& server() {
  static McpChild child;
  return child;
}

std::string request(std::uint64_t id, std::string_view method, std::string_view params = {}) {
  std::string line;
  json::Writer w(line);
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Uint(id).Key("method").String(method);
  if (!params.empty()) w.Key("params").Raw(params);
  w.EndObject();
  return line;
}

std::string appendParams(const std::string& log, const std::string& keyPath) {
  std::string params;
  json::Writer w(params);
  w.BeginObject().Key("name").String("append_audit_entry").Key("arguments").BeginObject();
  w.Key("path").String(log).Key("message").String("tool call served").Key("level").String("info");
  w.Key("attrs").Raw(R"({"actor":"agent-7","request":{"id":"req-4711","tool":"deploy"},"status":200})");
  if (!keyPath.empty()) w.Key("privkey_path").String(keyPath);
  w.EndObject().EndObject();
  return params;
}

std::uint64_t nextId = 1;

// One request per iteration; a missing or unexpected answer ends the benchmark.
void roundTrips(benchmark::State& state, std::string_view method, std::string_view params,
                std::string_view expected) {
  for (auto _ : state) {
    const auto response = server().call(request(nextId++, method, params));
    if (!response || response->find(expected) == std::string_view::npos) {
      state.SkipWithError(response ? std::string("unexpected answer: ").append(*response).c_str()
                                   : "the server closed its output");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void appendBench(benchmark::State& state, const std::string& log, bool startEmpty, const std::string& keyPath) {
  // Each run starts from an empty file, so "empty" means a log of at most one run's own
  // appends (about a megabyte), never the entries of earlier runs.
  if (startEmpty) std::filesystem::remove(log);
  roundTrips(state, "tools/call", appendParams(log, keyPath), R"("isError":false)");
  state.counters["log_MiB"] = static_cast<double>(std::filesystem::file_size(log)) / (1 << 20);
}

void pingBench(benchmark::State& state) { roundTrips(state, "ping", {}, R"("result":{})"); }

bool writeFile(const std::string& path, std::string_view content, std::string& error) {
  auto file = io::File::CreateTruncate(path, 0600);
  if (!file) {
    error = file.error().message();
    return false;
  }
  if (auto written = file->Write(content); !written) {
    error = written.error().message();
    return false;
  }
  return true;
}

bool writeKey(const std::string& path, std::string& error) {
  auto pair = audit::GenerateKey();
  if (!pair) {
    error = pair.error().message();
    return false;
  }
  auto pem = audit::MarshalPrivateKeyPEM(pair->privateKey.bytes());
  if (!pem) {
    error = pem.error().message();
    return false;
  }
  return writeFile(path, *pem, error);
}

bool writeBigLog(const std::string& path, std::uint64_t bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  bench::GenerateAuditLog(bytes, [&](std::string_view block) { std::fwrite(block.data(), 1, block.size(), file); });
  // Flushed to disk here: otherwise the first timed append's fdatasync would write back
  // the whole generated log.
  const bool ok = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(fileno(file)) == 0;
  std::fclose(file);
  if (!ok) error = "write " + path + ": " + std::strerror(errno);
  return ok;
}

bool handshake(std::string& error) {
  constexpr std::string_view kInitialize =
      R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"mcp_bench","version":"1"}})";
  const auto answer = server().call(request(0, "initialize", kInitialize));
  if (!answer || answer->find("\"result\"") == std::string_view::npos) {
    error = "initialize failed: " + std::string(answer.value_or("no answer"));
    return false;
  }
  if (!server().send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")) {
    error = "notifications/initialized could not be sent";
    return false;
  }
  return true;
}

std::uint64_t logBytes() {
  const char* text = std::getenv("BENCH_AUDIT_BYTES");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : kDefaultLogBytes;
}

// Appends written during the runs must still chain: a benchmark of a broken writer
// would measure nothing worth having.
void checkChain(const std::string& path) {
  auto report = audit::VerifyFile(path, std::nullopt);
  if (!report) {
    std::fprintf(stderr, "mcp_bench: %s\n", report.error().message().c_str());
  } else if (!report->OK) {
    std::fprintf(stderr, "mcp_bench: %s broken at entry %lld: %s\n", path.c_str(),
                 static_cast<long long>(report->BadSeq), report->Reason.c_str());
  } else {
    std::fprintf(stderr, "mcp_bench: %s: %lld entries intact\n", path.c_str(),
                 static_cast<long long>(report->Entries));
  }
}

int runBenchmarks(const std::filesystem::path& dir) {
  const std::string keyPath = dir / "bench.key";
  const std::string emptyLog = dir / "empty.log";
  const std::string bigLog = dir / "big.log";
  const std::uint64_t bytes = logBytes();
  std::string error;
  std::fprintf(stderr, "mcp_bench: generating a %.0f MiB audit log in %s\n", static_cast<double>(bytes) / (1 << 20),
               dir.c_str());
  if (!writeKey(keyPath, error) || !writeBigLog(bigLog, bytes, error) ||
      !server().start(VESK_MCP_PROGRAM, error) || !handshake(error)) {
    std::fprintf(stderr, "mcp_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string big = std::to_string(bytes >> 20) + "MiB";
  for (const auto& [mode, key] : {std::pair{"unsigned", std::string()}, std::pair{"signed", keyPath}}) {
    benchmark::RegisterBenchmark((std::string("append/empty/") + mode).c_str(), appendBench, emptyLog, true, key)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("append/" + big + "/" + mode).c_str(), appendBench, bigLog, false, key)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("ping", pingBench)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::filesystem::exists(emptyLog)) checkChain(emptyLog);
  if (!server().stop()) {
    std::fprintf(stderr, "mcp_bench: vesk-mcp did not exit cleanly\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A server that dies mid-run must end the benchmark with a message, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = (std::filesystem::temp_directory_path() / "mcp_bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mcp_bench: mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const int code = runBenchmarks(dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return code;
}
