/*
 * Tests the server's line transport from outside: each case feeds bytes to `testing::serve` or to
 * `run` and compares the exact output bytes, the exit status and the error stream. Cases cover
 * which lines get answers and how ids are echoed, parse errors, the id bound and the line-length
 * bound, and lines split across reads and buffer loads. They also cover read and write failures,
 * and the raw id and params that `decodeRequest` keeps. `TrickleReader` stands in for a slow or
 * failing input pipe, and `ClosedPipe` for an output whose reader is gone.
 */
#include "cmd/vesk-mcp/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cmd/vesk-mcp/test_support.h"

namespace tarvel::veskmcp {
namespace {

using testing::serve;

// The answer to a ping with id 1, shared by every row whose input differs from a plain ping only
// in framing, casing, duplicates or ignored members.
constexpr std::string_view kPingAnswer1 = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

// One table row: a label that `SCOPED_TRACE` prints on failure, the input bytes, and the expected
// output (in the parse-error table, a fragment to find instead).
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view want;
};

TEST(Transport, AnswersEachLineWithExactBytes) {
  // The rows pin down these rules. An id is echoed compacted but with its number spelling kept,
  // and `<`, `>` and `&` are escaped. A null or missing id makes the line a notification, even for
  // an unknown method. Member names match case-insensitively, but an exact match beats a folded
  // one, and later duplicates win.
  constexpr Case kCases[] = {
      {"ping example", "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n"},
      {"unknown method example", "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"resources/list\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32601,\"message\":\"method not found: resources/list\"}}\n"},
      {"empty method name", "{\"id\":2,\"method\":\"\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"method not found: \"}}\n"},
      {"method names are case-sensitive", "{\"id\":2,\"method\":\"PING\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"method not found: PING\"}}\n"},
      {"text id with < is escaped", "{\"id\":\"a<b>&\",\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\\u003cb\\u003e\\u0026\",\"result\":{}}\n"},
      {"array id is compacted", "{\"id\":[1, 2],\"method\":\"ping\"}\n", "{\"jsonrpc\":\"2.0\",\"id\":[1,2],\"result\":{}}\n"},
      {"number id keeps its spelling", "{\"id\":1.50,\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"result\":{}}\n"},
      {"exponent id keeps its spelling", "{\"id\":-0e+3,\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":-0e+3,\"result\":{}}\n"},
      {"object id", "{\"id\":{ \"k\" : [true, false] },\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":{\"k\":[true,false]},\"result\":{}}\n"},
      {"boolean id", "{\"id\":false,\"method\":\"ping\"}\n", "{\"jsonrpc\":\"2.0\",\"id\":false,\"result\":{}}\n"},
      {"id null is a notification", "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n", ""},
      {"no id is a notification", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", ""},
      {"unknown method without id", "{\"method\":\"resources/list\"}\n", ""},
      {"initialized is never answered", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"notifications/initialized\"}\n", ""},
      {"the line null", "null\n", ""},
      {"empty line", "\n", ""},
      {"carriage return alone", "\r\n", ""},
      {"CRLF ends a line like LF", "{\"id\":1,\"method\":\"ping\"}\r\n", kPingAnswer1},
      {"several CRs before LF", "{\"id\":1,\"method\":\"ping\"}\r\r\r\n", kPingAnswer1},
      {"last line without LF", "{\"id\":1,\"method\":\"ping\"}", kPingAnswer1},
      {"white space around the object", " \t{\"id\":1,\"method\":\"ping\"} ", kPingAnswer1},
      {"jsonrpc missing", "{\"id\":1,\"method\":\"ping\"}\n", kPingAnswer1},
      {"jsonrpc of another version", "{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"ping\"}\n", kPingAnswer1},
      {"member names in other case", "{\"JSONRPC\":\"2.0\",\"Id\":1,\"METHOD\":\"ping\"}\n", kPingAnswer1},
      {"exact name wins over folded one", "{\"Method\":\"nope\",\"method\":\"ping\",\"id\":1}\n", kPingAnswer1},
      {"later member wins", "{\"id\":9,\"method\":\"nope\",\"id\":1,\"method\":\"ping\"}\n", kPingAnswer1},
      {"later null id wins", "{\"id\":1,\"id\":null,\"method\":\"ping\"}\n", ""},
      {"unknown members are ignored", "{\"id\":1,\"method\":\"ping\",\"extra\":{\"a\":[1]}}\n", kPingAnswer1},
      {"params of any kind for ping", "{\"id\":1,\"method\":\"ping\",\"params\":[1,\"x\"]}\n", kPingAnswer1},
      {"two lines, two answers in order",
       "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"},
  };
  // Each row runs as its own session; even error answers leave the status at 0 and the error
  // stream empty.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto session = serve(c.input);
    EXPECT_EQ(session.out, c.want);
    EXPECT_EQ(session.status, 0);
    EXPECT_EQ(session.err, "");
  }
}

// The decoder's wording after the prefix is its own; the prefix, code and null id are fixed.
TEST(Transport, LinesThatAreNotRequestsGetOneParseErrorWithNullId) {
  // Here `want` is only a fragment of the message. An empty fragment is found at position 0 of any
  // text, so those rows check only the fixed prefix, the suffix and the answer count.
  constexpr Case kCases[] = {
      {"not JSON", "hello\n", ""},
      {"blanks only", "   \n", "unexpected end of JSON input"},
      {"tab only", "\t\n", "unexpected end of JSON input"},
      {"empty array", "[]\n", "cannot decode array into an object"},
      {"batch", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}]\n",
       "array"},
      {"text", "\"ping\"\n", "string"},
      {"number", "5\n", "number"},
      {"boolean", "true\n", "boolean"},
      {"method of wrong type, id dropped", "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":5}\n", "field \\\"method\\\""},
      {"jsonrpc of wrong type", "{\"jsonrpc\":2,\"id\":4,\"method\":\"ping\"}\n", "field \\\"jsonrpc\\\""},
      {"text after the object", "{\"id\":4,\"method\":\"ping\"} x\n", ""},
      {"two objects on one line", "{\"id\":4,\"method\":\"ping\"}{\"id\":5,\"method\":\"ping\"}\n", ""},
      {"truncated object", "{\"id\":4,\"method\":\"pi\n", ""},
  };
  // Code -32700 with a null id, even when the line carried an id, as in the row whose method is
  // the number 5 beside id 4.
  constexpr std::string_view kPrefix = "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: ";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto session = serve(c.input);
    EXPECT_TRUE(session.out.starts_with(kPrefix)) << session.out;
    EXPECT_TRUE(session.out.ends_with("\"}}\n")) << session.out;
    // One line feed in the output means one answer line, and no raw line feed inside the message
    // text.
    EXPECT_EQ(std::count(session.out.begin(), session.out.end(), '\n'), 1) << "one answer";
    EXPECT_NE(session.out.find(c.want), std::string::npos) << session.out;
    EXPECT_EQ(session.status, 0);
  }
}

// Every answer echoes the id, so an id takes part of every answer's bound: a longer one
// than the least bound leaves room for is refused like a malformed line, without its id.
TEST(Transport, AnIdLongerThanItsBoundIsAParseError) {
  // A quoted string whose total length, quotes included, is exactly `kMaxIdBytes`; the expected
  // message below shows that bound as 1024.
  const std::string longest = "\"" + std::string(kMaxIdBytes - 2, 'i') + "\"";
  auto session = serve("{\"id\":" + longest + ",\"method\":\"ping\"}\n");
  EXPECT_EQ(session.out, "{\"jsonrpc\":\"2.0\",\"id\":" + longest + ",\"result\":{}}\n");
  // First line: the blank after the id is not counted, because the id is compacted to its value.
  // Second line: `"i"` plus `longest` without its opening quote gives an id one byte over the
  // bound, which is refused with a null id.
  session = serve("{\"id\":" + longest + " ,\"method\":\"ping\"}\n{\"id\":\"i" + longest.substr(1) + ",\"method\":\"ping\"}\n");
  EXPECT_EQ(session.out, "{\"jsonrpc\":\"2.0\",\"id\":" + longest + ",\"result\":{}}\n"
                         "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: field "
                         "\\\"id\\\": id longer than 1024 bytes\"}}\n");
}

// Only CR and LF are stripped, in any mix and count, and only from the end; leading and inner ones
// and blanks stay.
TEST(Transport, TrimNewlineDropsOnlyTrailingLineEnds) {
  constexpr Case kCases[] = {
      {"LF", "a\n", "a"},          {"CRLF", "a\r\n", "a"},       {"mixed", "a\n\r\r\n", "a"},
      {"only CRs", "\r\r", ""},    {"blanks stay", " a \t", " a \t"}, {"leading stays", "\r\na", "\r\na"},
      {"inner CR stays", "a\rb\n", "a\rb"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimNewline(c.input), c.want);
  }
}

// A request padded with blanks (allowed after the value) to an exact number of bytes.
std::string pingOfLength(std::size_t bytes) {
  std::string line = "{\"id\":1,\"method\":\"ping\"}";
  // The request is 24 bytes, so a size below that would cut it; every caller here pads it far
  // beyond.
  line.resize(bytes, ' ');
  return line;
}

// The answer to any line over `kMaxMessageBytes`, with the limit written into the message as
// 4194304.
constexpr std::string_view kTooLongAnswer =
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: message exceeds 4194304 "
    "bytes\"}}\n";

TEST(Transport, LineLengthLimitCountsTheLineEnd) {
  struct LengthCase {
    std::string_view name;
    std::size_t bytes;
    std::string_view end;
    bool accepted;
  };
  // The line end counts toward the limit. `kMaxMessageBytes` - 1 bytes plus LF is exactly the
  // limit and is accepted, while the same plus CRLF is one over. An unterminated last line has no
  // end, so exactly `kMaxMessageBytes` bytes is accepted.
  constexpr LengthCase kCases[] = {
      {"limit minus one plus LF", kMaxMessageBytes - 1, "\n", true},
      {"limit plus LF", kMaxMessageBytes, "\n", false},
      {"limit minus one plus CRLF", kMaxMessageBytes - 1, "\r\n", false},
      {"limit minus two plus CRLF", kMaxMessageBytes - 2, "\r\n", true},
      {"unterminated line of the limit at the end", kMaxMessageBytes, "", true},
      {"unterminated line over the limit", kMaxMessageBytes + 1, "", false},
  };
  for (const LengthCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The requests around the long line are answered either way; the long line itself
    // with a ping answer when accepted, with a parse error when not.
    std::string input = "{\"id\":0,\"method\":\"ping\"}\n" + pingOfLength(c.bytes) + std::string(c.end);
    // The trailing ping is added only after a line end; without one it would run into the long
    // line.
    if (!c.end.empty()) input += "{\"id\":2,\"method\":\"ping\"}\n";
    auto session = serve(input);
    std::string want = "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}\n";
    // Either way the long line gets exactly one answer between the two pings, so the session
    // carries on past it.
    want += c.accepted ? kPingAnswer1 : kTooLongAnswer;
    if (!c.end.empty()) want += "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n";
    EXPECT_EQ(session.out, want);
    EXPECT_EQ(session.status, 0);
    EXPECT_EQ(session.err, "");
  }
}

// Hands out its text a few bytes at a time, then ends or fails (when a failure text is
// given), like a slow pipe.
class TrickleReader final : public io::Reader {
 public:
  // `failure` empty means the reader simply ends once its text is used up.
  TrickleReader(std::string_view text, std::size_t step, std::string_view failure = {})
      : text_(text), step_(step), failure_(failure) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    // The failure comes only after all of the text has been handed out, with code 5, and is
    // repeated on every later call.
    if (text_.empty() && !failure_.empty()) return Fail(std::string(failure_), 5);
    // Capped by the caller's buffer, the step and what is left; once the text is used up and no
    // failure is set, this returns 0.
    const std::size_t n = std::min({buffer.size(), step_, text_.size()});
    std::memcpy(buffer.data(), text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  // A view into the caller's text, which must outlive the reader.
  std::string_view text_;
  std::size_t step_;
  std::string_view failure_;
};

TEST(Transport, LinesAreAssembledAcrossReadsAndBufferLoads) {
  // Longer than the 64 KiB buffer, so the line is built from several buffer loads.
  const std::string input = "{\"id\":1,\"method\":\"ping\"}\r\n" + pingOfLength(200 * 1024) + "\n\n" +
                            "{\"id\":\"x\",\"method\":\"nope\"}";
  // The blank line between the long line and the last request adds no answer; the last request,
  // lacking a line feed, is still answered.
  const std::string want = std::string(kPingAnswer1) + std::string(kPingAnswer1) +
                           "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"error\":{\"code\":-32601,\"message\":\"method not found: nope\"}}\n";
  // Steps of 7, 4096 and 65536 bytes, and the whole input at once, cut lines at different points
  // relative to the buffer.
  for (std::size_t step : {std::size_t{7}, std::size_t{4096}, std::size_t{65536}, input.size()}) {
    SCOPED_TRACE(step);
    TrickleReader in(input, step);
    io::StringWriter out, err;
    EXPECT_EQ(run(in, out, err), 0);
    EXPECT_EQ(out.text(), want);
  }
}

TEST(Transport, ReadFailureAnswersThePartialLineThenEndsWithStatusOne) {
  // Five-byte reads deliver the whole unterminated request before the failure, so it is answered
  // before the run ends.
  TrickleReader in("{\"id\":1,\"method\":\"ping\"}", 5, "read stdin: input/output error");
  io::StringWriter out, err;
  EXPECT_EQ(run(in, out, err), 1);
  EXPECT_EQ(out.text(), kPingAnswer1);
  EXPECT_EQ(err.text(), "vesk-mcp: read error: read stdin: input/output error\n");
}

// A request far over the limit (a real one, with a huge argument) is answered and
// skipped to its line feed; the request after it is served, however the input arrives.
TEST(Transport, AnOverlongRequestIsAnsweredAndTheSessionGoesOn) {
  // Over 5 MiB of message text puts this well over the limit. Although it carries id 9, it gets
  // the too-long answer with a null id, and the input is skipped to its line feed.
  const std::string huge = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"append_audit_entry",)"
                           R"("arguments":{"path":"x.log","message":")" +
                           std::string(5 * 1024 * 1024, 'm') + "\"}}}\n";
  // Huge, ping, huge, then huge without its final line feed, so an overlong last line that just
  // ends is also answered.
  const std::string input = huge + "{\"id\":1,\"method\":\"ping\"}\n" + huge + huge.substr(0, huge.size() - 1);
  const std::string want = std::string(kTooLongAnswer) + std::string(kPingAnswer1) + std::string(kTooLongAnswer) +
                           std::string(kTooLongAnswer);
  for (std::size_t step : {std::size_t{1000}, std::size_t{65536}, input.size()}) {
    SCOPED_TRACE(step);
    TrickleReader in(input, step);
    io::StringWriter out, err;
    EXPECT_EQ(run(in, out, err), 0);
    EXPECT_EQ(out.text(), want);
    EXPECT_EQ(err.text(), "");
  }
}

TEST(Transport, ReadFailureInsideAnOverlongLineAnswersItThenEndsWithStatusOne) {
  // After a ping comes a line of blanks 70000 bytes over the limit, with no line feed; the failure
  // comes after all of it has been read.
  const std::string input = "{\"id\":1,\"method\":\"ping\"}\n" + std::string(kMaxMessageBytes + 70000, ' ');
  TrickleReader in(input, 65536, "read stdin: input/output error");
  io::StringWriter out, err;
  EXPECT_EQ(run(in, out, err), 1);
  // The overlong line is still answered as too long before the run ends with status 1.
  EXPECT_EQ(out.text(), std::string(kPingAnswer1) + std::string(kTooLongAnswer));
  EXPECT_EQ(err.text(), "vesk-mcp: read error: read stdin: input/output error\n");
}

// Standard output whose reader has gone away.
class ClosedPipe final : public io::Writer {
 public:
  // Counts every attempt and fails each one with code 32.
  Status Write(std::string_view) override {
    ++attempts;
    return Fail("write stdout: broken pipe", 32);
  }
  int attempts = 0;
};

TEST(Transport, FailedWritesAreReportedPerResponseAndServingGoesOn) {
  // A ping with an id, a notification, an unknown method with an id, and `[]` as a parse error
  // give three answers to write.
  const std::string input =
      "{\"id\":1,\"method\":\"ping\"}\n{\"method\":\"ping\"}\n{\"id\":2,\"method\":\"nope\"}\n[]\n";
  io::StringReader in(input);
  ClosedPipe out;
  io::StringWriter err;
  EXPECT_EQ(run(in, out, err), 0);
  // One attempt per answer shows that a failed write is not retried, and that reading goes on past
  // it.
  EXPECT_EQ(out.attempts, 3) << "one write per response, none for the notification";
  const std::string line = "vesk-mcp: write response: write stdout: broken pipe\n";
  // Each failed write is reported on its own line, and the status stays 0.
  EXPECT_EQ(err.text(), line + line + line);
}

TEST(Transport, RequestDecodingKeepsRawIdAndParams) {
  struct DecodeCase {
    std::string_view name;
    std::string_view line;
    std::optional<std::string_view> id;
    std::string_view method;
    std::string_view params;
  };
  // The id and params are kept as their raw text with only the outer blanks cut; inner spacing
  // such as `{"a" : 1}` stays. Missing params give an empty text, while null params give the text
  // `null`. A null method gives an empty method, and the line `null` gives no id.
  const DecodeCase kCases[] = {
      {"everything", R"({"jsonrpc":"2.0","id": "7" ,"method":"m","params": {"a" : 1} })", "\"7\"", "m", "{\"a\" : 1}"},
      {"params null", R"({"id":1,"method":"m","params":null})", "1", "m", "null"},
      {"params missing", R"({"id":1,"method":"m"})", "1", "m", ""},
      {"method null", R"({"id":1,"method":null})", "1", "", ""},
      {"the line null", "null", std::nullopt, "", ""},
  };
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto request = decodeRequest(c.line);
    ASSERT_TRUE(request.has_value()) << request.error().message();
    // The expected view is turned into an optional string so that it compares with the decoded id,
    // with `nullopt` standing for no id.
    EXPECT_EQ(request->id, c.id ? std::optional<std::string>(*c.id) : std::nullopt);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->params, c.params);
  }
}

}  // namespace
}  // namespace tarvel::veskmcp
