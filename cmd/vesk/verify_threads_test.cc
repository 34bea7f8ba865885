// vesk verify with one thread and with several, through the real program: the same
// bytes on both streams and the same exit code, on logs of several blocks with faults
// in the first, a middle and the last block.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cmd/vesk/process_support.h"
#include "cmd/vesk/test_support.h"
#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/crypto/hex.h"

namespace tarvel::veskcmd {
namespace {

// About 3.5 MiB of entries: several of the blocks that the threads take.
constexpr int kEntries = 14000;

// Builds an unsigned chain of kEntries lines, each ending in a line feed: every Prev is the hex of
// the hash before it, starting from kGenesis, so the untampered log passes the chain check.
std::vector<std::string> makeLog() {
  std::vector<std::string> lines;
  audit::Hash prev = audit::kGenesis;
  for (int i = 0; i < kEntries; ++i) {
    audit::Entry e{.Seq = static_cast<std::uint64_t>(i), .Time = "2026-01-01T00:00:00Z", .Prev = crypto::HexEncode(prev),
                   .Data = "{\"msg\":\"событие " + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "}", .Hash = {}, .Sig = {}};
    // The new hash becomes prev, so the next entry chains to this one.
    prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    lines.push_back(audit::EntryLine(e));
  }
  return lines;
}

struct Case {
  const char* name;
  std::vector<std::string> flags;
  // Edits the lines in place before they are written. Because each element is one whole line,
  // erasing or inserting an element deletes or adds a line.
  std::function<void(std::vector<std::string>&)> tamper;
};

TEST(ProgramVerifyThreads, OneThreadAndSeveralWriteTheSameBytes) {
  TempDir dir;
  const std::string key = dir.path("k.pub");
  // The key file is read only by the case that passes -pubkey; the log's entries carry no Sig.
  std::array<std::uint8_t, crypto::kSeedSize> seed{};
  std::ofstream(key) << audit::MarshalPublicKeyPEM(crypto::PrivateKey::FromSeed(seed).publicKey()).value();
  // kEntries / 2 is 7000, so the middle-block case turns "n":7000 into "n":9000 and leaves that
  // line's stored hash stale. The over-long case writes 5 << 20 bytes, above kMaxEntryLineBytes.
  const std::vector<Case> cases = {
      {"intact", {}, [](auto&) {}},
      {"intact, strict", {"-strict"}, [](auto&) {}},
      {"modified in a middle block", {}, [](auto& l) { l[kEntries / 2].replace(l[kEntries / 2].find("n\":") + 3, 1, "9"); }},
      {"not an entry in the first block", {}, [](auto& l) { l[3] = "garbage\n"; }},
      {"line deleted in the last block", {}, [](auto& l) { l.erase(l.end() - 2); }},
      {"blank line, strict", {"-strict"}, [](auto& l) { l.insert(l.begin() + kEntries / 3, "\n"); }},
      {"crlf, strict", {"-strict"}, [](auto& l) { l[kEntries - 1].insert(l[kEntries - 1].size() - 1, "\r"); }},
      {"last line cut", {}, [](auto& l) { l.back().resize(l.back().size() / 2); }},
      {"over-long line", {}, [](auto& l) { l[kEntries / 4] = std::string(5 << 20, 'x') + "\n"; }},
      {"unsigned with a key", {"-pubkey", key}, [](auto&) {}},
  };
  const std::vector<std::string> original = makeLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an untouched copy, so no edit leaks into the next case.
    std::vector<std::string> lines = original;
    c.tamper(lines);
    const std::string log = dir.path("audit.log");
    // The same path is reused, so trunc drops the tail of an earlier, longer log. Binary mode
    // writes "\r" and "\n" bytes exactly as given.
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line;
    out.close();
    std::vector<Finished> runs;
    // Run 0 uses one thread and is the reference; the others use four threads, two threads given
    // in the -j=2 form, and the default count.
    for (std::vector<std::string> threads : {std::vector<std::string>{"-j", "1"}, {"-j", "4"}, {"-j=2"}, {}}) {
      std::vector<std::string> args = {"verify"};
      args.insert(args.end(), threads.begin(), threads.end());
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      args.push_back(log);
      runs.push_back(runProgram(args));
    }
    // Without this check, runs that all printed nothing would match trivially.
    EXPECT_NE(runs[0].out + runs[0].err, "");
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].code, runs[0].code);
      EXPECT_EQ(runs[i].out, runs[0].out);
      EXPECT_EQ(runs[i].err, runs[0].err);
    }
  }
}

TEST(ProgramVerifyThreads, ACountBelowOneIsAUsageError) {
  // Covers zero, a negative count, a word, an empty value and a number with trailing text.
  for (const char* count : {"0", "-1", "two", "", "4x"}) {
    SCOPED_TRACE(count);
    const Finished r = runProgram({"verify", "-j", count, "/dev/null"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // Printing r.err shows the actual message when the prefix does not match.
    EXPECT_TRUE(r.err.starts_with("invalid value \"" + std::string(count) + "\" for flag -j: ")) << r.err;
  }
}

}  // namespace
}  // namespace tarvel::veskcmd
