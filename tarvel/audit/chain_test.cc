#include "tarvel/audit/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tarvel/crypto/hex.h"

namespace tarvel::audit {
namespace {

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

// Known answers from testdata/independent_log.py, which frames and hashes with code of
// its own; a wrong framing here cannot pass by agreeing with itself.
TEST(EntryHash, MatchesIndependentImplementation) {
  Hash first = entryHash(0, "2025-03-04T05:06:07.25Z", R"({"level":"INFO","msg":"hello"})", kGenesis);
  EXPECT_EQ(crypto::HexEncode(first), "2f252ebb3d0b98f4126fb5e7239dacfdadee6e32d9c15b45e3b907ce68871ad4");
  // Empty time (a length-0 field) and the four bytes null as data.
  EXPECT_EQ(crypto::HexEncode(entryHash(1, "", "null", first)),
            "9ba868d59dcc06c92a853ec4c5316b971184ab9a73489a2c235adb05130a04c2");
}

TEST(EntryHash, EveryFieldAndItsFramingCounts) {
  const Hash base = entryHash(5, "t", "{}", kGenesis);
  Hash otherPrev = kGenesis;
  otherPrev[31] = 1;
  EXPECT_NE(entryHash(6, "t", "{}", kGenesis), base);
  EXPECT_NE(entryHash(5, "u", "{}", kGenesis), base);
  EXPECT_NE(entryHash(5, "t", "{ }", kGenesis), base);
  EXPECT_NE(entryHash(5, "t", "{}", otherPrev), base);
  // Moving a byte from one field to the next must change the hash: lengths are framed.
  EXPECT_NE(entryHash(5, "t{", "}", kGenesis), base);
}

TEST(EntryLine, WritesTheLineByteForByte) {
  Entry entry{.Seq = 0,
              .Time = "2025-03-04T05:06:07.25Z",
              .Prev = std::string(64, '0'),
              .Data = R"({"level":"INFO","msg":"hello"})",
              .Hash = "2f252ebb3d0b98f4126fb5e7239dacfdadee6e32d9c15b45e3b907ce68871ad4",
              .Sig = ""};
  EXPECT_EQ(EntryLine(entry), firstLineOf(TARVEL_TESTDATA_DIR "/independent.log"));

  entry.Sig = std::string(128, 'a');
  entry.Time = "<&>";
  EXPECT_EQ(EntryLine(entry),
            R"({"seq":0,"time":"\u003c\u0026\u003e","prev":")" + std::string(64, '0') +
                R"(","data":{"level":"INFO","msg":"hello"},"hash":"2f252ebb3d0b98f4126fb5e7239dacfdadee6e32d9c15b45e3b907ce68871ad4","sig":")" +
                std::string(128, 'a') + "\"}\n");
}

TEST(DecodeHash, ReportsWhichFaultItIs) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string wantError;  // empty: decodes
  };
  const Case cases[] = {
      {"lowercase", std::string(64, 'a'), ""},
      {"uppercase", std::string(64, 'A'), ""},
      {"empty", "", "hash is not 32 bytes"},
      {"66 digits", std::string(66, '0'), "hash is not 32 bytes"},
      {"63 digits", std::string(63, '0'), "odd number of hex digits"},
      {"non-hex character", std::string(62, '0') + "zz", "invalid hex character \"z\" at offset 62"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeHash(c.input);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
    }
  }
  EXPECT_EQ(decodeHash(std::string(64, 'A')).value(), decodeHash(std::string(64, 'a')).value());
}

// The 64-digit case has a fast path of its own; every byte value, at positions at both
// ends of each 16-digit stretch, must give what the general hex decoder gives.
TEST(DecodeHash, AgreesWithTheHexDecoderForEveryByteAnywhere) {
  const std::string base = "0123456789abcdefABCDEF0123456789fedcbaFEDCBA9876543210aAbBcCdDeE";
  ASSERT_EQ(base.size(), 64u);
  const Hash want = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89,
                     0xfe, 0xdc, 0xba, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
  EXPECT_EQ(decodeHash(base).value(), want);
  for (std::size_t at : {0u, 1u, 14u, 15u, 16u, 17u, 31u, 32u, 47u, 48u, 62u, 63u}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string input = base;
      input[at] = static_cast<char>(byte);
      SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at));
      const auto reference = crypto::HexDecode(input);
      const auto got = decodeHash(input);
      ASSERT_EQ(got.has_value(), reference.has_value());
      if (got) {
        ASSERT_TRUE(std::ranges::equal(*got, *reference));
      } else {
        ASSERT_EQ(got.error().message(), reference.error().message());
      }
    }
  }
}

TEST(ParseEntry, ReadsLinesTheWayTheyMayBeWritten) {
  auto entry = ParseEntry(R"( {"SEQ":3, "Time":"t", "data" : { "b" : [1, 2] } ,"extra":true,"hash":"h","sig":null} )");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->Seq, 3u);
  EXPECT_EQ(entry->Time, "t");
  EXPECT_EQ(entry->Data, R"({ "b" : [1, 2] })");  // inner white space kept, outer dropped
  EXPECT_EQ(entry->Hash, "h");
  EXPECT_EQ(entry->Sig, "");

  EXPECT_EQ(ParseEntry(R"({"seq":1,"seq":2})")->Seq, 2u);  // the later value counts
  EXPECT_EQ(ParseEntry(R"({"data":null})")->Data, "null");
  EXPECT_EQ(ParseEntry(R"({"time":"caf\u00e9"})")->Time, "caf\xc3\xa9");
  EXPECT_EQ(ParseEntry("{}")->Data, "");
}

TEST(ParseEntry, RejectsWhatIsNotAnEntry) {
  const std::string_view bad[] = {
      R"({"seq":1.0})", R"({"seq":1e0})",         R"({"seq":-1})",    R"({"seq":"1"})",
      R"({"seq":18446744073709551616})",          R"({"time":5})",    R"({"prev":[]})",
      R"([1])",         R"({"seq":1} trailing)",  R"({"seq":1,})",   "",
  };
  for (auto line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseEntry(line));
  }
  EXPECT_EQ(ParseEntry(R"({"seq":18446744073709551615})")->Seq, 18446744073709551615u);
}

// A reader of many lines parses each into the same entry: nothing of an earlier line may
// remain, and the outcome is ParseEntry's for every line.
TEST(ParseEntryInto, LeavesNothingOfTheLineBefore) {
  const std::string_view lines[] = {
      R"({"seq":7,"time":"long enough to need memory of its own","prev":"p","data":{"a":1},"hash":"h","sig":"s"})",
      R"({"data":[]})",
      R"({"SEQ":3,"time":"caf\u00e9","sig":null})",
      R"({"seq":1,"time":5})",
      R"({"hash":"only"})",
      "not json",
      "{}",
  };
  Entry reused;
  for (std::string_view line : lines) {
    SCOPED_TRACE(line);
    const auto fresh = ParseEntry(line);
    const auto parsed = ParseEntryInto(line, reused);
    ASSERT_EQ(parsed.has_value(), fresh.has_value());
    if (!fresh) {
      EXPECT_EQ(parsed.error().message(), fresh.error().message());
      continue;
    }
    EXPECT_EQ(EntryLine(reused), EntryLine(*fresh));
    EXPECT_EQ(reused.Data, fresh->Data);  // EntryLine writes an empty Data as null
  }
}

// Lines in the writer's own layout are read by a shortcut; a line read with a space after
// it goes the general way, and white space changes neither the entry nor the error.
void expectReadAsAnyLayout(std::string_view line) {
  const auto direct = ParseEntry(line);
  const auto general = ParseEntry(std::string(line) + " ");
  ASSERT_EQ(direct.has_value(), general.has_value());
  if (!general) {
    EXPECT_EQ(direct.error().message(), general.error().message());
    return;
  }
  EXPECT_EQ(direct->Seq, general->Seq);
  EXPECT_EQ(direct->Time, general->Time);
  EXPECT_EQ(direct->Prev, general->Prev);
  EXPECT_EQ(direct->Data, general->Data);
  EXPECT_EQ(direct->Hash, general->Hash);
  EXPECT_EQ(direct->Sig, general->Sig);
}

TEST(ParseEntry, TheWritersLayoutReadsAsAnyOther) {
  const std::string hash(64, 'a'), sig(128, 'b');
  const std::string head = R"({"seq":12,"time":"2025-03-11T11:20:54.699892208Z","prev":")" + hash + R"(","data":)";
  const std::string tail = R"(,"hash":")" + hash + R"("})";
  const std::string signedTail = R"(,"hash":")" + hash + R"(","sig":")" + sig + R"("})";
  const std::string data = R"({"msg":"café 日本","n":[1,-2.5e3,true,null],"o":{"k":"v"}})";
  const std::string writers[] = {head + data + tail, head + data + signedTail, head + "null" + tail, head + "7" + signedTail};
  const std::string nearly[] = {
      head + R"({"a":"x"},"hash":")" + hash + R"("})" + tail,   // a second hash member
      head + R"("s","hash":")" + hash + R"(")" + tail,           // data that is not one value
      head + R"("ends in "}")" + tail,                           // data ending as the line does
      head + " [1] " + tail,                                      // white space around data
      head + "{}" + R"(,"hash":")" + hash + "a" + R"("})",       // 65 digits
      head + "{}" + R"(,"hash":")" + hash + R"(","sig":")" + sig + "b" + R"("})",
      head + "{}" + R"(,"hash":")" + hash + R"(","sig":")" + sig.substr(1) + R"("})",
      head + "{}" + R"(,"hash":")" + hash + R"(","sig":""})",
      head + "{}" + R"(,"hash":")" + hash + R"(","SIG":")" + sig + R"("})",
      head + "{}" + R"(,"sig":")" + sig + R"(","hash":")" + hash + R"("})",
      R"({"seq":012,"time":"t","prev":"p","data":1)" + tail,
      R"({"seq":9999999999999999999,"time":"t","prev":"p","data":1)" + tail,
      R"({"seq":18446744073709551615,"time":"t","prev":"p","data":1)" + tail,
      R"({"seq":18446744073709551616,"time":"t","prev":"p","data":1)" + tail,
      R"({"seq":1,"time":"café","prev":"p","data":1)" + tail,
      "{\"seq\":1,\"time\":\"caf\xc3\xa9\",\"prev\":\"p\",\"data\":1" + tail,
      "{\"seq\":1,\"time\":\"\xff\",\"prev\":\"p\",\"data\":1" + tail,
      R"({"seq":1,"time":"t","prev":"p","prev":"q","data":1)" + tail,
      R"({"seq":1,"time":"t","prev":"p","data":1,"data":2)" + tail,
  };
  for (const std::string& line : nearly) {
    SCOPED_TRACE(line);
    expectReadAsAnyLayout(line);
  }
  // Every byte of the writer's lines replaced, dropped or doubled.
  for (const std::string& line : writers) {
    for (std::size_t at = 0; at < line.size(); ++at) {
      for (char c : std::string_view("\"\\ 0x},:[\x80\x01", 11)) {
        std::string changed = line;
        changed[at] = c;
        SCOPED_TRACE(changed);
        expectReadAsAnyLayout(changed);
      }
      SCOPED_TRACE("dropped or doubled at " + std::to_string(at));
      expectReadAsAnyLayout(std::string(line).erase(at, 1));
      expectReadAsAnyLayout(std::string(line).insert(at, 1, line[at]));
    }
  }
}

}  // namespace
}  // namespace tarvel::audit
