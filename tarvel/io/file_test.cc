#include "tarvel/io/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  mode_t old = ::umask(0);
  auto file = File::OpenAppend(path("a.log"), 0600);
  ::umask(old);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->Write("one\n"));
  ASSERT_TRUE(file->Write("two\n"));
  struct stat st;
  ASSERT_EQ(::stat(path("a.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file->Size().value(), 8);

  std::uint8_t buf[3];
  EXPECT_EQ(file->ReadAt(buf, 4).value(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "two");
  EXPECT_EQ(file->ReadAt(buf, 7).value(), 1u);  // short only at the end

  ASSERT_TRUE(file->Truncate(4));
  ASSERT_TRUE(file->Write("three\n"));
  EXPECT_EQ(ReadWholeFile(path("a.log")).value(), "one\nthree\n");
}

TEST_F(FileTest, CreateTruncateReplacesContent) {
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
  for (const Case& c : {Case{0644, 0600, 0600}, Case{0400, 0600, 0400}, Case{0777, 0640, 0640}, Case{0600, 0600, 0600}}) {
    ASSERT_EQ(::chmod(path("k").c_str(), c.before), 0);
    ASSERT_TRUE(file->RestrictPermissions(c.allowed));
    struct stat st;
    ASSERT_EQ(::stat(path("k").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before << " & " << c.allowed;
  }
}

TEST_F(FileTest, SyncDirectoryOfNamesTheDirectoryItCouldNotOpen) {
  EXPECT_TRUE(SyncDirectoryOf(path("new.log")));
  auto missing = SyncDirectoryOf(path("gone/new.log"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path("gone") + ": no such file or directory");
}

}  // namespace
}  // namespace tarvel::io
