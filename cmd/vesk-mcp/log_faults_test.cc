// The audit tools against logs they must not build on or wait for: an entry too large
// for a log line, files that are not audit logs, tails a crash tore, paths that are not
// regular files, and a log that another writer is appending to while it is read.
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/vesk-mcp/test_support.h"
#include "cmd/vesk-mcp/tools.h"
#include "tarvel/audit/file.h"
#include "tarvel/audit/verify.h"
#include "tarvel/json/writer.h"
#include "tarvel/log/handler.h"

namespace tarvel::veskmcp {
namespace {

using testing::Envelope;
using testing::openEnvelope;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// {"path":PATH, ...more}
std::string pathArgs(const std::string& path, std::string_view more = "") {
  std::string text = "{\"path\":";
  json::AppendString(text, path);
  return text + std::string(more) + "}";
}

Envelope callTool(std::string_view tool, const std::string& arguments) {
  Reply reply = handleToolsCall("{\"name\":\"" + std::string(tool) + "\",\"arguments\":" + arguments + "}");
  EXPECT_TRUE(reply.has_value()) << reply.error().message;
  return reply ? openEnvelope(*reply) : Envelope{};
}

Envelope appendTo(const std::string& path, std::string_view message) {
  std::string more = ",\"message\":";
  json::AppendString(more, message);
  return callTool("append_audit_entry", pathArgs(path, more));
}

// Every '<' is written as \u003c, so 1 MB of them is a 6 MB line: more than the verifier
// reads. Written, it would make the whole log unreadable from then on.
TEST(LogFaults, EntryTooLargeForALogLineIsRefusedAndNothingIsWritten) {
  TempDir dir;
  const std::string log = dir.path("audit.log");
  ASSERT_FALSE(appendTo(log, "first").isError);
  const std::string before = readFile(log);
  Envelope got = appendTo(log, std::string(1 << 20, '<'));
  EXPECT_TRUE(got.isError);
  EXPECT_TRUE(got.text.starts_with("could not append to " + log + ": entry too large: its line would take ")) << got.text;
  EXPECT_TRUE(got.text.ends_with(" bytes, over the limit of 4194303 bytes per log line")) << got.text;
  EXPECT_EQ(readFile(log), before);
  ASSERT_FALSE(appendTo(log, "second").isError);
  Envelope verified = callTool("verify_audit_log", pathArgs(log));
  EXPECT_EQ(verified.text, "OK: " + log + " is intact, 2 entries (chain only; log is unsigned).");
}

TEST(LogFaults, AppendRefusesFilesThatAreNotAuditLogsAndPointsLongTornTailsAtRecover) {
  TempDir dir;
  const std::string entry = R"({"seq":0,"time":"","prev":")" + std::string(64, '0') + R"(","data":null,"hash":")";
  const std::string log = dir.path("not-audit.log");
  ASSERT_FALSE(appendTo(log, "first").isError);
  // More than an append takes for what a crash left: that needs a person and vesk recover.
  const std::string longTorn = readFile(log) + std::string(9 << 20, '\0');
  struct Case {
    std::string_view name;
    std::string content, reason;
    bool torn = false;
  };
  const Case cases[] = {
      {"an application's JSON log", "{\"time\":\"2026-01-01T00:00:00Z\",\"msg\":\"hi\"}\n", "no \"seq\""},
      {"an empty object", "{}\n", "no \"seq\""},
      {"an entry without a hash", entry.substr(0, entry.size() - 9) + "}\n", "no \"hash\""},
      {"a hash of the wrong length", entry + "abcd\"}\n", "bad \"hash\": hash is not 32 bytes"},
      {"a torn tail too long to be one append's", longTorn, "torn: no audit entry in its last 8388608 bytes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(log, c.content);
    Envelope got = appendTo(log, "m");
    EXPECT_TRUE(got.isError);
    std::string want = "could not append to " + log + ": its last line is not an audit entry (" + c.reason + ")";
    if (c.torn) want += "; to cut off what a crash left, run vesk recover " + log;
    EXPECT_EQ(got.text, want);
    EXPECT_EQ(readFile(log), c.content);
  }
  // Line ends alone are no content: such a file is an empty log.
  const std::string blank = dir.path("blank.log");
  writeFile(blank, "\r\n\n");
  EXPECT_FALSE(appendTo(blank, "m").isError);
}

// What a crashed append left is moved aside by the next one, which says where it went.
TEST(LogFaults, AppendMovesWhatACrashLeftAsideAndSaysWhere) {
  TempDir dir;
  const std::string log = dir.path("audit.log");
  ASSERT_FALSE(appendTo(log, "first").isError);
  const std::string kept = readFile(log);
  const std::string torn = kept.substr(0, 40) + std::string(100, '\0');
  writeFile(log, kept + torn);
  Envelope got = appendTo(log, "second");
  EXPECT_FALSE(got.isError) << got.text;
  const std::string prefix = "Appended a INFO entry to " + log + " (unsigned); moved 140 torn bytes to ";
  ASSERT_TRUE(got.text.starts_with(prefix + log + ".torn-")) << got.text;
  ASSERT_TRUE(got.text.ends_with(".")) << got.text;
  const std::string tornPath = got.text.substr(prefix.size(), got.text.size() - prefix.size() - 1);
  EXPECT_EQ(readFile(tornPath), torn);
  EXPECT_TRUE(readFile(log).starts_with(kept));
  Envelope verified = callTool("verify_audit_log", pathArgs(log));
  EXPECT_EQ(verified.text, "OK: " + log + " is intact, 2 entries (chain only; log is unsigned).");
}

// A FIFO with no writer would block an open, /dev/zero would be read without end.
TEST(LogFaults, ToolsRefuseWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const std::string refused = "open " + path + ": not a regular file";
    EXPECT_EQ(callTool("verify_audit_log", pathArgs(path)).text, "could not read " + path + ": " + refused);
    EXPECT_EQ(callTool("read_audit_log", pathArgs(path)).text, "could not read " + path + ": " + refused);
    EXPECT_EQ(appendTo(path, "m").text, "could not open " + path + ": " + refused);
  }
}

// Another process appends 100 KB entries while the agent reads: no read may take the line
// being written for a broken one, and every entry handed out has been verified.
TEST(LogFaults, ReadsRacingAnAppenderNeverReportTampering) {
  TempDir dir;
  const std::string log = dir.path("busy.log");
  std::atomic<bool> done{false};
  ASSERT_FALSE(appendTo(log, "first").isError);
  std::thread writer([&] {
    auto opened = audit::OpenFile(log);
    if (!opened) return;
    log::Logger logger(opened->handler);
    const std::string big(100 * 1024, 'x');
    // Bounded, so that the reads stay short however fast the writer is.
    for (int i = 0; i < 40 && !done; ++i) (void)logger.Info(big);
    (void)opened->file->Close();
  });
  for (int i = 0; i < 25; ++i) {
    Envelope read = callTool("read_audit_log", pathArgs(log, ",\"limit\":1"));
    EXPECT_FALSE(read.isError) << read.text;
    Envelope verified = callTool("verify_audit_log", pathArgs(log));
    EXPECT_FALSE(verified.isError) << verified.text;
  }
  done = true;
  writer.join();
}

}  // namespace
}  // namespace tarvel::veskmcp
