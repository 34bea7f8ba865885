/*
 * Tests File and the free path helpers beside it: opening modes, positioned and sequential reads,
 * appends, truncation, permission narrowing, identity, flock locks with timeouts, and read
 * readiness on pipes. Each test works in a fresh mkdtemp folder that TearDown removes. Errors are
 * checked both by errno and by a message of the form "verb path: reason". The regular-only openers
 * are shown to refuse FIFOs, devices and directories at once. The creating openers are shown never
 * to follow a link or reuse a name.
 */
#include "tarvel/io/file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <string>

namespace tarvel::io {
namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvel-file-XXXXXX";
    // mkdtemp rewrites the X characters in place, so the pattern must be a writable array; dir_
    // copies the result.
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::string dir_;
};

TEST_F(FileTest, OpenErrorNamesOperationPathAndReason) {
  auto file = File::OpenRead(path("missing.log"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "open " + path("missing.log") + ": no such file or directory");
  EXPECT_EQ(file.error().sysErrno(), ENOENT);
}

TEST_F(FileTest, AppendCreatesWithRequestedBitsAndWritesAtTheEnd) {
  // Clearing the umask lets 0600 reach the file unchanged for the mode check below; the old mask
  // is restored right after the open.
  mode_t old = ::umask(0);
  auto file = File::OpenAppend(path("a.log"), 0600);
  ::umask(old);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->Write("one\n"));
  ASSERT_TRUE(file->Write("two\n"));
  struct stat st;
  ASSERT_EQ(::stat(path("a.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two 4-byte writes give a size of 8.
  EXPECT_EQ(file->Size().value(), 8);

  std::uint8_t buf[3];
  // At offset 4 the three bytes are "two". At offset 7 only the final newline remains, so the
  // count is 1; a short count happens only at the end.
  EXPECT_EQ(file->ReadAt(buf, 4).value(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "two");
  EXPECT_EQ(file->ReadAt(buf, 7).value(), 1u);  // short only at the end

  // After truncating to 4, the next write lands at the new end, since appends always go to the
  // end, giving "one\nthree\n".
  ASSERT_TRUE(file->Truncate(4));
  ASSERT_TRUE(file->Write("three\n"));
  EXPECT_EQ(ReadWholeFile(path("a.log")).value(), "one\nthree\n");
}

TEST_F(FileTest, CreateTruncateReplacesContent) {
  // The second CreateTruncate drops the 12 bytes the first wrote, so only "short" remains.
  ASSERT_TRUE(File::CreateTruncate(path("k"), 0644).value().Write("long content"));
  ASSERT_TRUE(File::CreateTruncate(path("k"), 0644).value().Write("short"));
  EXPECT_EQ(ReadWholeFile(path("k")).value(), "short");
  EXPECT_TRUE(Exists(path("k")));
  EXPECT_TRUE(Exists(dir_));
  EXPECT_FALSE(Exists(path("nothing")));
}

TEST_F(FileTest, RestrictPermissionsOnlyClearsBits) {
  auto file = File::CreateTruncate(path("k"), 0600);
  ASSERT_TRUE(file);
  struct Case {
    mode_t before;
    unsigned allowed;
    mode_t after;
  };
  // Each case clears the bits outside allowed and never adds any. For example, 0644 & 0600 gives
  // 0600, and 0400 stays 0400 because owner write is not added; 0777 with 0640 gives 0640.
  for (const Case& c : {Case{0644, 0600, 0600}, Case{0400, 0600, 0400}, Case{0777, 0640, 0640}, Case{0600, 0600, 0600}}) {
    ASSERT_EQ(::chmod(path("k").c_str(), c.before), 0);
    ASSERT_TRUE(file->RestrictPermissions(c.allowed));
    struct stat st;
    ASSERT_EQ(::stat(path("k").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before << " & " << c.allowed;
  }
}

TEST_F(FileTest, SyncDirectoryOfNamesTheDirectoryItCouldNotOpen) {
  // The file need not exist, since only its folder is opened; when the folder is missing, the
  // error names the folder "gone" rather than the file.
  EXPECT_TRUE(SyncDirectoryOf(path("new.log")));
  auto missing = SyncDirectoryOf(path("gone/new.log"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path("gone") + ": no such file or directory");
}

// Paths an attacker can plant where a regular file is expected: none of them may make an
// open wait, or a read go on without end.
TEST_F(FileTest, RegularOnlyOpensRefuseAtOnceWhatIsNotARegularFile) {
  // A FIFO without a writer would block an ordinary open for reading, so it must be refused at
  // once.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name, path;
  };
  const Case cases[] = {{"fifo without a writer", path("fifo")}, {"device", "/dev/zero"}, {"directory", dir_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = File::OpenRegular(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "open " + c.path + ": not a regular file");
    auto whole = ReadRegularFile(c.path, 1024);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), "open " + c.path + ": not a regular file");
  }
  // Append and read-write opens are tried only on the FIFO and the device; the directory is left
  // out of this loop.
  for (const std::string& special : {path("fifo"), std::string("/dev/zero")}) {
    SCOPED_TRACE(special);
    auto append = File::OpenAppend(special, 0600);
    ASSERT_FALSE(append);
    EXPECT_EQ(append.error().message(), "open " + special + ": not a regular file");
    auto update = File::OpenReadWrite(special);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message(), "open " + special + ": not a regular file");
  }
}

// Identity follows the file rather than the name. A link gives its target's identity; after a
// rename and a new file with the old name, the name's identity differs while the open file keeps
// its own.
TEST_F(FileTest, IdentityTellsANameMadeAnewFromTheFileItStoodFor) {
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0644).value().Write("one\n"));
  ASSERT_EQ(::symlink(path("a.log").c_str(), path("link").c_str()), 0);
  auto open = File::OpenRead(path("a.log"));
  ASSERT_TRUE(open);
  const FileIdentity before = open->Identity().value();
  EXPECT_EQ(IdentityOf(path("a.log")).value(), before);
  EXPECT_EQ(IdentityOf(path("link")).value(), before);  // the file a link leads to
  ASSERT_TRUE(Rename(path("a.log"), path("a.log.1")));
  EXPECT_EQ(IdentityOf(path("a.log")).error().sysErrno(), ENOENT);
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0644));
  EXPECT_NE(IdentityOf(path("a.log")).value(), before);
  EXPECT_EQ(open->Identity().value(), before);

  std::uint8_t buf[4];
  // The open file still reads the renamed content "one\n": 4 bytes, then 3 bytes "ne\n" after
  // seeking to 1.
  EXPECT_EQ(open->Read(buf).value(), 4u);
  ASSERT_TRUE(open->Seek(1));
  EXPECT_EQ(open->Read(buf).value(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ne\n");
}

TEST_F(FileTest, OpenReadWriteNeverCreates) {
  auto missing = File::OpenReadWrite(path("missing.log"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path("missing.log") + ": no such file or directory");
  EXPECT_FALSE(Exists(path("missing.log")));
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0600).value().Write("abcdef"));
  auto file = File::OpenReadWrite(path("a.log")).value();
  // Truncating "abcdef" to 3 leaves "abc".
  ASSERT_TRUE(file.Truncate(3));
  EXPECT_EQ(ReadWholeFile(path("a.log")).value(), "abc");
}

TEST_F(FileTest, ReadRegularFileStopsAtItsBound) {
  // A file of exactly the bound is read whole. One byte more than the bound fails with EFBIG and
  // names the bound in the message.
  ASSERT_TRUE(File::CreateTruncate(path("k"), 0600).value().Write(std::string(100, 'x')));
  EXPECT_EQ(ReadRegularFile(path("k"), 100).value(), std::string(100, 'x'));
  auto big = ReadRegularFile(path("k"), 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().sysErrno(), EFBIG);
  EXPECT_EQ(big.error().message(), "read " + path("k") + ": file too large (more than 99 bytes)");
}

TEST_F(FileTest, PathWithNulIsRefusedInsteadOfCut) {
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0600));
  // A C call would stop at the NUL and reach a.log, so each opener and RealPath must refuse the
  // whole string with EINVAL instead.
  const std::string cut = path("a.log") + std::string(1, '\0') + ".txt";
  for (int which = 0; which < 3; ++which) {
    auto opened = which == 0 ? File::OpenRead(cut) : which == 1 ? File::OpenRegular(cut) : File::OpenAppend(cut, 0600);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().sysErrno(), EINVAL);
  }
  EXPECT_FALSE(RealPath(cut));
}

TEST_F(FileTest, CreateExclusiveNeverFollowsOrReusesAName) {
  // The dangling link points to target; an exclusive create on it must fail with EEXIST and leave
  // target uncreated.
  ASSERT_EQ(::symlink(path("target").c_str(), path("dangling").c_str()), 0);
  ASSERT_TRUE(File::CreateTruncate(path("taken"), 0644));
  for (const std::string& name : {path("dangling"), path("taken")}) {
    auto file = File::CreateExclusive(name, 0600);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().sysErrno(), EEXIST);
  }
  EXPECT_FALSE(std::filesystem::exists(path("target")));
  EXPECT_TRUE(Exists(path("dangling")));  // a link counts as existing, even a dangling one

  mode_t old = ::umask(0);
  auto fresh = File::CreateExclusive(path("fresh"), 0600);
  ::umask(old);
  ASSERT_TRUE(fresh);
  struct stat st;
  ASSERT_EQ(::stat(path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileTest, TemporaryFileRenamedOverALinkReplacesTheLinkNotItsTarget) {
  ASSERT_TRUE(File::CreateTruncate(path("victim"), 0644).value().Write("victim"));
  ASSERT_EQ(::symlink(path("victim").c_str(), path("k").c_str()), 0);
  // The temporary file is made beside k with a name starting "k.tmp-". Renaming it onto k replaces
  // the link itself and leaves victim unchanged.
  auto temp = CreateTemporaryBeside(path("k"), 0600);
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp->path.starts_with(path("k.tmp-")));
  ASSERT_TRUE(temp->file.Write("new"));
  ASSERT_TRUE(temp->file.Close());
  ASSERT_TRUE(Rename(temp->path, path("k")));
  EXPECT_FALSE(std::filesystem::is_symlink(path("k")));
  EXPECT_EQ(ReadWholeFile(path("k")).value(), "new");
  EXPECT_EQ(ReadWholeFile(path("victim")).value(), "victim");
  EXPECT_FALSE(Exists(temp->path));
  ASSERT_TRUE(Remove(path("k")));
  EXPECT_FALSE(Exists(path("k")));
}

TEST_F(FileTest, RealPathResolvesLinksAndDots) {
  std::filesystem::create_directory(path("d"));
  ASSERT_EQ(::symlink(path("d").c_str(), path("link").c_str()), 0);
  // dir_ is resolved first in case /tmp is itself a link. The ".." applies after link is followed
  // to d, so link/../link/. ends at d.
  const std::string real = RealPath(dir_).value();
  EXPECT_EQ(RealPath(path("link/../link/.")).value(), real + "/d");
  auto missing = RealPath(path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sysErrno(), ENOENT);
}

TEST_F(FileTest, SharedLocksCoexistAndKeepTheExclusiveOneOut) {
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0600));
  auto reader1 = File::OpenRegular(path("a.log"));
  auto reader2 = File::OpenRegular(path("a.log"));
  ASSERT_TRUE(reader1 && reader2);
  ASSERT_TRUE(reader1->LockShared());
  ASSERT_TRUE(reader2->LockShared());
  // flock locks belong to the open file description: another open of the file must wait.
  const int writer = ::open(path("a.log").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(reader1->Unlock());
  ASSERT_TRUE(reader2->Unlock());
  EXPECT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  ::close(writer);
}

// Anyone who can open a file may hold its lock: a wait for it ends, and says why.
TEST_F(FileTest, TimedLocksGiveUpOnAHolderAndTakeAFreeLock) {
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0600));
  auto holder = File::OpenRegular(path("a.log"));
  auto waiter = File::OpenRegular(path("a.log"));
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->LockShared());
  // The 30 ms wait for an exclusive lock ends with EWOULDBLOCK while a shared lock is held; a
  // shared lock with zero wait is taken alongside it.
  auto exclusive = waiter->Lock(std::chrono::milliseconds(30));
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().message(), "lock " + path("a.log") + ": held by another process");
  EXPECT_EQ(exclusive.error().sysErrno(), EWOULDBLOCK);
  EXPECT_TRUE(waiter->LockShared(std::chrono::milliseconds(0)));
  ASSERT_TRUE(waiter->Unlock());
  // An exclusive holder blocks even a shared request with zero wait; once it unlocks, an exclusive
  // lock is free at once.
  ASSERT_TRUE(holder->Lock());
  EXPECT_EQ(waiter->LockShared(std::chrono::milliseconds(0)).error().sysErrno(), EWOULDBLOCK);
  ASSERT_TRUE(holder->Unlock());
  EXPECT_TRUE(waiter->Lock(std::chrono::milliseconds(0)));
}

// A reader asks whether more bytes are there before it reads on without showing what it
// has; a pipe that is empty but still open must say no, or a live program's lines wait.
TEST_F(FileTest, ReadReadyTellsWhetherAReadWouldWait) {
  ASSERT_TRUE(File::CreateTruncate(path("a.log"), 0600));
  auto regular = File::OpenRead(path("a.log"));
  ASSERT_TRUE(regular);
  EXPECT_TRUE(regular->ReadReady());  // empty, at its end: a read returns 0 at once
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Borrow wraps the read end under the name "pipe"; the test closes both descriptors itself at
  // the end.
  File readEnd = File::Borrow(fds[0], "pipe");
  // The pipe is empty and its write end is still open, so a read would wait; after the write it is
  // ready, and it is not ready again once both bytes are read.
  EXPECT_FALSE(readEnd.ReadReady());
  ASSERT_EQ(::write(fds[1], "a\n", 2), 2);
  EXPECT_TRUE(readEnd.ReadReady());
  std::uint8_t buffer[8];
  ASSERT_EQ(readEnd.Read(buffer), 2u);
  EXPECT_FALSE(readEnd.ReadReady());
  ::close(fds[1]);
  EXPECT_TRUE(readEnd.ReadReady());  // the end is there
  EXPECT_EQ(readEnd.Read(buffer), 0u);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tarvel::io
