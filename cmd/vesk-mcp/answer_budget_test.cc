// Every answer line stays within -max-answer: reads that would not fit answer the most
// recent entries that do and say how many were left out, answers that fit are as they
// always were, deep values cost their size, and texts a request echoes are cut to fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/test_support.h"
#include "cmd/vesk-mcp/tools.h"
#include "tarvel/audit/chain.h"
#include "tarvel/json/value.h"
#include "tarvel/json/writer.h"

namespace tarvel::veskmcp {
namespace {

using testing::Envelope;
using testing::jsonText;
using testing::openEnvelope;
using testing::readFile;
using testing::TempDir;

// A tools/call request line with id 1.
std::string toolCall(std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)" + jsonText(tool) + R"(,"arguments":)" +
         std::string(arguments) + "}}\n";
}

// The one answer line (line feed included) of the server to input, under -max-answer budget.
std::string answerLine(std::string_view input, std::size_t budget) {
  const std::vector<std::string> args = {"-max-answer", std::to_string(budget)};
  auto session = testing::serve(input, args);
  EXPECT_EQ(session.err, "");
  EXPECT_EQ(std::count(session.out.begin(), session.out.end(), '\n'), 1) << session.out.substr(0, 300);
  return session.out;
}

// The tool outcome inside an answer line.
Envelope outcomeOf(const std::string& line) {
  std::string result;
  EXPECT_TRUE(json::ForEachMember(line, [&](std::string_view key, json::RawValue value) -> Status {
                if (key == "result") result = value.text;
                return {};
              }).has_value());
  return openEnvelope(result);
}

struct ReadSummary {
  std::int64_t count = -1, leftOut = 0;
  bool truncated = false;
  std::vector<std::uint64_t> seqs;
};

ReadSummary summaryOf(const Envelope& read) {
  ReadSummary summary;
  auto structured = json::Parse(read.structured.value_or("null"));
  if (!structured || structured->IsNull()) return summary;
  const auto& members = structured->AsObject();
  summary.count = static_cast<std::int64_t>(members.at("count").AsDouble());
  if (members.contains("left_out")) summary.leftOut = static_cast<std::int64_t>(members.at("left_out").AsDouble());
  summary.truncated = members.contains("truncated") && members.at("truncated").AsBool();
  if (!members.at("entries").IsNull()) {
    for (const auto& entry : members.at("entries").AsArray()) {
      summary.seqs.push_back(static_cast<std::uint64_t>(entry.AsObject().at("seq").AsDouble()));
    }
  }
  return summary;
}

class AnswerBudget : public ::testing::Test {
 protected:
  // Appends one entry per message, each with attrs (a JSON object, or empty).
  void appendAll(const std::vector<std::string>& messages, std::string_view attrs = "") {
    for (const std::string& message : messages) {
      std::string arguments = "{\"path\":" + jsonText(log) + ",\"message\":" + jsonText(message);
      if (!attrs.empty()) arguments += ",\"attrs\":" + std::string(attrs);
      Reply reply = handleToolsCall(R"({"name":"append_audit_entry","arguments":)" + arguments + "}}");
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      ASSERT_FALSE(openEnvelope(*reply).isError) << openEnvelope(*reply).text;
    }
  }
  std::string readRequest(std::string_view more = "") { return toolCall("read_audit_log", "{\"path\":" + jsonText(log) + std::string(more) + "}"); }

  TempDir dir;
  std::string log = dir.path("audit.log");
};

std::vector<std::string> messages(int count, std::size_t size) {
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) all.push_back(std::to_string(i) + ":" + std::string(size, 'm'));
  return all;
}

// The answer that fits exactly is the one of an unbounded server, byte for byte; one byte
// less, and the oldest entries give way, each answer within its bound and counting them.
TEST_F(AnswerBudget, ReadsThatDoNotFitAnswerTheMostRecentEntriesThatDo) {
  constexpr int kEntries = 60;
  appendAll(messages(kEntries, 300));
  const std::string whole = answerLine(readRequest(), kDefaultMaxAnswerBytes);
  ASSERT_GT(whole.size(), kMinMaxAnswerBytes);
  EXPECT_EQ(answerLine(readRequest(), whole.size()), whole);
  // The entries are alike, so each takes about as much of the whole answer.
  const std::size_t perEntry = whole.size() / kEntries;
  for (std::size_t budget : {whole.size() - 1, whole.size() / 2, std::size_t{20'000}, kMinMaxAnswerBytes}) {
    SCOPED_TRACE(budget);
    const std::string line = answerLine(readRequest(), budget);
    EXPECT_LE(line.size(), budget);
    EXPECT_LT(budget - line.size(), perEntry) << "room for one more entry was left unused";
    const Envelope read = outcomeOf(line);
    const ReadSummary got = summaryOf(read);
    ASSERT_TRUE(got.truncated);
    EXPECT_EQ(got.count + got.leftOut, kEntries);
    if (budget == whole.size() - 1) {
      EXPECT_EQ(got.count, kEntries - 1);
    }
    std::vector<std::uint64_t> want;
    for (auto seq = static_cast<std::uint64_t>(kEntries - got.count); seq < kEntries; ++seq) want.push_back(seq);
    EXPECT_EQ(got.seqs, want);
    const auto entries = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); };
    EXPECT_TRUE(read.text.starts_with(log + " verified (chain only; log is unsigned), showing " + entries(got.count) +
                                      "; " + entries(got.leftOut) + " left out to keep the answer within " +
                                      std::to_string(budget) +
                                      " bytes:\n[\n  {\n    \"seq\": " + std::to_string(want.front()) + ",\n"))
        << read.text.substr(0, 300);
  }
}

// A limit counts the entries asked for; only those that do not fit are left out.
TEST_F(AnswerBudget, LeftOutCountsOnlyTheEntriesAskedFor) {
  appendAll(messages(40, 300));
  const ReadSummary all = summaryOf(outcomeOf(answerLine(readRequest(), kMinMaxAnswerBytes)));
  ASSERT_LT(all.count, 30);
  const ReadSummary limited = summaryOf(outcomeOf(answerLine(readRequest(",\"limit\":30"), kMinMaxAnswerBytes)));
  EXPECT_EQ(limited.seqs, all.seqs);
  EXPECT_EQ(limited.leftOut, 30 - limited.count);
  const ReadSummary few = summaryOf(outcomeOf(answerLine(readRequest(",\"limit\":2"), kMinMaxAnswerBytes)));
  EXPECT_FALSE(few.truncated);
  EXPECT_EQ(few.seqs, (std::vector<std::uint64_t>{38, 39}));
}

TEST_F(AnswerBudget, AnEntryTooLargeToFitAloneIsLeftOutAndOlderOnesStillShow) {
  const std::string large(kMinMaxAnswerBytes, 'x');
  appendAll({"old", large, "new", large});
  struct Case {
    std::string name, more;
    std::vector<std::uint64_t> wantSeqs;
    std::int64_t wantLeftOut;
    std::string wantTextEnd;
  };
  const Case kCases[] = {
      {"all asked for", "", {0, 2}, 2, ""},
      {"the oldest not asked for", ",\"limit\":3", {2}, 2, ""},
      {"nothing that fits asked for", ",\"limit\":1", {}, 1,
       "showing 0 entries; 1 entry left out to keep the answer within 16384 bytes:\nnull"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string line = answerLine(readRequest(c.more), kMinMaxAnswerBytes);
    EXPECT_LE(line.size(), kMinMaxAnswerBytes);
    const Envelope read = outcomeOf(line);
    const ReadSummary got = summaryOf(read);
    EXPECT_EQ(got.seqs, c.wantSeqs);
    EXPECT_EQ(got.leftOut, c.wantLeftOut);
    EXPECT_TRUE(got.truncated);
    EXPECT_TRUE(read.text.ends_with(c.wantTextEnd)) << read.text;
  }
}

// "data" of an entry holding {"d": N arrays nested, 1 innermost}.
std::string nestedAttrs(int depth) {
  return "{\"d\":" + std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']') + "}";
}

// The layout every read had before deep values were bounded: the whole array indented.
std::string laidOutWhole(const std::string& logText) {
  auto entry = audit::ParseEntry(logText.substr(0, logText.find('\n')));
  EXPECT_TRUE(entry.has_value());
  std::string array = "[";
  audit::AppendEntryJson(array, *entry);
  return json::Indent(array + "]", "  ");
}

TEST_F(AnswerBudget, ValuesNestedMoreThanSixteenLevelsBelowDataAreWrittenOnTheirLine) {
  // "d" is one level below data, so its 16th array is 16 levels below and still laid out;
  // the 17th starts at level 19 of the text, whose indent is 38 blanks.
  appendAll({"m"}, nestedAttrs(16));
  const std::string sixteen = outcomeOf(answerLine(readRequest(), kDefaultMaxAnswerBytes)).text;
  EXPECT_TRUE(sixteen.ends_with(":\n" + laidOutWhole(readFile(log)))) << sixteen;

  log = dir.path("deeper.log");
  appendAll({"m"}, nestedAttrs(17));
  const std::string seventeen = outcomeOf(answerLine(readRequest(), kDefaultMaxAnswerBytes)).text;
  std::string want = laidOutWhole(readFile(log));
  const std::string innermost = "[\n" + std::string(40, ' ') + "1\n" + std::string(38, ' ') + "]";
  ASSERT_NE(want.find(innermost), std::string::npos);
  want.replace(want.find(innermost), innermost.size(), "[1]");
  EXPECT_TRUE(seventeen.ends_with(":\n" + want)) << seventeen;
}

// Each level of layout repeats the indent on every line below it: 200 entries nested 998
// deep once made an answer of 402 MB from a log of 447 KB.
TEST_F(AnswerBudget, DeepEntriesCostTheirSizeNotTheirSizeTimesTheirDepth) {
  appendAll(messages(200, 1), nestedAttrs(998));
  const std::size_t logBytes = readFile(log).size();
  const std::string line = answerLine(readRequest(), kDefaultMaxAnswerBytes);
  EXPECT_FALSE(summaryOf(outcomeOf(line)).truncated);
  EXPECT_LT(line.size(), 4 * logBytes);
}

// An echoed path, level, name or message is at most a request long, and escaping can make
// it six times that: the answer keeps the start and the end of such a text and says how
// much of it was cut.
TEST_F(AnswerBudget, TextsARequestEchoesAreCutToFit) {
  const std::string longPath = dir.path(std::string(5000, '<'));
  const std::string control(10000, '\x01');
  struct Case {
    std::string name, request, wantStart, wantEnd;
  };
  const Case kCases[] = {
      {"read of a long path", toolCall("read_audit_log", "{\"path\":" + jsonText(longPath) + "}"),
       "could not read " + dir.path("<<<"), ": file name too long"},
      {"verify of a long path", toolCall("verify_audit_log", "{\"path\":" + jsonText(longPath) + "}"),
       "could not read " + dir.path("<<<"), ": file name too long"},
      {"append of a long path", toolCall("append_audit_entry", "{\"path\":" + jsonText(longPath) + ",\"message\":\"m\"}"),
       "could not open " + dir.path("<<<"), ": file name too long"},
      {"unknown level", toolCall("append_audit_entry", "{\"path\":\"x\",\"message\":\"m\",\"level\":" + jsonText(control) + "}"),
       "invalid level: \x01", "\x01"},
      {"unknown tool", toolCall(control, "{}"), "unknown tool: \x01", "\x01"},
      {"unknown method", "{\"id\":1,\"method\":" + jsonText(control) + "}\n", "method not found: \x01", "\x01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string line = answerLine(c.request, kMinMaxAnswerBytes);
    EXPECT_LE(line.size(), kMinMaxAnswerBytes);
    EXPECT_GT(line.size(), kMinMaxAnswerBytes - 100) << "the cut left room unused";
    std::string text;
    ASSERT_TRUE(json::ForEachMember(line, [&](std::string_view key, json::RawValue value) -> Status {
                  if (key == "result") text = openEnvelope(value.text).text;
                  if (key != "error") return {};
                  return json::ForEachMember(value.text, [&](std::string_view k, json::RawValue v) -> Status {
                    return k == "message" ? json::DecodeStringInto(v, text) : Status{};
                  });
                }).has_value());
    EXPECT_TRUE(text.starts_with(c.wantStart)) << text.substr(0, 100);
    EXPECT_TRUE(text.ends_with(c.wantEnd)) << text.substr(text.size() - 100);
    EXPECT_NE(text.find(" bytes left out …] "), std::string::npos);
  }
}

// An entry that is written is answered as written, even when its echo cannot fit: the text
// says so within the bound, and the structured content, which cannot be cut, is left out.
TEST_F(AnswerBudget, AnAppendWhoseAnswerCannotFitStillSaysItAppended) {
  const std::string message(3000, '<');
  const std::string line = answerLine(
      toolCall("append_audit_entry", "{\"path\":" + jsonText(log) + ",\"message\":" + jsonText(message) + "}"),
      kMinMaxAnswerBytes);
  EXPECT_LE(line.size(), kMinMaxAnswerBytes);
  const Envelope appended = outcomeOf(line);
  EXPECT_FALSE(appended.isError);
  EXPECT_EQ(appended.text, "Appended a INFO entry to " + log + " (unsigned).");
  EXPECT_FALSE(appended.structured.has_value());
  std::string written = R"("msg":")";
  for (int i = 0; i < 3000; ++i) written += "\\u003c";
  EXPECT_NE(readFile(log).find(written + "\""), std::string::npos);
}

// The request's id is in every answer, written as the server writes it: a text id of
// characters it escapes takes six times its length.
TEST_F(AnswerBudget, TheIdIsCountedAsItIsWritten) {
  appendAll(messages(40, 300));
  const std::string id = jsonText(std::string(150, '<'));
  std::string request = readRequest();
  request.replace(request.find("\"id\":1"), 6, "\"id\":" + id);
  const std::string line = answerLine(request, kMinMaxAnswerBytes);
  EXPECT_LE(line.size(), kMinMaxAnswerBytes);
  EXPECT_TRUE(summaryOf(outcomeOf(line)).truncated);
}

}  // namespace
}  // namespace tarvel::veskmcp
