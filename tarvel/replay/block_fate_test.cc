/*
 * Checks that plain-text lines take the fate of the record before them under each filter, that
 * LineRenderer reports per line whether it was a record and whether it showed, and that blocks
 * rendered apart and joined through BlockFate write exactly what one renderer writes. All three
 * tests share kInput.
 */
#include "tarvel/replay/block_fate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/replay/line.h"

namespace tarvel::replay {
namespace {

// Records kept and dropped by each kind of filter, with plain-text lines before the first
// record, after a kept one and after a dropped one, and lines that -grep drops among them.
constexpr std::string_view kInput[] = {
    "banner before any record",
    R"({"time":"2026-12-16T08:00:00Z","level":"INFO","msg":"early","req":{"status":200}})",
    "  after early",
    R"({"time":"2026-12-16T09:00:00Z","level":"ERROR","msg":"boom","req":{"status":503}})",
    "java.lang.IllegalStateException: boom",
    "  at Main.run(Main.java:7)",
    "",
    R"({"level":"WARN","msg":"no time","req":{"status":500}})",
    "  after no time",
    R"({"time":"2026-12-16T10:00:00Z","level":"DEBUG","msg":"late","req":{"status":502}})",
    "  after late",
};

// The expected texts hold no colour codes, so every test renders with NoColor set.
Options colourless(Options options) {
  options.NoColor = true;
  return options;
}

WhereCondition where(std::string_view expression) { return *ParseWhere(expression); }

// One renderer over every line in order gives the sequential output that the block test compares
// against.
std::string renderAll(std::span<const std::string_view> lines, const Options& options) {
  LineRenderer renderer(options);
  std::string out;
  for (std::string_view line : lines) renderer.Render(line, out);
  return out;
}

TEST(PlainLines, FollowTheRecordBeforeThemUnderTimeAndFieldFilters) {
  // The wants show that the record stamped exactly at this time is kept by -since and dropped by
  // -until.
  const log::Time nine = log::Time::FromUnix(1797411600);  // 2026-12-16T09:00:00Z
  struct Case {
    std::string_view name;
    Options options;
    std::string_view want;
  };
  // In the -where case, the line after early is dropped because early fails the filter, while the
  // banner shows because no record precedes it.
  const Case kCases[] = {
      {"-level: plain lines pass",
       {.Level = log::LogLevel::Warn},
       "banner before any record\n  after early\n09:00:00.000 ERR boom req=map[status:503]\n"
       "java.lang.IllegalStateException: boom\n  at Main.run(Main.java:7)\nWRN no time req=map[status:500]\n"
       "  after no time\n  after late\n"},
      {"-grep: each line on its own",
       {.Grep = "after"},
       "  after early\n  after no time\n  after late\n"},
      {"-where",
       {.Where = {where("req.status>=500")}},
       "banner before any record\n09:00:00.000 ERR boom req=map[status:503]\n"
       "java.lang.IllegalStateException: boom\n  at Main.run(Main.java:7)\nWRN no time req=map[status:500]\n"
       "  after no time\n10:00:00.000 DBG late req=map[status:502]\n  after late\n"},
      {"-since: a record without time is dropped",
       {.Range = {.since = nine}},
       "banner before any record\n09:00:00.000 ERR boom req=map[status:503]\n"
       "java.lang.IllegalStateException: boom\n  at Main.run(Main.java:7)\n"
       "10:00:00.000 DBG late req=map[status:502]\n  after late\n"},
      {"-until",
       {.Range = {.until = nine}},
       "banner before any record\n08:00:00.000 INF early req=map[status:200]\n  after early\n"},
      {"-where with -level: the level drops the record, and its lines with it",
       {.Level = log::LogLevel::Info, .Where = {where("req.status>=500")}},
       "banner before any record\n09:00:00.000 ERR boom req=map[status:503]\n"
       "java.lang.IllegalStateException: boom\n  at Main.run(Main.java:7)\nWRN no time req=map[status:500]\n"
       "  after no time\n"},
      {"-where with -grep: each line must hold the text, and one after a record -grep drops is dropped",
       {.Grep = "o", .Where = {where("req")}},
       "banner before any record\n09:00:00.000 ERR boom req=map[status:503]\n"
       "java.lang.IllegalStateException: boom\nWRN no time req=map[status:500]\n  after no time\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string want(c.want);
    EXPECT_EQ(renderAll(kInput, colourless(c.options)), want);
  }
}

TEST(LineRenderer, ReportsWhetherEachLineWasARecordAndWhetherItShowed) {
  LineRenderer renderer(colourless({.Where = {where("req.status>=500")}}));
  struct Step {
    std::string_view line;
    bool record, shown;
  };
  // An empty line is neither a record nor shown; a line whose number exceeds a double's range is
  // not a record and shows here as plain text after the shown boom.
  constexpr Step kSteps[] = {{"plain", false, true},        {kInput[1], true, false}, {"plain", false, false},
                             {kInput[3], true, true},       {"plain", false, true},   {"", false, false},
                             {"{\"a\":1e999}", false, true}};
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.line);
    std::string out;
    const LineRenderer::Outcome outcome = renderer.Render(s.line, out);
    EXPECT_EQ(outcome.record, s.record);
    EXPECT_EQ(outcome.shown, s.shown);
    EXPECT_EQ(out.empty(), !s.shown);
  }
}

// Cut the input into blocks in every way with blocks of a given size, render each block
// with a renderer of its own as a worker would, then write them in order through
// BlockFate::Kept: the output must equal the sequential rendering, under every filter.
TEST(BlockFate, BlocksRenderedApartWriteWhatOneRendererWrites) {
  // Filters that keep and drop different records, one that matches nothing, -grep with -where, and
  // none at all.
  const Options kOptions[] = {
      {.Where = {where("req.status>=500")}},
      {.Where = {where("req.status>500")}},
      {.Where = {where("msg=early")}},
      {.Where = {where("nothing")}},
      {.Range = {.since = log::Time::FromUnix(1797411600)}},
      {.Level = log::LogLevel::Error, .Range = {.until = log::Time::FromUnix(1797415200)}},
      {.Grep = "o", .Where = {where("req")}},
      {.Level = log::LogLevel::Warn},
      {},
  };
  for (std::size_t o = 0; o < std::size(kOptions); ++o) {
    const Options options = colourless(kOptions[o]);
    const std::string want = renderAll(kInput, options);
    // Every block size, with every first-block size up to it, puts boundaries at each offset, so
    // some blocks start with plain lines or hold no record.
    for (std::size_t size = 1; size <= std::size(kInput); ++size) {
      for (std::size_t first = 1; first <= size; ++first) {
        SCOPED_TRACE("options " + std::to_string(o) + ", first block " + std::to_string(first) + ", then " +
                     std::to_string(size));
        std::string written;
        // The banner shows in every want, as if a shown record preceded the input, which is also
        // what Begin assumes.
        bool previousShown = true;
        for (std::size_t start = 0; start < std::size(kInput);) {
          const std::size_t end = std::min(std::size(kInput), start + (start == 0 ? first : size));
          LineRenderer worker(options);
          BlockFate fate;
          // Each block gets a fresh renderer and BlockFate, as a worker has, so only previousShown
          // carries between blocks.
          fate.Begin(worker);
          std::string output;
          for (std::size_t i = start; i < end; ++i) {
            const LineRenderer::Outcome outcome = worker.Render(kInput[i], output);
            // The output size after each line lets Note end leadingEnd_ at the last plain line
            // before the block's first record.
            fate.Note(worker, outcome, output.size());
          }
          // A block without a record leaves previousShown as it was for the next block.
          written += fate.Kept(output, previousShown);
          start = end;
        }
        EXPECT_EQ(written, want);
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::replay
