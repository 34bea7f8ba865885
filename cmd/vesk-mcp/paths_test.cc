// The tools confined with -root: every path argument of every tool, through run as the
// program runs it, against a tree with links that lead out of the root.
#include "cmd/vesk-mcp/paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/vesk-mcp/test_support.h"
#include "cmd/vesk-mcp/tools.h"

namespace tarvel::veskmcp {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::serve;
using testing::TempDir;
using testing::writeFile;

// The fixture files copied into both the root and the folder outside it, so the same names hold
// the same content on either side and a refusal cannot come from a file that is simply missing.
const std::string kTestdata = TARVEL_TESTDATA_DIR;

// A root to confine the server to, a folder beside it, and links from the root into both.
class ConfinedTree : public ::testing::Test {
 protected:
  // The constructor body runs after the members below are initialised, so root and outside already
  // name folders inside dir. Each link covers one way out of, or around, the root that the cases
  // in kOutside and kInside use.
  ConfinedTree() {
    fs::create_directories(root + "/sub");
    fs::create_directories(outside);
    // A case in kOutside expects a new file in this folder to be refused, so being beneath a root
    // has to be decided by whole path components, not by the text "{B}/root" being a prefix of
    // "{B}/root2".
    fs::create_directories(dir.path("root2"));  // shares the root's name as a prefix
    for (const std::string& folder : {root, outside}) {
      fs::copy_file(kTestdata + "/independent.log", folder + "/in.log");
      fs::copy_file(kTestdata + "/independent.pub", folder + "/key.pub");
      fs::copy_file(kTestdata + "/independent.key", folder + "/key.key");
    }
    // Absolute symlinks into the outside folder: a log through file-out and a public key through
    // pub-out.
    fs::create_symlink(outside + "/in.log", root + "/file-out");
    fs::create_symlink(outside + "/key.pub", root + "/pub-out");
    // A folder symlink out: a path through it looks like it lies beneath the root until dir-out is
    // followed.
    fs::create_directory_symlink(outside, root + "/dir-out");
    // Its target never exists, so an append through it would create planted.log outside the root
    // rather than open an existing file.
    fs::create_symlink(outside + "/planted.log", root + "/dangling-out");
    // A relative link that stays inside the root but leads to nothing; kOutside expects an append
    // through it to be refused as well.
    fs::create_symlink("missing.log", root + "/dangling-in");
    fs::create_symlink("in.log", root + "/file-in");
    fs::create_directory_symlink("sub", root + "/sub-in");
    // A link to itself, which never resolves to a file.
    fs::create_symlink("loop", root + "/loop");
    // The target lies within the root, yet the link is absolute; the kOutside case expects it
    // refused, as every absolute symlink is.
    fs::create_symlink(root + "/in.log", root + "/abs-in");
    writeFile(outside + "/secret.log", "secret");
    // The file outside is also reachable under a name inside the root, so its content could be
    // read or changed through that name; the policy refuses regular files that have other links.
    fs::create_hard_link(outside + "/secret.log", root + "/hard");
  }

  // Every file beside the root with its content, to show that a refused call left them be.
  std::map<std::string, std::string> besideRoot() const {
    // Keyed by full path, so a new file, a removed one or changed content makes the before and
    // after maps differ. root2 is included because one refused case would create a file there.
    std::map<std::string, std::string> files;
    for (const std::string& folder : {outside, dir.path("root2")}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) files[entry.path()] = readFile(entry.path());
    }
    return files;
  }

  // {R}, {O} and {B} stand for the root, the folder outside it and the folder of both.
  std::string expand(std::string_view text) const {
    // Every occurrence of each mark is replaced, because the search starts again from the start of
    // the string after each replacement.
    const std::pair<std::string_view, std::string> marks[] = {{"{R}", root}, {"{O}", outside}, {"{B}", dir.path("")}};
    std::string out(text);
    for (const auto& [mark, path] : marks) {
      for (std::size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, mark.size(), path);
    }
    return out;
  }

  // One tools/call with id 1 and its answer line.
  std::string call(std::string_view tool, std::string_view arguments, std::span<const std::string> args) const {
    // The arguments are pasted in as raw JSON text after expansion, with no escaping of the paths;
    // the race test builds its lines with jsonText instead.
    const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"" +
                             std::string(tool) + "\",\"arguments\":" + expand(arguments) + "}}\n";
    // A refusal is a JSON-RPC error answer on standard output, so even a refused call must leave
    // the server with status 0 and nothing on standard error.
    auto session = serve(line, args);
    EXPECT_EQ(session.status, 0);
    EXPECT_EQ(session.err, "");
    return session.out;
  }

  // Declared before root and outside because members are initialised in declaration order, and
  // both are built from dir.
  TempDir dir;
  std::string root = dir.path("root");
  std::string outside = dir.path("outside");
};

// Whether the tool ran and succeeded.
bool succeeded(std::string_view answer) { return answer.find("\"isError\":false") != std::string_view::npos; }

// The whole answer line is compared, so a refusal must carry only code -32602 and the message,
// with no other member that could tell more about the path.
std::string refusal(std::string_view message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"" + std::string(message) + "\"}}\n";
}

struct PathCase {
  std::string_view name;
  std::string_view tool;
  std::string_view arguments;
  // The expected refusal names the path exactly as it was sent, dot-dots and links included, after
  // expansion.
  std::string_view refused;  // the path named in the refusal; empty when the tool runs
};

constexpr std::string_view kVerify = "verify_audit_log";
constexpr std::string_view kAppend = "append_audit_entry";
constexpr std::string_view kRead = "read_audit_log";
constexpr std::string_view kCheckpoint = "checkpoint_audit_log";

// Whatever lies outside, the answer is the same refusal: nothing tells an agent whether a
// file there exists or what it holds.
constexpr PathCase kOutside[] = {
    {"dot-dot out of the root", kVerify, R"({"path":"{R}/../outside/in.log"})", "{R}/../outside/in.log"},
    {"dot-dot through a subfolder", kRead, R"({"path":"{R}/sub/../../outside/in.log"})",
     "{R}/sub/../../outside/in.log"},
    {"new file by dot-dot", kAppend, R"({"path":"{R}/../outside/new.log","message":"m"})",
     "{R}/../outside/new.log"},
    {"absolute path of a file outside", kVerify, R"({"path":"{O}/in.log"})", "{O}/in.log"},
    {"absolute path of nothing outside", kVerify, R"({"path":"{O}/none.log"})", "{O}/none.log"},
    {"new file in a missing folder outside", kAppend, R"({"path":"{B}/nowhere/new.log","message":"m"})",
     "{B}/nowhere/new.log"},
    {"the file system root", kRead, R"({"path":"/"})", "/"},
    {"a folder whose name starts like the root", kAppend, R"({"path":"{B}/root2/new.log","message":"m"})",
     "{B}/root2/new.log"},
    {"file symlink out", kRead, R"({"path":"{R}/file-out"})", "{R}/file-out"},
    {"append through a file symlink out", kAppend, R"({"path":"{R}/file-out","message":"m"})", "{R}/file-out"},
    {"folder symlink out", kVerify, R"({"path":"{R}/dir-out/in.log"})", "{R}/dir-out/in.log"},
    {"new file through a folder symlink out", kAppend, R"({"path":"{R}/dir-out/new.log","message":"m"})",
     "{R}/dir-out/new.log"},
    {"dangling symlink out", kAppend, R"({"path":"{R}/dangling-out","message":"m"})", "{R}/dangling-out"},
    {"dangling symlink within", kAppend, R"({"path":"{R}/dangling-in","message":"m"})", "{R}/dangling-in"},
    {"symlink loop", kAppend, R"({"path":"{R}/loop","message":"m"})", "{R}/loop"},
    {"final dot-dot that climbs out", kAppend, R"({"path":"{R}/..","message":"m"})", "{R}/.."},
    {"absolute symlink, even to a file within", kVerify, R"({"path":"{R}/abs-in"})", "{R}/abs-in"},
    {"a magic link of /proc", kRead, R"({"path":"/proc/self/root{R}/in.log"})", "/proc/self/root{R}/in.log"},
    {"pubkey_path outside", kVerify, R"({"path":"{R}/in.log","pubkey_path":"{O}/key.pub"})", "{O}/key.pub"},
    {"pubkey_path through a symlink out", kRead, R"({"path":"{R}/in.log","pubkey_path":"{R}/pub-out"})",
     "{R}/pub-out"},
    {"privkey_path outside", kAppend, R"({"path":"{R}/new.log","message":"m","privkey_path":"{O}/key.key"})",
     "{O}/key.key"},
    {"member name in other case", kVerify, R"({"PATH":"{O}/in.log"})", "{O}/in.log"},
    {"later member wins", kVerify, R"({"path":"{R}/in.log","path":"{O}/in.log"})", "{O}/in.log"},
    {"checked before other arguments", kRead, R"({"path":"{O}/in.log","limit":-1})", "{O}/in.log"},
    {"checkpoint_path outside", kVerify, R"({"path":"{R}/in.log","checkpoint_path":"{O}/in.log"})", "{O}/in.log"},
    {"checkpoint_pubkey_path outside", kVerify,
     R"({"path":"{R}/in.log","checkpoint_path":"{R}/in.log","checkpoint_pubkey_path":"{O}/key.pub"})", "{O}/key.pub"},
    {"checkpoint of a log outside", kCheckpoint, R"({"path":"{O}/in.log","origin":"o"})", "{O}/in.log"},
    {"checkpoint signed with a key outside", kCheckpoint,
     R"({"path":"{R}/in.log","origin":"o","privkey_path":"{O}/key.key"})", "{O}/key.key"},
    {"previous checkpoint through a symlink out", kCheckpoint,
     R"({"path":"{R}/in.log","origin":"o","prev_checkpoint_path":"{R}/file-out"})", "{R}/file-out"},
};

// Each of these must reach the tool. "an ignored argument is not a path" relies on
// verify_audit_log not taking privkey_path, so its value outside the root is never checked.
constexpr PathCase kInside[] = {
    {"log in the root", kVerify, R"({"path":"{R}/in.log"})", ""},
    {"with a key in the root", kRead, R"({"path":"{R}/in.log","pubkey_path":"{R}/key.pub"})", ""},
    {"new file in the root", kAppend, R"({"path":"{R}/new.log","message":"m","privkey_path":"{R}/key.key"})", ""},
    {"new file in a subfolder", kAppend, R"({"path":"{R}/sub/new.log","message":"m"})", ""},
    {"new file through a folder symlink within", kAppend, R"({"path":"{R}/sub-in/linked.log","message":"m"})", ""},
    {"file symlink within", kVerify, R"({"path":"{R}/file-in"})", ""},
    {"dot-dot that stays within", kVerify, R"({"path":"{R}/sub/../in.log"})", ""},
    {"earlier member outside, later inside", kVerify, R"({"path":"{O}/in.log","path":"{R}/in.log"})", ""},
    {"an ignored argument is not a path", kVerify, R"({"path":"{R}/in.log","privkey_path":"{O}/key.key"})", ""},
    {"empty path is left to the tool", kVerify, R"({"path":""})", ""},
    {"checkpoint and its key in the root", kVerify,
     R"({"path":"{R}/in.log","checkpoint_path":"{R}/in.log","checkpoint_pubkey_path":"{R}/key.pub"})", ""},
    {"checkpoint tool in the root", kCheckpoint,
     R"({"path":"{R}/in.log","origin":"o","privkey_path":"{R}/key.key","prev_checkpoint_path":"{R}/sub-in/../in.log"})",
     ""},
};

// After every refused call, the files beside the root must be unchanged. new.log must not exist in
// the root either: the "privkey_path outside" case names {R}/new.log, so the key has to be refused
// before the log is created.
TEST_F(ConfinedTree, PathsLeavingTheRootAreRefusedBeforeAnyFileIsTouched) {
  const std::vector<std::string> args = {"-root", root};
  const auto before = besideRoot();
  for (const PathCase& c : kOutside) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.tool, c.arguments, args),
              refusal("path outside the allowed directories: " + expand(c.refused)));
  }
  EXPECT_EQ(besideRoot(), before);
  EXPECT_FALSE(fs::exists(root + "/new.log"));
}

// Inside the root the refusal may say more: the folder a new file would go in is missing,
// or a file has other names (a hard link may stand for a file anywhere).
TEST_F(ConfinedTree, PathsWithinTheRootThatCannotBeUsedAreRefusedSayingWhy) {
  const std::vector<std::string> args = {"-root", root};
  const auto before = besideRoot();
  EXPECT_EQ(call(kAppend, R"({"path":"{R}/nosuch/new.log","message":"m"})", args),
            refusal("no such directory: " + root + "/nosuch"));
  // Here the parent of new.log is a regular file, and it is reported as the missing directory.
  EXPECT_EQ(call(kVerify, R"({"path":"{R}/in.log/new.log"})", args), refusal("no such directory: " + root + "/in.log"));
  // The hard link is refused both as a log to append to and, on the next call, as a public key to
  // read.
  EXPECT_EQ(call(kAppend, R"({"path":"{R}/hard","message":"m"})", args),
            refusal("path has other hard links: " + root + "/hard"));
  EXPECT_EQ(call(kRead, R"({"path":"{R}/in.log","pubkey_path":"{R}/hard"})", args),
            refusal("path has other hard links: " + root + "/hard"));
  EXPECT_EQ(besideRoot(), before);
  // The refused append must not have created the missing folder on its way.
  EXPECT_FALSE(fs::exists(root + "/nosuch"));
}

// Uses the --root= spelling, where the other tests use "-root", "DIR". Only the absence of the
// outside refusal is checked here, since some calls may fail inside the tool for other reasons.
TEST_F(ConfinedTree, PathsWithinTheRootReachTheTool) {
  const std::vector<std::string> args = {"--root=" + root};
  for (const PathCase& c : kInside) {
    SCOPED_TRACE(c.name);
    const std::string answer = call(c.tool, c.arguments, args);
    EXPECT_EQ(answer.find("path outside"), std::string::npos) << answer;
  }
  // linked.log was written through the relative folder link sub-in, so it is found in sub.
  for (std::string_view created : {"/new.log", "/sub/new.log", "/sub/linked.log"}) {
    EXPECT_NE(readFile(root + std::string(created)).find("\"msg\":\"m\""), std::string::npos) << created;
  }
  EXPECT_TRUE(succeeded(call(kVerify, R"({"path":"{R}/in.log"})", args)));
}

// A root named through a symlink confines to the folder the link leads to, under either name.
TEST_F(ConfinedTree, RootGivenThroughASymlinkAndSeveralRoots) {
  // The root is named by a link, yet a path through the link's name and a path through the real
  // folder are both allowed, because the root is resolved first.
  fs::create_directory_symlink(root, dir.path("root-link"));
  const std::vector<std::string> linked = {"-root", dir.path("root-link")};
  EXPECT_TRUE(succeeded(call(kAppend, R"({"path":"{B}/root-link/a.log","message":"m"})", linked)));
  EXPECT_TRUE(succeeded(call(kAppend, R"({"path":"{R}/b.log","message":"m"})", linked)));
  EXPECT_EQ(call(kVerify, R"({"path":"{O}/in.log"})", linked),
            refusal("path outside the allowed directories: " + outside + "/in.log"));

  // Two roots, neither of which contains the root's own in.log.
  const std::vector<std::string> both = {"-root", root + "/sub", "-root", outside};
  EXPECT_TRUE(succeeded(call(kVerify, R"({"path":"{O}/in.log"})", both)));
  EXPECT_TRUE(succeeded(call(kAppend, R"({"path":"{R}/sub/c.log","message":"m"})", both)));
  EXPECT_EQ(call(kVerify, R"({"path":"{R}/in.log"})", both),
            refusal("path outside the allowed directories: " + root + "/in.log"));
  // Followed by its link, sub-in leads into sub, and ".." then climbs to the root itself, so the
  // path ends at root/in.log, beneath neither root.
  EXPECT_EQ(call(kVerify, R"({"path":"{R}/sub-in/../in.log"})", both),
            refusal("path outside the allowed directories: " + root + "/sub-in/../in.log"));
}

// With no -root, the policy allows every path: the link out is followed, and the dot-dot path
// creates a file outside.
TEST_F(ConfinedTree, WithoutRootEveryPathWorksAsBefore) {
  EXPECT_TRUE(succeeded(call(kVerify, R"({"path":"{R}/file-out"})", {})));
  EXPECT_TRUE(succeeded(call(kAppend, R"({"path":"{R}/../outside/free.log","message":"m"})", {})));
  EXPECT_TRUE(fs::exists(outside + "/free.log"));
}

// The system would stop reading the name at the NUL and open another file than the one named.
TEST_F(ConfinedTree, APathWithANulByteIsRefusedWithOrWithoutRoot) {
  struct NulCase {
    std::string_view tool;
    std::string_view arguments;
  };
  constexpr NulCase kCases[] = {
      {kVerify, R"({"path":"{R}/in.log\u0000.txt"})"},
      {kVerify, R"({"path":"{R}/in.log","pubkey_path":"{R}/key.pub\u0000x"})"},
      {kAppend, R"({"path":"{R}/cut.log\u0000.txt","message":"m"})"},
      {kAppend, R"({"path":"{R}/cut.log","message":"m","privkey_path":"{R}/key.key\u0000"})"},
      {kRead, R"({"path":"\u0000{R}/in.log"})"},
      {kRead, R"({"path":"{R}/in.log","pubkey_path":"{R}/key.pub\u0000"})"},
      {kVerify, R"({"path":"{R}/in.log","checkpoint_path":"{R}/in.cp\u0000"})"},
      {kVerify, R"({"path":"{R}/in.log","checkpoint_path":"{R}/in.log","checkpoint_pubkey_path":"\u0000"})"},
      {kCheckpoint, R"({"path":"{R}/in.log\u0000","origin":"o"})"},
      {kCheckpoint, R"({"path":"{R}/in.log","origin":"o","privkey_path":"{R}/key.key\u0000"})"},
      {kCheckpoint, R"({"path":"{R}/in.log","origin":"o","prev_checkpoint_path":"{R}/in.cp\u0000"})"},
  };
  const std::vector<std::string> confined = {"-root", root};
  // The empty span runs the server without -root; the second runs it confined. The message is the
  // same in both and names no path.
  for (std::span<const std::string> args : {std::span<const std::string>(), std::span<const std::string>(confined)}) {
    for (const NulCase& c : kCases) {
      SCOPED_TRACE(std::string(c.arguments) + (args.empty() ? "" : " with -root"));
      EXPECT_EQ(call(c.tool, c.arguments, args), refusal("path contains a NUL byte"));
    }
  }
  // Cut at the NUL, the name would have been cut.log; it must not have been created.
  EXPECT_FALSE(fs::exists(root + "/cut.log"));
}

// A folder on a file system where a sync costs nothing (tmpfs), so that a race gets
// thousands of appends in a second; the test's own folder where there is none.
class QuickDir {
 public:
  // mkdtemp replaces the X's of pattern in place, which works because std::string::data() is
  // writable. If it fails, the test is marked failed and path_ keeps the pattern.
  QuickDir() {
    std::string pattern = (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : ::testing::TempDir()) +
                          "/tarvel-race-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~QuickDir() {
    // The error_code overload of remove_all does not throw, which matters in a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string path(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The entries that reached files in folder.
std::size_t linesIn(const std::string& folder) {
  // Counts line feeds in the files directly in folder, not below it. An append that got out
  // through d-out would land there as x.log, and one through f-out as f.log.
  std::size_t lines = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string text = readFile(entry.path());
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

// Someone who can write inside the root swaps a folder and a file for symlinks that lead
// out (renameat2 exchanges them atomically), over and over, while appends run. A check
// followed by an open that resolves the path again let some appends land outside; the
// open itself resolves beneath the root, so none does, whatever the timing.
TEST(PathRaces, NamesSwappedForLinksOutWhileAppendsRunNeverLeadOut) {
  // Enough appends, on tmpfs, that the swaps hit many of them at every stage of their opens.
  constexpr int kAppends = 10000;
  QuickDir dir;
  const std::string root = dir.path("root"), outside = dir.path("outside");
  fs::create_directories(root + "/d");
  fs::create_directories(outside);
  writeFile(root + "/f.log", "");
  fs::create_directory_symlink(outside, root + "/d-out");
  fs::create_symlink(outside + "/f.log", root + "/f-out");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // RENAME_EXCHANGE swaps the two names in one step, so each name is always present, as either
    // the real folder or file or the link out. Its result is ignored: a failed exchange only means
    // one swap fewer.
    const std::pair<std::string, std::string> pairs[] = {{root + "/d", root + "/d-out"}, {root + "/f.log", root + "/f-out"}};
    while (!done) {
      for (const auto& [name, link] : pairs) {
        (void)::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    }
  });
  std::string input;
  for (int i = 0; i < kAppends; ++i) {
    // Even calls append through the folder d, odd ones to the file f.log, so both kinds of swap
    // are raced.
    const std::string path = i % 2 == 0 ? root + "/d/x.log" : root + "/f.log";
    input += R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"append_audit_entry","arguments":{"path":)" +
             testing::jsonText(path) + R"(,"message":"m"}}})" + "\n";
  }
  const auto session = serve(input, std::vector<std::string>{"-root", root});
  // The swapper keeps running until the server has read its whole input and ended.
  done = true;
  swapper.join();
  EXPECT_EQ(session.status, 0);
  // None of the 10000 appends may have written a line outside the root, however they were refused
  // or succeeded.
  EXPECT_EQ(linesIn(outside), 0u) << "appends that landed outside the root";
  // At least kAppends answer lines, so every call was answered, with an entry or a refusal, and
  // none was lost to the race.
  EXPECT_GT(std::count(session.out.begin(), session.out.end(), '\n'), kAppends - 1);
}

// Forgetting to list a new path argument in the tool table would leave it unconfined.
TEST(PathArguments, EveryArgumentThatNamesAFileIsChecked) {
  const auto definitions = toolDefinitions();
  const auto table = toolTable();
  // Definitions and table entries are matched by position, so both lists must hold the tools in
  // the same order.
  ASSERT_EQ(definitions.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    std::vector<std::string_view> named, checked(table[i].pathArguments.begin(), table[i].pathArguments.end());
    for (const ToolArgument& argument : definitions[i].arguments) {
      // An argument counts as a file path by its name alone: "path", or any name ending in
      // "_path".
      if (argument.name == "path" || argument.name.ends_with("_path")) named.push_back(argument.name);
    }
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, named);
  }
}

// ResolveRoot follows the link, drops the ".." and the trailing slash, and compares against
// fs::canonical of the real folder.
TEST(PathPolicy, RootsMustBeFoldersAndAreResolved) {
  TempDir dir;
  fs::create_directories(dir.path("logs"));
  fs::create_directory_symlink(dir.path("logs"), dir.path("link"));
  writeFile(dir.path("file"), "x");
  const std::string logs = fs::canonical(dir.path("logs"));
  EXPECT_EQ(PathPolicy::ResolveRoot(dir.path("link")).value(), logs);
  EXPECT_EQ(PathPolicy::ResolveRoot(dir.path("logs/../logs/")).value(), logs);
  auto missing = PathPolicy::ResolveRoot(dir.path("missing"));
  ASSERT_FALSE(missing);
  // The error for a missing folder names the directory that was given, exactly as it was given.
  EXPECT_EQ(missing.error().message(), "resolve " + dir.path("missing") + ": no such file or directory");
  auto file = PathPolicy::ResolveRoot(dir.path("file"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "not a directory");
  // An empty directory name is refused as well.
  EXPECT_FALSE(PathPolicy::ResolveRoot(""));
}

}  // namespace
}  // namespace tarvel::veskmcp
