/*
 * Runs DecompressingReader over in-memory bytes through StringReader and checks what it hands out
 * and the error it ends with. readAll is the one loop every test shares, and decompress wraps it
 * with the name "app.log.gz", so expected error texts can be compared whole. Inputs come from hex
 * fixtures, from the iotest member and frame builders, and from sampleLog's generated text. They
 * check that plain input passes unchanged, that joined members and frames read as one stream, that
 * large output streams through a fixed buffer, and that bad data or a failing input fails only
 * after every byte decoded before it, whatever the buffer size.
 */
#include "tarvel/io/decompress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/io/test_support.h"

namespace tarvel::io {
namespace {

using iotest::FromHex;
using iotest::GzipMember;
using iotest::ZstdFrame;

// The error is kept whole rather than as text so that tests can read its message or only whether
// it is set.
struct Outcome {
  std::string bytes;            // everything handed out before the end or the error
  std::optional<Error> error;
};

// Reads until a zero-byte read or an error, reusing one buffer and appending only the *n bytes
// each read filled; on error the bytes gathered so far are kept with it.
Outcome readAll(Reader& reader, std::size_t bufferSize) {
  Outcome outcome;
  std::vector<std::uint8_t> buffer(bufferSize);
  for (;;) {
    auto n = reader.Read(buffer);
    if (!n) {
      outcome.error = n.error();
      return outcome;
    }
    if (*n == 0) return outcome;
    outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// The name given here is why every expected error below begins with "app.log.gz: ", except those
// the input reader makes itself.
Outcome decompress(std::string_view input, std::size_t bufferSize = 4096) {
  StringReader raw(input);
  DecompressingReader reader(raw, "app.log.gz");
  return readAll(reader, bufferSize);
}

// Lines of the shapes logs have, several hundred kilobytes of them, with bytes of every value.
std::string sampleLog() {
  std::string text;
  // Every hundredth line also carries both magics' leading bytes and a byte that varies with i, so
  // magic-like bytes deep in the data must be treated as content, since the format is decided by
  // the first bytes only.
  for (int i = 0; i < 6000; ++i) {
    text += "{\"time\":\"2026-12-17T10:00:00Z\",\"level\":\"INFO\",\"msg\":\"request " + std::to_string(i) +
            "\",\"user\":\"Zoë ✓\",\"n\":" + std::to_string(i * 7919 % 10007) + "}\n";
    if (i % 100 == 0) text += "plain text line \x1f\x8b\x28\xb5 " + std::string(1, static_cast<char>(i % 256)) + "\n";
  }
  return text;
}

TEST(Decompress, FixturesMadeByOtherToolsDecode) {
  struct Case {
    std::string_view name, hex, want;
  };
  // Each fixture must decode with no error to want; the hex is taken as given.
  const Case cases[] = {
      {"gzip from python", "1f8b0800000000000203ab56ca2d4e57b252cac854aae502002f0aba4b0d000000", "{\"msg\":\"hi\"}\n"},
      {"zstd with checksum", "28b52ffd04586900007b226d7367223a226869227d0a8349f734", "{\"msg\":\"hi\"}\n"},
      {"zstd without checksum", "28b52ffd00586900007b226d7367223a226869227d0a", "{\"msg\":\"hi\"}\n"},
      // An empty frame that declares the largest window allowed, 2^27.
      {"zstd window at the limit", "28b52ffd0088010000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = decompress(FromHex(c.hex));
    EXPECT_FALSE(got.error) << got.error->message();
    EXPECT_EQ(got.bytes, c.want);
  }
}

TEST(Decompress, PlainInputPassesUnchangedEvenWhenItBeginsLikeAMagic) {
  // Empty input, magics cut short, near misses and a reversed gzip magic must all come out byte
  // for byte with compression() None.
  const std::string_view cases[] = {
      "", "a", "\x1f", "\x1fplain\n", "\x1f\x8a", "\x28", "\x28\xb5", "\x28\xb5\x2f", "\x28\xb5\x2f\xfe rest\n",
      "\x8b\x1f", "{\"msg\":\"x\"}\n", "\x28\xb5\x2f\x1f\x8b",
  };
  for (std::string_view text : cases) {
    // A one-byte buffer makes the peeked bytes come out one per read before reads go straight to
    // the input.
    for (std::size_t bufferSize : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(testing::PrintToString(std::string(text)) + " by " + std::to_string(bufferSize));
      StringReader raw(text);
      DecompressingReader reader(raw, "x");
      const Outcome got = readAll(reader, bufferSize);
      EXPECT_FALSE(got.error);
      EXPECT_EQ(got.bytes, text);
      EXPECT_EQ(reader.compression(), Compression::None);
    }
  }
}

TEST(Decompress, MembersAndFramesOneAfterAnotherReadAsOneStream) {
  const std::string log = sampleLog();
  // The split at 1000 bytes lets the joined cases below rebuild exactly log.
  const std::string head = log.substr(0, 1000), tail = log.substr(1000);
  struct Case {
    std::string name, input;
    Compression want;
  };
  // An empty member or frame in the middle checks a boundary between two ends with nothing decoded
  // between them.
  const Case cases[] = {
      {"one gzip member", GzipMember(log), Compression::Gzip},
      {"gzip members as cat makes them", GzipMember(head) + GzipMember("") + GzipMember(tail), Compression::Gzip},
      {"one zstd frame", ZstdFrame(log), Compression::Zstd},
      {"zstd frames one after another", ZstdFrame(head) + ZstdFrame("") + ZstdFrame(tail, 19), Compression::Zstd},
  };
  for (const Case& c : cases) {
    // From a buffer shorter than most lines to one of 1 MiB; each must give the same bytes.
    for (std::size_t bufferSize : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + " by " + std::to_string(bufferSize));
      StringReader raw(c.input);
      DecompressingReader reader(raw, "x");
      const Outcome got = readAll(reader, bufferSize);
      EXPECT_FALSE(got.error) << got.error->message();
      // Comparing with == prints only the sizes on failure rather than both long strings.
      EXPECT_TRUE(got.bytes == log) << "got " << got.bytes.size() << " bytes of " << log.size();
      EXPECT_EQ(reader.compression(), c.want);
    }
  }
}

TEST(Decompress, OutputFarLargerThanItsInputStreamsThroughTheCallersBuffer) {
  // 16 MiB of line feeds in a few kilobytes: every input buffer fills many output ones.
  const std::string bomb(16 << 20, '\n');
  for (const std::string& input : {GzipMember(bomb), ZstdFrame(bomb)}) {
    StringReader raw(input);
    DecompressingReader reader(raw, "x");
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t total = 0;
    // A failed read also ends the loop, and then total falls short of the bomb's size.
    for (auto n = reader.Read(buffer); n && *n > 0; n = reader.Read(buffer)) total += *n;
    EXPECT_EQ(total, bomb.size());
  }
}

std::string withByteFlipped(std::string bytes, std::size_t at) {
  // XOR with 0x55 always changes the byte, so the input is sure to differ at that offset.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

TEST(Decompress, BadDataIsAnErrorAfterEverythingDecodedBeforeIt) {
  const std::string log = sampleLog();
  const std::string first = "{\"msg\":\"first\"}\n", second = "{\"msg\":\"second\"}\n";
  const std::string gz = GzipMember(log), zs = ZstdFrame(log), gzFirst = GzipMember(first);
  struct Case {
    std::string name, input;
    std::string_view source;  // what the output must be a prefix of
    bool whole;               // ... or all of
    std::string error;
  };
  // source is what the output must be a prefix of; whole means it must be all of it, otherwise
  // more than 1000 bytes must come out before the error is found. Cutting 8 bytes removes the gzip
  // trailer, and size - 6 lies in its CRC-32, so all content decodes before the check fails. One
  // lone 0x1f reads as a truncated member, not as garbage, because it matches the magic's first
  // byte.
  const Case cases[] = {
      {"gzip cut in the middle", gz.substr(0, gz.size() / 2), log, false, "app.log.gz: truncated gzip data"},
      {"gzip without its trailer", gz.substr(0, gz.size() - 8), log, true, "app.log.gz: truncated gzip data"},
      {"gzip magic only", "\x1f\x8b", "", true, "app.log.gz: truncated gzip data"},
      {"gzip checksum wrong", withByteFlipped(gzFirst, gzFirst.size() - 6), first, true,
       "app.log.gz: corrupt gzip data: incorrect data check"},
      {"gzip second member corrupt", gzFirst + withByteFlipped(GzipMember(second), 3), first, true,
       "app.log.gz: corrupt gzip data: unknown header flags set"},
      {"gzip then garbage", gzFirst + "junk\n", first, true, "app.log.gz: trailing garbage after gzip data"},
      {"gzip then a zero byte", gzFirst + std::string(1, '\0'), first, true,
       "app.log.gz: trailing garbage after gzip data"},
      {"gzip then half a magic", gzFirst + "\x1f", first, true, "app.log.gz: truncated gzip data"},
      {"zstd cut in the middle", zs.substr(0, zs.size() / 2), log, false, "app.log.gz: truncated zstd data"},
      {"zstd then garbage", ZstdFrame(first) + "junk", first, true, "app.log.gz: corrupt zstd data: Unknown frame descriptor"},
      {"zstd window over the limit", FromHex("28b52ffd0090010000"), "", true,
       "app.log.gz: zstd frame needs a window larger than 128 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = decompress(c.input);
    // ASSERT rather than EXPECT, so that error is never dereferenced when empty.
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message(), c.error);
    EXPECT_TRUE(c.source.starts_with(got.bytes));
    if (c.whole) {
      EXPECT_EQ(got.bytes.size(), c.source.size());
    } else {
      // More than 1000 bytes shows output decoded before the cut was handed out, not dropped with
      // the error.
      EXPECT_GT(got.bytes.size(), 1000u);
    }
  }
}

// Bad data is found where it is, whatever room the caller gives each read: the bytes
// handed out before the error, and the error, are the same for a buffer of one byte and
// one of several MiB (a parallel replay reads blocks, a sequential one lines). A zstd
// frame whose checksum is wrong hands out all of its content first.
TEST(Decompress, BadDataIsFoundAtOnePlaceWhateverTheBuffer) {
  const std::string log = sampleLog();
  const std::string zs = ZstdFrame(log, 3, iotest::Checksum::With), gz = GzipMember(log);
  // Zstd blocks hold at most 128 KiB, so the frame must span several for a mid-frame fault to
  // follow decoded blocks.
  ASSERT_GT(log.size(), 4u * 128 * 1024) << "several zstd blocks";
  // The first two inputs break only the trailing checks, the zstd content checksum and the gzip
  // CRC-32, so the whole log must come out before the error.
  std::vector<std::string> inputs = {withByteFlipped(zs, zs.size() - 1), withByteFlipped(gz, gz.size() - 6)};
  for (std::size_t at = 20; at < zs.size(); at += zs.size() / 17) inputs.push_back(withByteFlipped(zs, at));
  for (std::size_t at = 20; at < gz.size(); at += gz.size() / 11) inputs.push_back(withByteFlipped(gz, at));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    // An 8 MiB buffer is the reference; each smaller buffer must match its bytes and its message
    // exactly.
    const Outcome whole = decompress(inputs[i], 8 << 20);
    if (i < 2) {
      EXPECT_TRUE(whole.bytes == log) << whole.bytes.size() << " bytes of " << log.size();
      ASSERT_TRUE(whole.error);
    }
    for (const std::size_t bufferSize : {3, 100, 4096, 65536, 1 << 20}) {
      const Outcome got = decompress(inputs[i], bufferSize);
      EXPECT_TRUE(got.bytes == whole.bytes) << "buffer " << bufferSize << ": " << got.bytes.size() << " bytes, want "
                                            << whole.bytes.size();
      EXPECT_EQ(got.error ? got.error->message() : "", whole.error ? whole.error->message() : "");
    }
  }
}

// Hands out a prefix of its text, then fails.
class FailingReader final : public Reader {
 public:
  // Only the first goodBytes are kept; once they run out, the end that StringReader would report
  // becomes a failure.
  FailingReader(std::string_view text, std::size_t goodBytes) : good_(text.substr(0, goodBytes)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    auto n = good_.Read(buffer);
    if (n && *n == 0) return Fail("read app.log.gz: input/output error");
    return n;
  }

 private:
  StringReader good_;
};

TEST(Decompress, AReadErrorComesAfterTheBytesDecodedBeforeIt) {
  const std::string log = sampleLog();
  for (const std::string& input : {GzipMember(log), ZstdFrame(log)}) {
    // Failing halfway through the compressed bytes puts the read error inside a member or frame,
    // ahead of any truncation check.
    FailingReader raw(input, input.size() / 2);
    DecompressingReader reader(raw, "app.log.gz");
    const Outcome got = readAll(reader, 4096);
    ASSERT_TRUE(got.error);
    // The input's error passes through unchanged, without the reader's name in front, and replaces
    // the truncation error.
    EXPECT_EQ(got.error->message(), "read app.log.gz: input/output error");
    EXPECT_GT(got.bytes.size(), 1000u);
    EXPECT_TRUE(std::string_view(log).starts_with(got.bytes));
  }
}

}  // namespace
}  // namespace tarvel::io
