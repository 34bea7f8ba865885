// The logs that rotation leaves behind, through the whole program: compressed file
// operands, and the command line of -F (its following is tested with the replay module).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/vesk/test_support.h"
#include "tarvel/io/test_support.h"

namespace tarvel::veskcmd {
namespace {

using iotest::GzipMember;
using iotest::ZstdFrame;

// One JSON record ending in a line feed; the tests expect it rendered as "INF " and its message.
std::string record(std::string_view msg) { return "{\"msg\":\"" + std::string(msg) + "\"}\n"; }

// Byte 3 of a gzip member is its flag byte, so flipping it there makes the reader report unknown
// header flags; at must be inside bytes.
std::string withByteFlipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

// Each test gets its own temporary folder.
class CompressedInput : public testing::Test {
 protected:
  TempDir dir_;
};

// Concatenated zstd frames and gzip members each decode in full, and the files print in argument
// order.
TEST_F(CompressedInput, ARotatedSetReadsInOneGoWhateverEachFileHolds) {
  const std::vector<std::string> files = {
      dir_.write("app.log.3.zst", ZstdFrame(record("one")) + ZstdFrame(record("two"))),
      dir_.write("app.log.2.gz", GzipMember(record("three")) + GzipMember(record("four"))),
      dir_.write("app.log.1", record("five")),
      dir_.write("app.log", "\x1f plain text\n" + record("six")),  // one magic byte is not compression
  };
  std::vector<std::string> args = {"-no-color"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = runVesk(args);
  EXPECT_EQ(r.code, 0);
  // A lone 0x1f is not gzip magic, so that line passes through as plain text.
  EXPECT_EQ(r.out, "INF one\nINF two\nINF three\nINF four\nINF five\n\x1f plain text\nINF six\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CompressedInput, BadDataShowsTheLinesBeforeItThenAReadErrorAndTheNextFileIsRead) {
  const std::string ab = record("a") + record("b");
  const std::string gzAb = GzipMember(ab), zsAb = ZstdFrame(ab);
  struct Case {
    std::string name, content, out, error;
  };
  // A gzip trailer is its last 8 bytes (CRC-32 and size), so both lines decode before the missing
  // trailer is noticed.
  const Case cases[] = {
      {"gzip without its trailer", gzAb.substr(0, gzAb.size() - 8), "INF a\nINF b\n", "truncated gzip data"},
      {"second gzip member corrupt", GzipMember(record("a")) + withByteFlipped(GzipMember(record("b")), 3), "INF a\n",
       "corrupt gzip data: unknown header flags set"},
      {"garbage after the last member", gzAb + "garbage\n", "INF a\nINF b\n", "trailing garbage after gzip data"},
      {"zstd cut short", zsAb.substr(0, zsAb.size() - 3), "INF a\n", "truncated zstd data"},
  };
  const std::string next = dir_.write("next.log", record("next"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses a .gz name, zstd data included, so the format is told from the content,
    // not the extension.
    const std::string bad = dir_.write("bad.log.gz", c.content);
    const RunResult r = runVesk({"-no-color", bad, next});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out + "INF next\n");
    // The error goes to standard error only, and exit code 1 still lets the next file print.
    EXPECT_EQ(r.err, "vesk: read: " + bad + ": " + c.error + "\n");
  }
}

// A file name holding what a terminal obeys (up a line, erase it, a line feed and what
// looks like another message) is shown escaped in the read error.
TEST_F(CompressedInput, AReadErrorNamesAHostileFileEscaped) {
  const std::string gz = GzipMember(record("a"));
  // The name holds escape sequences and a line feed that could fake a message; the content is a
  // gzip member without its trailer.
  const std::string bad = dir_.write("x\x1b[1A\x1b[2K\nvesk: ok.gz", gz.substr(0, gz.size() - 8));
  const RunResult r = runVesk({"-no-color", bad});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "INF a\n");
  EXPECT_EQ(r.err, "vesk: read: " + dir_.path("x\\x1b[1A\\x1b[2K\\nvesk: ok.gz") + ": truncated gzip data\n");
}

TEST_F(CompressedInput, StandardInputIsNeverDecompressed) {
  // Compressed bytes on standard input are printed as they are, magic bytes included.
  const RunResult r = runVesk({"-no-color"}, GzipMember(record("hidden")));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("\x1f\x8b")) << r.out;
  EXPECT_EQ(r.out.find("hidden"), std::string::npos);
}

TEST(FollowNameFlag, TakesExactlyOneFileAndOpensNeitherOfTwo) {
  TempDir dir;
  const std::string good = dir.write("good.log", record("good"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-F", good, good},
                                               std::vector<std::string>{"-f", "-F", good, dir.path("missing.log")}}) {
    // Both argument lists fail with the usage error before any file is opened, so the missing file
    // is never reported.
    const RunResult r = runVesk(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "vesk: -F requires exactly one file\n");
    EXPECT_EQ(r.out, "");
  }
  // A folder passes the count check but fails when opened, which is exit 1, not a usage error.
  const RunResult folder = runVesk({"-F", dir.path("")});
  EXPECT_EQ(folder.code, 1);
  EXPECT_EQ(folder.err, "vesk: open " + dir.path("") + ": not a regular file\n");
}

}  // namespace
}  // namespace tarvel::veskcmd
