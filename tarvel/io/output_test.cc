/*
 * Tests that bytes written through FdOutput and OutputStreamBuf reach their destination in the
 * order they were written. Two FdOutput objects appending to one file check that an error output
 * linked to the standard output puts its buffered lines first. A 16-byte buffer checks writes
 * larger than it. A StringOutput checks stream insertions mixed with direct writes.
 */
#include "tarvel/io/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "cmd/testing/temp_dir.h"

namespace tarvel::io {
namespace {

using cmdtest::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output and standard error of the program, both going to one file, the way a
// terminal or "2>&1" sees them.
class SharedFile : public testing::Test {
 protected:
  // O_APPEND makes each descriptor write at the file's current end, so two descriptors on one file
  // interleave rather than overwrite each other.
  int open() { return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); }
  TempDir dir_;
  std::string path_ = dir_.write("both.txt", "");
};

TEST_F(SharedFile, MessagesDoNotOvertakeBufferedLines) {
  const int outFd = open(), errFd = open();
  {
    FdOutput out(outFd, "out", 64 * 1024);
    FdOutput err(errFd, "err", 0, &out);
    ASSERT_TRUE(out.Write("line 1\n"));
    ASSERT_TRUE(err.Write("vesk: message\n"));
    ASSERT_TRUE(out.Write("line 2\n"));
    EXPECT_EQ(readFile(path_), "line 1\nvesk: message\n");
  }
  EXPECT_EQ(readFile(path_), "line 1\nvesk: message\nline 2\n");
  ::close(outFd);
  ::close(errFd);
}

TEST_F(SharedFile, WritesLargerThanTheBufferKeepTheirOrder) {
  const int fd = open();
  {
    // The 40-byte piece exceeds the 16-byte buffer, and the 7- and 12-byte pieces together
    // overflow it.
    FdOutput out(fd, "out", 16);
    for (const std::string& piece : {std::string(5, 'a'), std::string(40, 'b'), std::string(7, 'c'),
                                     std::string(12, 'd'), std::string(3, 'e')}) {
      ASSERT_TRUE(out.Write(piece));
    }
    out.Flush();
    EXPECT_EQ(readFile(path_), std::string(5, 'a') + std::string(40, 'b') + std::string(7, 'c') +
                                   std::string(12, 'd') + std::string(3, 'e'));
  }
  ::close(fd);
}

TEST(OutputStreamBuf, StreamInsertionsKeepTheirPlaceAmongDirectWrites) {
  StringOutput output;
  OutputStreamBuf buf(output);
  std::ostream stream(&buf);
  stream << "a" << 'b';
  ASSERT_TRUE(output.Write("|"));
  stream << 42 << std::string(300, 'x');
  EXPECT_EQ(output.text(), "ab|42" + std::string(300, 'x'));
}

}  // namespace
}  // namespace tarvel::io
