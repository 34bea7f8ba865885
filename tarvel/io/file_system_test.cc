/*
 * Tests a FileSystem that keeps opens, creates, removes, syncs and checks beneath a set of root
 * folders, and its default form that reaches the whole tree. The fixture builds, in a fresh
 * temporary folder, a root and a sibling folder outside it. Each folder holds an in.log that
 * contains its own folder's path, and the root also holds names that lead back in or out. Each
 * test builds its FileSystem through confined() and writes paths with marks that expand()
 * replaces. It then compares the content read back, which shows which in.log was reached, or the
 * error message and errno.
 */
#include "tarvel/io/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::io {
namespace {

namespace fs = std::filesystem;

// A root, a folder beside it, and names inside the root that lead out in every way a
// path can: "..", absolute and relative symlinks, a hard link, /proc's magic links.
class ConfinedFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the pattern must be a writable array
    // rather than a literal; base_ copies the result before the array goes out of scope.
    char pattern[] = "/tmp/tarvel-confined-XXXXXX";
    base_ = ::mkdtemp(pattern);
    root_ = base_ + "/root";
    outside_ = base_ + "/outside";
    fs::create_directories(root_ + "/sub");
    fs::create_directories(outside_);
    // Each in.log holds its own folder's path, so contentOf after a successful open shows whether
    // the root's file or the outside one was reached.
    for (const std::string& dir : {root_, outside_}) std::ofstream(dir + "/in.log") << dir;
    fs::create_symlink("in.log", root_ + "/file-in");
    fs::create_directory_symlink("sub", root_ + "/sub-in");
    // abs-in points by absolute path to a file inside the root; the open cases still expect it to
    // be refused.
    fs::create_symlink(root_ + "/in.log", root_ + "/abs-in");
    fs::create_symlink(outside_ + "/in.log", root_ + "/file-out");
    // rel-out climbs out of the root with "..", so only resolving the link, not reading the name,
    // shows that it leaves.
    fs::create_symlink("../outside/in.log", root_ + "/rel-out");
    fs::create_directory_symlink(outside_, root_ + "/dir-out");
    // Both dangling links point to names that do not exist, one inside the root and one outside;
    // the append test checks that neither target gets created.
    fs::create_symlink("missing.log", root_ + "/dangling-in");
    fs::create_symlink(outside_ + "/planted.log", root_ + "/dangling-out");
    // loop names itself, so resolving it never reaches a file; every test that uses it expects
    // Outside.
    fs::create_symlink("loop", root_ + "/loop");
    // hard shares the outside file's inode, so its name sits in the root but its content is
    // outside; it is refused with its own message rather than the outside one.
    fs::create_hard_link(outside_ + "/in.log", root_ + "/hard");
    // The link runs through /proc/self/root to the outside folder, a route that textual checks of
    // the link's target could take for an absolute path anywhere.
    fs::create_symlink("/proc/self/root" + outside_, root_ + "/proc-out");
  }
  void TearDown() override { fs::remove_all(base_); }

  // {R}, {O} and {B} stand for the root, the folder outside it and the folder of both.
  std::string expand(std::string_view text) const {
    // Each mark is replaced wherever it occurs. The inner loop searches from the start each time,
    // and it ends because the inserted paths contain no braces. For example, "{R}2/in.log" becomes
    // base_ + "/root2/in.log", a sibling whose name merely starts like the root.
    const std::pair<std::string_view, std::string> marks[] = {{"{R}", root_}, {"{O}", outside_}, {"{B}", base_}};
    std::string out(text);
    for (const auto& [mark, path] : marks) {
      for (std::size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, mark.size(), path);
    }
    return out;
  }

  // A failed Confined is recorded as a nonfatal failure with its message, and a default FileSystem
  // is returned in its place. Because that default is unconfined, as the last test shows, the
  // later refusal checks fail rather than the test crashing on an empty result.
  FileSystem confined(std::vector<std::string> dirs) const {
    auto files = FileSystem::Confined(dirs);
    EXPECT_TRUE(files) << files.error().message();
    return files ? *files : FileSystem();
  }

  std::string base_, root_, outside_;
};

// Reads at most 256 bytes from offset 0, enough for a temporary folder path, and cuts the string
// to the count read; a failed read gives an empty string.
std::string contentOf(File& file) {
  std::string text(256, '\0');
  auto n = file.ReadAt({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, 0);
  text.resize(n ? *n : 0);
  return text;
}

struct OpenCase {
  std::string_view name, path;
  std::string_view want;  // "{R}" or "{O}": the content read; else the error message
};

// The cases ending in "{R}2/in.log" and "{R}/abs-in" show that a root must match on whole path
// components and that absolute link targets are refused even when they point inside.
constexpr OpenCase kOpens[] = {
    {"file in the root", "{R}/in.log", "{R}"},
    {"dot-dot that stays within", "{R}/sub/../in.log", "{R}"},
    {"relative symlink within", "{R}/file-in", "{R}"},
    {"relative folder symlink within, then dot-dot", "{R}/sub-in/../in.log", "{R}"},
    {"dot-dot out of the root", "{R}/../outside/in.log", "path outside the allowed directories: {R}/../outside/in.log"},
    {"absolute symlink, even to a file within", "{R}/abs-in", "path outside the allowed directories: {R}/abs-in"},
    {"absolute symlink out", "{R}/file-out", "path outside the allowed directories: {R}/file-out"},
    {"relative symlink out", "{R}/rel-out", "path outside the allowed directories: {R}/rel-out"},
    {"folder symlink out", "{R}/dir-out/in.log", "path outside the allowed directories: {R}/dir-out/in.log"},
    {"symlink to a magic link", "{R}/proc-out/in.log", "path outside the allowed directories: {R}/proc-out/in.log"},
    {"symlink loop", "{R}/loop", "path outside the allowed directories: {R}/loop"},
    {"a path outside", "{O}/in.log", "path outside the allowed directories: {O}/in.log"},
    {"a folder that starts like the root", "{R}2/in.log", "path outside the allowed directories: {R}2/in.log"},
    {"hard link to a file outside", "{R}/hard", "open {R}/hard: has other hard links"},
    {"missing folder", "{R}/nosuch/in.log", "open {R}/nosuch/in.log: no such file or directory"},
};

TEST_F(ConfinedFiles, OpensReachOnlyBeneathTheRoot) {
  const FileSystem files = confined({root_});
  for (const OpenCase& c : kOpens) {
    SCOPED_TRACE(c.name);
    const std::string path = expand(c.path), want = expand(c.want);
    // Both openers are taken by pointer to member, so each case must give the same content or the
    // same message from OpenRegular and from OpenReadWrite.
    for (auto open : {&FileSystem::OpenRegular, &FileSystem::OpenReadWrite}) {
      auto file = (files.*open)(path);
      if (file) {
        EXPECT_EQ(contentOf(*file), want);
      } else {
        EXPECT_EQ(file.error().message(), want);
      }
    }
  }
}

// /proc/PID/root of a process in another mount namespace looks like a path anywhere; the
// kernel's open then follows that namespace's links. Even a root of "/" refuses it.
TEST_F(ConfinedFiles, MagicLinksAreRefusedEvenUnderTheWholeTree) {
  // A root of "/" contains every path, so the plain open succeeds; each /proc link must still be
  // refused, by both the open and Check.
  const FileSystem files = confined({"/"});
  EXPECT_TRUE(files.OpenRegular(root_ + "/in.log"));
  for (const std::string& path :
       {"/proc/self/root" + root_ + "/in.log", "/proc/" + std::to_string(::getpid()) + "/cwd", std::string("/proc/self/fd/0")}) {
    SCOPED_TRACE(path);
    auto file = files.OpenRegular(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), OutsideMessage(path));
    EXPECT_EQ(files.Check(path), FileSystem::Reach::Outside);
  }
}

TEST_F(ConfinedFiles, AppendsMakeOnlyNewNamesBeneathTheRoot) {
  const FileSystem files = confined({root_});
  // With umask cleared, the 0600 passed reaches the file unmasked for the exact check below; the
  // old mask is restored at once.
  const mode_t old = ::umask(0);
  // The name goes through sub-in, a relative symlink inside the root, so the file is expected to
  // appear at sub/new.log.
  auto made = files.OpenAppend(root_ + "/sub-in/new.log", 0600);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(fs::status(root_ + "/sub/new.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto existing = files.OpenAppend(root_ + "/in.log", 0600);
  ASSERT_TRUE(existing) << existing.error().message();
  EXPECT_FALSE(existing->created);
  // A create through a link would land wherever the link points, now or after a swap.
  for (std::string_view name : {"dangling-in", "dangling-out", "file-out", "dir-out/new.log"}) {
    SCOPED_TRACE(name);
    const std::string path = root_ + "/" + std::string(name);
    auto refused = files.OpenAppend(path, 0600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), OutsideMessage(path));
  }
  // The hard link is refused with its own message rather than the outside one, and it is not
  // appended to.
  auto hard = files.OpenAppend(root_ + "/hard", 0600);
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error().message(), "open " + root_ + "/hard: has other hard links");
  // The refused append through dangling-in must not have left missing.log behind.
  EXPECT_FALSE(fs::exists(root_ + "/missing.log"));
  EXPECT_EQ(fs::directory_iterator(outside_)->path(), outside_ + "/in.log");
}

TEST_F(ConfinedFiles, CreatingRemovingAndSyncingStayBeneathTheRoot) {
  const FileSystem files = confined({root_});
  auto created = files.CreateExclusive(root_ + "/sub/made", 0600);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(files.SyncDirectoryOf(root_ + "/sub/made"));
  EXPECT_TRUE(files.Remove(root_ + "/sub/made"));
  EXPECT_FALSE(fs::exists(root_ + "/sub/made"));
  // file-in is a symlink that already exists, so an exclusive create fails with EEXIST instead of
  // following it.
  EXPECT_EQ(files.CreateExclusive(root_ + "/file-in", 0600).error().sysErrno(), EEXIST);
  for (std::string_view path : {"{R}/dir-out/made", "{R}/../outside/made", "{O}/made"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files.CreateExclusive(expand(path), 0600).error().message(), OutsideMessage(expand(path)));
    // Outside paths give CreateExclusive the outside message, but SyncDirectoryOf and Remove
    // report them only by the errno EXDEV.
    EXPECT_EQ(files.SyncDirectoryOf(expand(path)).error().sysErrno(), EXDEV);
  }
  for (std::string_view path : {"{R}/dir-out/in.log", "{R}/../outside/in.log", "{O}/in.log"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files.Remove(expand(path)).error().sysErrno(), EXDEV);
  }
  // Nothing outside was removed or made by the refused calls above.
  EXPECT_TRUE(fs::exists(outside_ + "/in.log"));
  EXPECT_FALSE(fs::exists(outside_ + "/made"));
}

TEST_F(ConfinedFiles, CheckTellsWhatAnOpenWouldMeetWithoutOpeningIt) {
  // The FIFO has no writer, so opening it for reading would wait. Check must classify it as Usable
  // without opening it, as the case comment below says.
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  const FileSystem files = confined({root_});
  using Reach = FileSystem::Reach;
  struct Case {
    std::string_view path;
    Reach want;
  };
  // A name that does not exist yet counts as Usable when its folder exists. A missing folder, or a
  // file used as a folder, gives NoSuchDirectory.
  constexpr Case kCases[] = {
      {"{R}/in.log", Reach::Usable},
      {"{R}/new.log", Reach::Usable},
      {"{R}/sub-in/new.log", Reach::Usable},
      {"{R}/fifo", Reach::Usable},  // never opened for reading, so never waited on
      {"{R}", Reach::Usable},
      {"{R}/nosuch/new.log", Reach::NoSuchDirectory},
      {"{R}/in.log/new.log", Reach::NoSuchDirectory},
      {"{R}/hard", Reach::HardLinked},
      {"{R}/dangling-in", Reach::Outside},
      {"{R}/dangling-out", Reach::Outside},
      {"{R}/file-out", Reach::Outside},
      {"{R}/dir-out/new.log", Reach::Outside},
      {"{R}/../outside/nosuch/new.log", Reach::Outside},
      {"{R}/..", Reach::Outside},
      {"{R}/loop", Reach::Outside},
      {"{O}/in.log", Reach::Outside},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files.Check(expand(c.path)), c.want);
  }
  // Check on a new name must not create it.
  EXPECT_FALSE(fs::exists(root_ + "/new.log"));
}

// A root may be named through a symlink or relative to the working directory; paths are
// placed beneath it whichever way they name it, and beneath any root that holds them.
TEST_F(ConfinedFiles, RootsMatchAsGivenMadeAbsoluteOrResolved) {
  // The root is given through a symlink in base_; paths may name it through the link or directly.
  fs::create_directory_symlink(root_, base_ + "/link");
  const FileSystem linked = confined({base_ + "/link"});
  for (const std::string& path : {base_ + "/link/in.log", root_ + "/in.log", base_ + "//link/./sub/../in.log"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(linked.OpenRegular(path));
  }
  // Relative to the working directory: a relative path names the file its ".." lead to
  // from there, so the root's ".." are never folded away by text.
  const std::string relative = fs::path(base_ + "/link").lexically_relative(fs::current_path()).string();
  const FileSystem fromHere = confined({relative});
  for (const std::string& path : {relative + "/in.log", "./" + relative + "//sub/../in.log", root_ + "/in.log"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(fromHere.OpenRegular(path));
  }
  fs::create_symlink("../in.log", root_ + "/sub/up");
  // sub/up leads by ".." out of sub to root/in.log. It opens when root is also a root, and fails
  // with EXDEV when sub is the only root.
  const FileSystem nested = confined({root_ + "/sub", root_});
  EXPECT_TRUE(nested.OpenRegular(root_ + "/sub/up"));
  const FileSystem inner = confined({root_ + "/sub"});
  EXPECT_EQ(inner.OpenRegular(root_ + "/sub/up").error().sysErrno(), EXDEV);
}

TEST_F(ConfinedFiles, RootsMustBeFolders) {
  // A missing root fails while it is being resolved, and the error names the root.
  auto missing = FileSystem::Confined(std::vector<std::string>{base_ + "/missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "resolve " + base_ + "/missing: no such file or directory");
  // A regular file given as a root is refused with "not a directory".
  auto file = FileSystem::Confined(std::vector<std::string>{root_ + "/in.log"});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "not a directory");
}

TEST_F(ConfinedFiles, TheWholeFileSystemOpensAsFileDoes) {
  // A default FileSystem follows every link: file-out opens the outside file, and an append
  // through dangling-out creates planted.log outside.
  const FileSystem files;
  EXPECT_FALSE(files.confined());
  EXPECT_EQ(files.Check(root_ + "/file-out"), FileSystem::Reach::Usable);
  auto file = files.OpenRegular(root_ + "/file-out");
  ASSERT_TRUE(file);
  EXPECT_EQ(contentOf(*file), outside_);
  EXPECT_TRUE(files.OpenAppend(root_ + "/dangling-out", 0600));
  EXPECT_TRUE(fs::exists(outside_ + "/planted.log"));
  auto made = files.OpenAppend(root_ + "/made.log", 0600);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->created);
}

}  // namespace
}  // namespace tarvel::io
