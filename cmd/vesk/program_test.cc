// Tests that run the built vesk executable: what only a real process shows (exit codes,
// signals, a file that grows while vesk follows it, memory use, permission bits under a
// umask).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/vesk/process_support.h"
#include "cmd/vesk/test_support.h"
#include "tarvel/audit/file.h"
#include "tarvel/audit/keys.h"
#include "tarvel/io/test_support.h"
#include "tarvel/log/handler.h"

namespace tarvel::veskcmd {
namespace {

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

TEST(Program, NoColorInTheEnvironmentSwitchesColourOff) {
  constexpr std::string_view kLine = "{\"level\":\"ERROR\",\"msg\":\"m\"}\n";
  const std::string coloured = "\x1b[31mERR\x1b[0m \x1b[1mm\x1b[0m\n";
  struct Case {
    std::string_view name;
    std::optional<std::string> noColor;
    std::string want;
  };
  const Case cases[] = {{"unset", std::nullopt, coloured}, {"empty", "", coloured}, {"set", "1", "ERR m\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished r = runProgram({}, kLine, {.noColor = c.noColor});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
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

std::string longLineNotice(int line) {
  return "vesk: line " + std::to_string(line) + " is longer than 1048575 bytes; shown as is\n";
}

// The producer of a pipe writes a 2 MiB line and more lines after it: vesk shows them all
// and reads its input to the end, so the producer never meets a closed pipe.
TEST(Program, AnOverLongLineFromAPipeIsShownAndTheProducerFinishes) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t producer = ::fork();
  if (producer == 0) {
    ::dup2(pipeFds[1], 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::execl("/bin/sh", "sh", "-c",
            R"(set -e; head -c 2097152 /dev/zero | tr '\0' x; printf '\n{"msg":"after"}\nplain\n')", nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Program program({"-no-color"}, {.stderrToStdout = true, .input = pipeFds[0]});
  ::close(pipeFds[0]);
  program.closeStdin();
  std::string out, err;
  program.finish(out, err);
  const std::optional<int> status = program.wait();
  int producerStatus = 0;
  ASSERT_EQ(::waitpid(producer, &producerStatus, 0), producer);
  EXPECT_TRUE(WIFEXITED(producerStatus) && WEXITSTATUS(producerStatus) == 0) << "producer status " << producerStatus;
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "vesk status " << *status;
  // The notice comes after its line, on standard error, and before the lines that follow.
  const std::string want = std::string(2097152, 'x') + "\n" + longLineNotice(1) + "INF after\nplain\n";
  EXPECT_TRUE(out == want) << out.size() << " bytes, want " << want.size();
  EXPECT_EQ(err, "");
}

// What a run over path costs at its peak, in KiB, once its output ends in lastLine (which
// follow mode waits for, and then the run is stopped).
long peakResidentKiB(const std::string& path, bool follow, std::size_t outputBytes, std::string_view lastLine) {
  std::vector<std::string> args{"-no-color", path};
  if (follow) args.insert(args.begin(), "-f");
  Program program(args);
  program.closeStdin();
  EXPECT_EQ(program.discardStdout(outputBytes - lastLine.size()), outputBytes - lastLine.size());
  EXPECT_EQ(program.readStdout(lastLine.size()), lastLine);
  if (follow) program.terminate();
  EXPECT_TRUE(program.wait());
  return program.peakResidentKiB();
}

// A 100 MB line costs no more than a short one, up to the reader's 1 MiB buffer: the
// sanitizer runtime alone makes a few tens of MiB, so the bound is on the difference.
TEST(Program, AnOverLongLineIsShownInBoundedMemory) {
  TempDir dir;
  const std::string lastLine = "INF after\n";
  const std::string small = dir.write("small.log", "{\"msg\":\"after\"}\n");
  const std::string big = dir.path("big.log");
  constexpr std::size_t kLineBytes = 100'000'000;
  {
    std::ofstream file(big, std::ios::binary);
    const std::string chunk(1'000'000, 'x');
    for (std::size_t written = 0; written < kLineBytes; written += chunk.size()) file << chunk;
    file << "\n{\"msg\":\"after\"}\n";
  }
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "follow" : "read to the end");
    const long shortLine = peakResidentKiB(small, follow, lastLine.size(), lastLine);
    const long longLine = peakResidentKiB(big, follow, kLineBytes + 1 + lastLine.size(), lastLine);
    EXPECT_LT(longLine - shortLine, 16 * 1024) << "peak " << longLine << " KiB against " << shortLine << " KiB";
  }
}

// -f and -F alike: appended lines show, and a file truncated, or truncated and written
// again longer than before, is shown from its new start after a notice.
TEST(Program, FollowShowsAppendedLinesAndSurvivesTruncation) {
  for (const std::string flag : {"-f", "-F"}) {
    SCOPED_TRACE(flag);
    TempDir dir;
    const std::string first = "{\"msg\":\"first line of the log\"}\n";
    const std::string path = dir.write("app.log", first);
    Program program({flag, "-no-color", path});
    const std::string shown = "INF first line of the log\n";
    EXPECT_EQ(program.readStdout(shown.size()), shown);

    std::ofstream(path, std::ios::binary | std::ios::app) << "{\"msg\":\"appended\"}\r\nplain\r\n";
    const std::string appended = "INF appended\nplain\r\n";
    EXPECT_EQ(program.readStdout(appended.size()), appended);

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"msg\":\"short\"}\n";
    EXPECT_EQ(program.readStdout(10), "INF short\n");
    // Truncated and at once written past the old end: the end that vesk stopped at
    // holds other bytes now.
    std::string longer;
    while (longer.size() < 200) longer += "{\"msg\":\"filler\"}\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << longer + "{\"msg\":\"beyond\"}\n";
    std::string want;
    for (std::size_t i = 0; i < longer.size(); i += 17) want += "INF filler\n";
    want += "INF beyond\n";
    EXPECT_EQ(program.readStdout(want.size()), want);

    program.terminate();
    std::string out, err;
    program.finish(out, err);
    const std::string notice = "vesk: " + path + ": file truncated; reading from its start\n";
    EXPECT_EQ(err, notice + notice);
  }
}

// A writer whose line reaches the file in two writes, a poll or more apart (as stdio
// buffers reach it), truncating and writing the file again in between: vesk shows every
// line whole, never its pieces.
TEST(Program, FollowShowsALineWrittenInTwoPiecesWhole) {
  for (const std::string flag : {"-f", "-F"}) {
    SCOPED_TRACE(flag);
    TempDir dir;
    const std::string path = dir.write("app.log", "");
    Program program({flag, "-no-color", path});
    const auto writeInTwo = [&](std::string_view line, std::ios::openmode mode) {
      std::ofstream file(path, std::ios::binary | mode);
      file << line.substr(0, line.size() / 2) << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      file << line.substr(line.size() / 2) << std::flush;
    };
    const struct {
      std::string_view line, shown;
      std::ios::openmode mode;
    } steps[] = {
        {"{\"level\":\"WARN\",\"msg\":\"split by the writer\",\"n\":1}\n", "WRN split by the writer n=1\n", std::ios::app},
        {"{\"msg\":\"after the truncation\"}\n", "INF after the truncation\n", std::ios::trunc},
        {"{\"msg\":\"appended\"}\n", "INF appended\n", std::ios::app},
    };
    for (const auto& step : steps) {
      writeInTwo(step.line, step.mode);
      EXPECT_EQ(program.readStdout(step.shown.size()), step.shown);
    }
    program.terminate();
  }
}

TEST(Program, ReadsARotatedSetWithCompressedFilesInOneGo) {
  TempDir dir;
  const std::string older = iotest::ZstdFrame("{\"msg\":\"one\"}\n");
  const std::string members = iotest::GzipMember("{\"msg\":\"two\"}\n") + iotest::GzipMember("{\"msg\":\"three\"}\n");
  const std::string cut = dir.write("cut.log.gz", members.substr(0, members.size() - 4));
  const Finished r = runProgram({"-no-color", dir.write("app.log.3.zst", older), dir.write("app.log.2.gz", members),
                                 dir.write("app.log.1", "{\"msg\":\"four\"}\n"), cut,
                                 dir.write("app.log", "{\"msg\":\"five\"}\n")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "INF one\nINF two\nINF three\nINF four\nINF two\nINF three\nINF five\n");
  EXPECT_EQ(r.err, "vesk: read: " + cut + ": truncated gzip data\n");
}

TEST(Program, FollowByNameGoesOnAcrossRotationAndTruncation) {
  TempDir dir;
  const std::string path = dir.write("app.log", "{\"msg\":\"first\"}\n");
  Program program({"-F", "-no-color", path});
  EXPECT_EQ(program.readStdout(10), "INF first\n");

  // Rotated: the old file gets one more line, is moved away, and a new one is made.
  std::ofstream(path, std::ios::binary | std::ios::app) << "{\"msg\":\"last of the old\"}\n";
  std::filesystem::rename(path, path + ".1");
  std::ofstream(path, std::ios::binary) << "{\"msg\":\"first of the new\"}\n";
  const std::string rotated = "INF last of the old\nINF first of the new\n";
  EXPECT_EQ(program.readStdout(rotated.size()), rotated);

  // Truncated and rewritten shorter: shown from the new start.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"msg\":\"cut\"}\n";
  EXPECT_EQ(program.readStdout(8), "INF cut\n");

  program.terminate();
  std::string out, err;
  program.finish(out, err);
  EXPECT_EQ(err, "vesk: " + path + ": file replaced; following the new file\nvesk: " + path +
                     ": file truncated; reading from its start\n");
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

  // Replaced files are new files: whatever bits the old ones had, the new pair has these.
  ASSERT_EQ(::chmod((base + ".pub").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((base + ".key").c_str(), 0644), 0);
  ASSERT_EQ(runProgram({"keygen", "-force", "-out", base}, "", {.umask = 022}).code, 0);
  EXPECT_EQ(permissions(base + ".key"), 0600u);
  EXPECT_EQ(permissions(base + ".pub"), 0644u);
}

// keygen against symlinks planted at the key names, by the user who runs it or by another
// user, in a folder that both may write to. The folder lacks the sticky bit, so that the
// kernel's own protection of links in shared folders does not hide a fault.
class KeygenLinks : public testing::Test {
 protected:
  enum class Target { Victim, Nowhere, Folder };  // where a planted link points
  struct Planted {
    std::string_view name;
    std::string_view suffix;  // the key name that holds the link
    Target target;
  };

  void runAll(uid_t planter, uid_t runner) {
    constexpr Planted kLinks[] = {
        {"private key links to a file", ".key", Target::Victim},
        {"private key link dangles", ".key", Target::Nowhere},
        {"private key links to a folder", ".key", Target::Folder},
        {"public key links to a file", ".pub", Target::Victim},
        {"public key link dangles", ".pub", Target::Nowhere},
    };
    for (const Planted& link : kLinks) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(link.name) + (force ? " with -force" : ""));
        runOne(planter, runner, link, force);
      }
    }
  }

 private:
  struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    friend bool operator==(const Owner&, const Owner&) = default;
  };
  static Owner ownerOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode};
  }
  static bool actAs(uid_t uid, const std::function<bool()>& action) {
    return uid == ::geteuid() ? action() : asUser(uid, action);
  }
  static std::string targetOf(const std::string& folder, Target target) {
    switch (target) {
      case Target::Victim: return folder + "/victim";
      case Target::Nowhere: return folder + "/loot";
      case Target::Folder: return folder + "/folder";
    }
    return {};
  }
  static std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

  void runOne(uid_t planter, uid_t runner, const Planted& link, bool force) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);  // others may pass through
    const std::string folder = dir.path("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string base = folder + "/audit";
    const std::string linkPath = base + std::string(link.suffix);
    ASSERT_TRUE(actAs(planter, [&] {
      return std::ofstream(folder + "/victim") << "precious\n" && ::chmod((folder + "/victim").c_str(), 0644) == 0 &&
             ::mkdir((folder + "/folder").c_str(), 0755) == 0 &&
             ::symlink(targetOf(folder, link.target).c_str(), linkPath.c_str()) == 0;
    })) << "planting as uid " << planter;
    const Owner victim = ownerOf(folder + "/victim"), victimFolder = ownerOf(folder + "/folder");

    std::vector<std::string> args{"keygen", "-out", base};
    if (force) args.push_back("-force");
    const std::optional<uid_t> user = runner == ::geteuid() ? std::nullopt : std::optional(runner);
    const Finished r = runProgram(args, "", {.umask = 022, .user = user});

    EXPECT_EQ(readFile(folder + "/victim"), "precious\n");
    EXPECT_EQ(ownerOf(folder + "/victim"), victim);
    EXPECT_EQ(ownerOf(folder + "/folder"), victimFolder);
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/folder"));
    if (!force) {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, "vesk: " + linkPath + " already exists (use -force to overwrite)\n");
      EXPECT_EQ(std::filesystem::read_symlink(linkPath), targetOf(folder, link.target));
      EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"audit" + std::string(link.suffix), "folder", "victim"}));
      return;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"audit.key", "audit.pub", "folder", "victim"}));
    EXPECT_EQ(ownerOf(base + ".key"), (Owner{runner, static_cast<gid_t>(runner), S_IFREG | 0600}));
    EXPECT_EQ(ownerOf(base + ".pub"), (Owner{runner, static_cast<gid_t>(runner), S_IFREG | 0644}));
    const auto privateKey = audit::ParsePrivateKeyPEM(readFile(base + ".key"));
    const auto publicKey = audit::ParsePublicKeyPEM(readFile(base + ".pub"));
    ASSERT_TRUE(privateKey && publicKey);
    EXPECT_EQ(privateKey->publicKey(), *publicKey);
  }
};

TEST_F(KeygenLinks, PlantedByTheUserWhoRunsIt) { runAll(::geteuid(), ::geteuid()); }

TEST_F(KeygenLinks, PlantedByAnotherUser) {
  if (const auto why = otherUserUnavailable()) GTEST_SKIP() << "needs a second user: " << *why;
  {
    SCOPED_TRACE("planted by uid 65534 for root");
    runAll(kOtherUser, 0);
  }
  SCOPED_TRACE("planted by root for uid 65534");
  runAll(0, kOtherUser);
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

// Appends count entries through the library, as the MCP append tool does, and returns
// the log's content.
std::string appendEntries(const std::string& path, int count) {
  auto opened = audit::OpenFile(path);
  EXPECT_TRUE(opened) << opened.error().message();
  if (!opened) return "";
  log::Logger logger(opened->handler);
  for (int i = 0; i < count; ++i) EXPECT_TRUE(logger.Info("event " + std::to_string(i)));
  EXPECT_TRUE(opened->file->Close());
  return readFile(path);
}

// A FIFO without a writer would block an open for ever, /dev/zero would be read without end.
TEST(Program, LogsThatAreNotRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    for (const char* command : {"verify", "recover"}) {
      SCOPED_TRACE(std::string(command) + " " + path);
      const Finished r = runProgram({command, path});
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vesk: " + path + ": open " + path + ": not a regular file\n");
    }
  }
}

// 1 MB of '<' is a 6 MB line (each is written as \u003c), more than verify reads: the
// writer refuses it, so the log stays readable.
TEST(Program, EntryTooLargeForALogLineLeavesTheLogReadable) {
  TempDir dir;
  const std::string log = dir.path("audit.log");
  const std::string before = appendEntries(log, 2);
  auto opened = audit::OpenFile(log).value();
  log::LogRecord huge;
  huge.message = std::string(1 << 20, '<');
  EXPECT_FALSE(opened.handler->Handle(huge));
  EXPECT_TRUE(opened.file->Close());
  EXPECT_EQ(readFile(log), before);
  appendEntries(log, 1);
  const Finished r = runProgram({"verify", log});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OK   " + log + ", 3 entries intact (chain only; log is unsigned)\n");
}

TEST(Program, RecoverCutsOffOnlyWhatACrashLeaves) {
  TempDir dir;
  const std::string full = appendEntries(dir.path("source.log"), 4);
  const std::string good = full.substr(0, full.find('\n', full.find('\n', full.find('\n') + 1) + 1) + 1);
  const std::string fourth = full.substr(good.size(), full.size() - good.size() - 1);
  std::string edited = good;
  edited.replace(edited.find("event 1"), 7, "event X");
  struct Case {
    std::string name, content;
    int code;
    std::size_t kept;  // bytes of content that stay in the log
  };
  const Case cases[] = {
      {"half a line", good + fourth.substr(0, 60), 0, good.size()},
      {"NUL bytes", good + std::string(8192, '\0'), 0, good.size()},
      {"half a line, then NUL bytes", good + fourth.substr(0, 60) + std::string(100, '\0'), 0, good.size()},
      {"a valid last entry without its line feed", good + fourth, 0, good.size() + fourth.size()},
      {"a healthy log", full, 0, full.size()},
      {"only line ends", "\n\r\n", 0, 3},
      {"a broken entry in the middle and a torn tail", edited + fourth.substr(0, 60), 1, edited.size() + 60},
      {"NUL bytes ended by a line feed", good + std::string(100, '\0') + "\n", 0, good.size()},
      {"an application's JSON log", "{\"a\":1}\n", 1, 8},
      {"an empty object", "{}\n", 1, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir.write("log-" + std::to_string(n++) + ".log", c.content);
    const Finished r = runProgram({"recover", log});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(readFile(log), c.content.substr(0, c.kept));
    std::vector<std::string> torn;
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(log).parent_path())) {
      if (item.path().string().starts_with(log + ".torn-")) torn.push_back(item.path().string());
    }
    if (c.kept == c.content.size()) {
      EXPECT_TRUE(torn.empty());
      continue;
    }
    ASSERT_EQ(torn.size(), 1u);
    EXPECT_EQ(readFile(torn[0]), c.content.substr(c.kept));
    EXPECT_EQ(permissions(torn[0]), 0600u);
    EXPECT_EQ(runProgram({"verify", log}).code, 0);
    appendEntries(log, 1);
    EXPECT_EQ(runProgram({"verify", log}).code, 0) << "the repaired log takes entries again";
  }
}

// A writer appends 100 KB entries while vesk verify runs again and again: not one run may
// take the line being written for a broken entry. The writer moves to a fresh log every
// few entries, so that each run stays short.
TEST(Program, VerifyRacingAnAppenderNeverReportsTampering) {
  TempDir dir;
  auto logPath = [&dir](int n) { return dir.path("race-" + std::to_string(n) + ".log"); };
  std::atomic<int> current{0};
  std::atomic<bool> done{false};
  ASSERT_TRUE(audit::OpenFile(logPath(0)));
  std::thread writer([&] {
    const std::string big(100 * 1024, 'x');
    for (int n = 0; !done; ++n) {
      auto opened = audit::OpenFile(logPath(n));
      if (!opened) return;
      current = n;
      log::Logger logger(opened->handler);
      for (int i = 0; i < 16 && !done; ++i) (void)logger.Info(big);
      (void)opened->file->Close();
    }
  });
  for (int i = 0; i < 15; ++i) {
    const std::string log = logPath(current);
    const Finished r = runProgram({"verify", log});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
  done = true;
  writer.join();
}

// A writer that holds the log's lock for longer than a reader waits (anyone who may read
// the log may hold it) leaves its last line unfinished: verify checks every line before it
// and says the rest is in progress, never that the log was tampered with. The reader
// waits 10 s before it reads without the lock.
TEST(Program, VerifyOfALogLockedForLongSaysItsLastLineIsInProgress) {
  TempDir dir;
  const std::string log = dir.path("audit.log");
  appendEntries(log, 2);
  auto holder = io::File::OpenAppend(log, 0600);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Lock());
  ASSERT_TRUE(holder->Write("{\"seq\":2,\"ti"));
  const Finished r = runProgram({"verify", log});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OK   " + log + ", 2 entries intact (chain only; log is unsigned; a last line of 12 bytes is in "
                   "progress)\n");
}

}  // namespace
}  // namespace tarvel::veskcmd
