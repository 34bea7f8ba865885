// The parallel pass against the sequential one: every fault the verifier reports, at the
// start, in the middle, at the end and on every side of block boundaries (small blocks
// put a boundary after every line or every few), must give the same outcome, the same
// tree and head, and hand out the same entries, for several thread counts, also when the
// caller does not ask for the tree.
#include "tarvel/audit/parallel_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/crypto/hex.h"

namespace tarvel::audit {
namespace {

using Lines = std::vector<std::string>;
using audittest::ChainWriter;

constexpr std::size_t kEntries = 24;

crypto::PrivateKey keyFromSeed(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed;
  seed.fill(fill);
  return crypto::PrivateKey::FromSeed(seed);
}

const crypto::PrivateKey& keyA() {
  static const crypto::PrivateKey key = keyFromSeed(1);
  return key;
}
const crypto::PrivateKey& keyB() {
  static const crypto::PrivateKey key = keyFromSeed(2);
  return key;
}

// Data of varied shape and length, so that block boundaries fall at varied offsets.
std::string dataFor(std::size_t i) {
  std::string data = "{\"n\":" + std::to_string(i) + ",\"msg\":\"" + std::string(i * 7 % 90, 'x') + "\"";
  if (i % 3 == 0) data += ",\"user\":{\"name\":\"Žofie 日本\",\"roles\":[\"a\",\"b\"]}";
  return data + "}";
}

// A valid log; signed by key A, then by key B from entry rotateAt on, and by A again
// from backAt on, when asked.
Lines makeLog(bool sign, std::size_t rotateAt = kEntries, std::size_t backAt = kEntries) {
  ChainWriter writer;
  Lines lines;
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (sign) writer.key = i < rotateAt || i >= backAt ? keyA() : keyB();
    lines.push_back(writer.Next(dataFor(i)));
  }
  return lines;
}

// Rewrites one field's value in an entry line (the first occurrence of "key":"...").
void setField(std::string& line, std::string_view key, std::string_view value) {
  const std::string open = "\"" + std::string(key) + "\":\"";
  const std::size_t start = line.find(open) + open.size();
  line.replace(start, line.find('"', start) - start, value);
}

// An entry at seq whose hash is right for a prev that is not the entry before.
std::string foreignLink(std::uint64_t seq) {
  ChainWriter writer{.prev = crypto::Sha256Of(std::string_view("elsewhere")), .seq = seq, .key = std::nullopt};
  return writer.Next(dataFor(seq));
}

enum class Opts { Plain, KeyA, KeysAB, KeysBA, KeysABA, KeysAAB, Strict, CheckpointLonger, CheckpointOther, CheckpointPrefix };

struct FaultCase {
  const char* name;
  Opts opts;
  bool sign = false;
  std::size_t rotateAt = kEntries;  // 0: at the place of the fault
  std::function<void(Lines&, std::size_t)> apply;
  bool heavy = false;  // lines of megabytes: fewer places and thread counts
  std::size_t backAt = kEntries;  // 0: at the place of the fault
};

const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> cases = {
      {"intact", Opts::Plain, false, kEntries, [](Lines&, std::size_t) {}},
      {"not an entry", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { l[i] = "not json at all"; }},
      {"truncated json", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { l[i].resize(l[i].size() / 2); }},
      {"seq out of order", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { std::swap(l[i], l[i + 1 < l.size() ? i + 1 : 0]); }},
      {"line deleted", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { l.erase(l.begin() + static_cast<long>(i)); }},
      {"malformed prev", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { setField(l[i], "prev", "zz"); }},
      {"broken chain", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { l[i] = foreignLink(i); }},
      {"malformed hash", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { setField(l[i], "hash", "abc"); }},
      {"modified", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { setField(l[i], "msg", "changed"); }},
      {"unsigned with key", Opts::KeyA, true, kEntries,
       [](Lines& l, std::size_t i) { l[i] = l[i].substr(0, l[i].find(",\"sig\"")) + "}"; }},
      {"malformed sig", Opts::KeyA, true, kEntries, [](Lines& l, std::size_t i) { setField(l[i], "sig", "zz"); }},
      {"bad sig", Opts::KeyA, true, kEntries, [](Lines& l, std::size_t i) { setField(l[i], "sig", std::string(128, 'a')); }},
      {"signed, no key", Opts::Plain, true, kEntries, [](Lines&, std::size_t) {}},
      {"rotation at the fault", Opts::KeysAB, true, 0, [](Lines&, std::size_t) {}},
      {"rotation, bad sig", Opts::KeysAB, true, kEntries / 2,
       [](Lines& l, std::size_t i) { setField(l[i], "sig", std::string(128, 'b')); }},
      {"signed by the other key", Opts::KeyA, true, kEntries / 2, [](Lines&, std::size_t) {}},
      // Keys are given in the order of the rotation; a key rotated out signs no more.
      {"retired key at the fault", Opts::KeysBA, true, 0, [](Lines&, std::size_t) {}},
      {"rotated back, the key given again", Opts::KeysABA, true, kEntries / 3, [](Lines&, std::size_t) {}, false, 0},
      {"rotated back, the key not given again", Opts::KeysAB, true, kEntries / 3, [](Lines&, std::size_t) {}, false, 0},
      {"a key given twice in a row", Opts::KeysAAB, true, 0, [](Lines&, std::size_t) {}},
      {"retired key, bad sig after it", Opts::KeysBA, true, kEntries / 2,
       [](Lines& l, std::size_t i) { setField(l[i], "sig", std::string(128, 'c')); }},
      {"over-long line", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { l[i] = std::string(kMaxEntryLineBytes + 1, 'x'); }, true},
      {"longest line", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { l.insert(l.begin() + static_cast<long>(i), std::string(kMaxEntryLineBytes, ' ')); },
       true},
      {"over-long by its carriage return", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { l[i] = std::string(kMaxEntryLineBytes, ' ') + "\r"; }, true},
      {"blank lines", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { l.insert(l.begin() + static_cast<long>(i), {"", " \t"}); }},
      {"ten thousand blank lines", Opts::Plain, false, kEntries,
       [](Lines& l, std::size_t i) { l.insert(l.begin() + static_cast<long>(i), 10000, std::string(i % 2, ' ')); }, true},
      {"blank line, strict", Opts::Strict, false, kEntries,
       [](Lines& l, std::size_t i) { l.insert(l.begin() + static_cast<long>(i), ""); }},
      {"crlf", Opts::Plain, false, kEntries, [](Lines& l, std::size_t i) { l[i] += "\r"; }},
      {"crlf, strict", Opts::Strict, false, kEntries, [](Lines& l, std::size_t i) { l[i] += "\r"; }},
      {"uppercase hash, strict", Opts::Strict, false, kEntries,
       [](Lines& l, std::size_t i) {
         const std::size_t at = l[i].find("\"hash\":\"") + 8;
         for (std::size_t k = at; k < at + 64; ++k) l[i][k] = static_cast<char>(std::toupper(l[i][k]));
       }},
      {"extra member, strict", Opts::Strict, false, kEntries,
       [](Lines& l, std::size_t i) { l[i].insert(l[i].size() - 1, ",\"extra\":1"); }},
      {"space around, strict", Opts::Strict, false, kEntries, [](Lines& l, std::size_t i) { l[i] = " " + l[i]; }},
      {"checkpoint truncated", Opts::CheckpointLonger, false, kEntries,
       [](Lines& l, std::size_t i) { l.resize(i + 1); }},
      {"checkpoint diverged", Opts::CheckpointOther, false, kEntries, [](Lines&, std::size_t) {}},
      {"checkpoint prefix, log cut", Opts::CheckpointPrefix, false, kEntries,
       [](Lines& l, std::size_t i) { l.resize(i); }},
  };
  return cases;
}

TreeHead headOf(const Lines& lines, std::size_t size) {
  MerkleTree tree;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = lines[i].find("\"hash\":\"") + 8;
    tree.Append(decodeHash(std::string_view(lines[i]).substr(at, 64)).value());
  }
  return tree.Head();
}

VerifyOptions optionsFor(Opts opts) {
  VerifyOptions options;
  const Lines original = makeLog(false);
  switch (opts) {
    case Opts::KeyA: options.PublicKeys = {keyA().publicKey()}; break;
    case Opts::KeysAB: options.PublicKeys = {keyA().publicKey(), keyB().publicKey()}; break;
    case Opts::KeysBA: options.PublicKeys = {keyB().publicKey(), keyA().publicKey()}; break;
    case Opts::KeysABA: options.PublicKeys = {keyA().publicKey(), keyB().publicKey(), keyA().publicKey()}; break;
    case Opts::KeysAAB: options.PublicKeys = {keyA().publicKey(), keyA().publicKey(), keyB().publicKey()}; break;
    case Opts::Strict: options.Strict = true; break;
    case Opts::CheckpointLonger: options.Extends = headOf(original, kEntries); break;
    case Opts::CheckpointOther: options.Extends = headOf(makeLog(true), kEntries / 2); break;
    case Opts::CheckpointPrefix: options.Extends = headOf(original, kEntries / 3); break;
    case Opts::Plain: break;
  }
  return options;
}

// All one pass gives: the outcome or the error, and the entries handed out.
struct Outcome {
  std::string error;
  Verification verification;
  Lines handedOut;
};

// Workers 1: the sequential pass.
Outcome runOn(io::Reader& input, const VerifyOptions& options, unsigned workers, std::size_t blockBytes) {
  Outcome outcome;
  auto collect = [&](Entry&& e) { outcome.handedOut.push_back(EntryLine(e)); };
  auto result = workers == 1 ? VerifyLog(input, options, collect)
                             : VerifyLogParallel(input, options, collect, workers, blockBytes);
  if (result) {
    outcome.verification = *result;
  } else {
    outcome.error = result.error().message();
  }
  return outcome;
}

Outcome run(const std::string& text, const VerifyOptions& options, unsigned workers, std::size_t blockBytes) {
  io::StringReader input(text);
  return runOn(input, options, workers, blockBytes);
}

void expectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.verification.report, want.verification.report);
  EXPECT_EQ(got.verification.tree, want.verification.tree);
  EXPECT_EQ(got.verification.head, want.verification.head);
  EXPECT_EQ(got.handedOut, want.handedOut);
}

// A pass that builds no tree, or only the part a checkpoint covers, must reach the same
// outcome, sequential or not; only the tree it returns is left empty.
void expectSameWithoutTree(const std::string& text, VerifyOptions options, const Outcome& want) {
  options.Tree = false;
  Outcome wantWithoutTree = want;
  wantWithoutTree.verification.tree = TreeHead{};
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE("without the tree, " + std::to_string(workers) + " workers");
    expectSame(run(text, options, workers, 450), wantWithoutTree);
  }
}

std::string join(const Lines& lines, bool finalLineFeed) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (!finalLineFeed && !text.empty()) text.pop_back();
  return text;
}

class ParallelVerifyFault : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ParallelVerifyFault, GivesTheSequentialOutcomeAtEveryPlace) {
  // 1: a block per line; about two and three lines; one block for the whole log.
  const std::vector<std::size_t> blockSizes = {1, 450, 700, kVerifyBlockBytes};
  const std::vector<std::size_t> places = {0, 1, 2, kEntries / 2, kEntries - 2, kEntries - 1};
  const std::vector<std::size_t> heavyPlaces = {0, kEntries / 2, kEntries - 1};
  {
    const FaultCase& fault = faultCases()[GetParam()];
    VerifyOptions options = optionsFor(fault.opts);
    options.Threads = 1;
    const std::vector<unsigned> workerCounts = fault.heavy ? std::vector<unsigned>{4} : std::vector<unsigned>{2, 3, 4};
    for (std::size_t at : fault.heavy ? heavyPlaces : places) {
      Lines lines = makeLog(fault.sign, fault.rotateAt == 0 ? at : fault.rotateAt, fault.backAt == 0 ? at : fault.backAt);
      fault.apply(lines, at);
      for (bool finalLineFeed : {true, false}) {
        const std::string text = join(lines, finalLineFeed);
        const Outcome want = run(text, options, 1, 0);
        for (std::size_t blockBytes : blockSizes) {
          for (unsigned workers : workerCounts) {
            SCOPED_TRACE(std::string(fault.name) + " at line " + std::to_string(at + 1) + ", blocks of " +
                         std::to_string(blockBytes) + ", " + std::to_string(workers) + " workers" +
                         (finalLineFeed ? "" : ", no final line feed"));
            expectSame(run(text, options, workers, blockBytes), want);
          }
        }
        expectSameWithoutTree(text, options, want);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ParallelVerifyFault, ::testing::Range<std::size_t>(0, faultCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = faultCases()[info.param].name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A reader that fails after a number of bytes, as a disk or a pipe may.
class FailingReader final : public io::Reader {
 public:
  FailingReader(std::string_view text, std::size_t failAt) : text_(text.substr(0, failAt)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (text_.empty()) return Fail(Error("read audit.log: input/output error"));
    const std::size_t n = std::min(buffer.size(), text_.size());
    std::memcpy(buffer.data(), text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// The lines before a read error are linked first: a fault among them is the outcome, and
// the error is only when they all link.
TEST(ParallelVerify, ReportsAReadErrorWhereTheSequentialPassDoes) {
  Lines lines = makeLog(false);
  const std::string intact = join(lines, true);
  lines[kEntries / 2] = "not json";
  const std::string broken = join(lines, true);
  const std::size_t brokenAt = broken.find("not json");
  for (const std::string* text : {&intact, &broken}) {
    for (std::size_t failAt : {std::size_t{0}, brokenAt - 10, brokenAt + 4, brokenAt + 20, text->size() - 1}) {
      VerifyOptions options;
      options.Threads = 1;
      std::vector<Outcome> outcomes;
      for (unsigned workers : {1u, 2u, 4u}) {
        FailingReader input(*text, failAt);
        outcomes.push_back(runOn(input, options, workers, 300));
      }
      SCOPED_TRACE("failing at byte " + std::to_string(failAt));
      expectSame(outcomes[1], outcomes[0]);
      expectSame(outcomes[2], outcomes[0]);
      EXPECT_EQ(outcomes[0].error.empty(), text == &broken && failAt > brokenAt + 9);
    }
  }
}

// Hands out at most a few bytes a read, as a pipe may.
class TrickleReader final : public io::Reader {
 public:
  TrickleReader(std::string_view text, std::size_t most) : text_(text), most_(most) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), text_.size(), most_});
    std::memcpy(buffer.data(), text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t most_;
};

// The calling thread reads the log straight into blocks and cuts them after a line feed,
// so a read may end anywhere: between a carriage return and its line feed, inside a
// blank line, or with a line that fills the block exactly. Every block size up to the
// first two lines and a few bytes moves the boundaries over every offset of them.
TEST(ParallelVerify, CutsBlocksAnywhereAsTheSequentialReaderCutsLines) {
  Lines lines = makeLog(false);
  lines.resize(6);
  lines[1] += "\r";
  lines.insert(lines.begin() + 3, {"", "\r", " \r", "\r\r"});
  const std::string texts[] = {join(lines, true), join(lines, false), join(lines, false) + "\r",
                               join(lines, true) + "\r\n\r"};
  for (std::size_t t = 0; t <= std::size(texts); ++t) {
    const std::string& text = texts[t % std::size(texts)];
    VerifyOptions options;
    options.Strict = t == std::size(texts);  // the exact-bytes rules, on the first text
    options.Threads = 1;
    const Outcome want = run(text, options, 1, 0);
    for (std::size_t blockBytes = 1; blockBytes <= lines[0].size() + lines[1].size() + 4; ++blockBytes) {
      SCOPED_TRACE("text " + std::to_string(t) + ", blocks of " + std::to_string(blockBytes));
      expectSame(run(text, options, 2, blockBytes), want);
      if (blockBytes % 2 == 0) {
        TrickleReader trickle(text, blockBytes % 7 + 1);
        expectSame(runOn(trickle, options, 2, blockBytes), want);
      }
    }
  }
}

// Keys are given in the order of a rotation: once an entry verifies under a key, no later
// entry may verify under a key given only before it. A key given again (A B A) is back
// in use after the one between. Every pass decides it where entries are linked in order.
TEST(ParallelVerify, AKeyRotatedOutSignsNoMore) {
  const crypto::PrivateKey keyC = keyFromSeed(3);
  const crypto::PrivateKey* const byLetter[] = {&keyA(), &keyB(), &keyC};
  struct Case {
    std::string_view keys, signers;  // letters: A, B, C
    std::string_view reason;         // empty: intact
    std::int64_t badSeq = -1;
  };
  constexpr Case kCases[] = {
      {"AB", "AABBBB", "", -1},
      {"AB", "BBBB", "", -1},
      {"AB", "AABBAA", "entry 4 is signed by a retired key", 4},
      {"AB", "BBAA", "entry 2 is signed by a retired key", 2},
      {"AB", "ABAB", "entry 2 is signed by a retired key", 2},
      {"BA", "AABBBB", "entry 2 is signed by a retired key", 2},
      {"ABA", "AABBAA", "", -1},
      {"ABA", "AABBAAB", "entry 6 is signed by a retired key", 6},
      {"ABAB", "ABAB", "", -1},
      {"AAB", "AABBBB", "", -1},
      {"ABB", "ABBA", "entry 3 is signed by a retired key", 3},
      {"AB", "AACBB", "entry 2 signature does not verify against any of the given keys", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.keys) + " over a log signed " + std::string(c.signers));
    VerifyOptions options;
    for (char letter : c.keys) options.PublicKeys.push_back(byLetter[letter - 'A']->publicKey());
    ChainWriter writer;
    std::string text;
    for (std::size_t i = 0; i < c.signers.size(); ++i) {
      writer.key = *byLetter[c.signers[i] - 'A'];
      text += writer.Next(dataFor(i)) + "\n";
    }
    const Outcome want = run(text, options, 1, 0);
    if (c.reason.empty()) {
      EXPECT_TRUE(want.verification.report.OK) << want.verification.report.Reason;
    } else {
      EXPECT_EQ(want.verification.report.Reason, c.reason);
      EXPECT_EQ(want.verification.report.BadSeq, c.badSeq);
    }
    for (std::size_t blockBytes : {std::size_t{1}, std::size_t{700}}) expectSame(run(text, options, 3, blockBytes), want);
  }
}

// Entries of megabytes, more of them than the memory a pass may hold: blocks wait for
// room, give back what their long entries took, and the outcome and the entries handed
// out are still the sequential pass's.
TEST(ParallelVerify, LongEntriesPassWithinTheMemoryBudget) {
  ChainWriter writer;
  Lines lines;
  for (std::size_t i = 0; i < 12; ++i) {
    const std::size_t size = i % 3 == 0 ? 100 : 2'000'000 + i;
    lines.push_back(writer.Next("{\"msg\":\"" + std::string(size, static_cast<char>('a' + i)) + "\"}"));
  }
  for (const bool broken : {false, true}) {
    Lines log = lines;
    if (broken) setField(log[10], "msg", "changed");
    const std::string text = join(log, true);
    SCOPED_TRACE(broken ? "broken" : "intact");
    // The entries handed out are told apart by their hashes: rendering lines of
    // megabytes again would cost more than verifying them.
    std::vector<std::string> handedOut[2];
    Result<Verification> outcomes[2];
    for (int parallel : {0, 1}) {
      io::StringReader input(text);
      auto collect = [&](Entry&& e) { handedOut[parallel].push_back(e.Hash + std::to_string(e.Data.size())); };
      VerifyOptions options;
      options.Threads = 1;
      outcomes[parallel] = parallel == 1 ? VerifyLogParallel(input, options, collect, 8, 64 * 1024)
                                         : VerifyLog(input, options, collect);
      ASSERT_TRUE(outcomes[parallel]);
    }
    EXPECT_EQ(outcomes[0]->report.OK, !broken) << outcomes[0]->report.Reason;
    EXPECT_EQ(outcomes[1]->report, outcomes[0]->report);
    EXPECT_EQ(outcomes[1]->tree, outcomes[0]->tree);
    EXPECT_EQ(outcomes[1]->head, outcomes[0]->head);
    EXPECT_EQ(handedOut[1], handedOut[0]);
  }
}

// Entries are handed out on the calling thread, so that a caller needs no locking.
TEST(ParallelVerify, HandsEntriesOutOnTheCallingThread) {
  const std::string text = join(makeLog(false), true);
  io::StringReader input(text);
  std::size_t elsewhere = 0, count = 0;
  const auto caller = std::this_thread::get_id();
  auto verified = VerifyLogParallel(input, VerifyOptions{}, [&](Entry&&) {
    ++count;
    if (std::this_thread::get_id() != caller) ++elsewhere;
  }, 4, 1);
  ASSERT_TRUE(verified);
  EXPECT_EQ(count, kEntries);
  EXPECT_EQ(elsewhere, 0u);
}

}  // namespace
}  // namespace tarvel::audit
