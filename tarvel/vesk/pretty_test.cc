/*
 * Drives PrettyHandler through an in-memory writer and compares whole output lines: layout with
 * and without colour, the time column, level bands, empty messages, call sites, write errors,
 * level gating, derived handlers, concurrent writers and oversized lines. The central test crosses
 * every place where record or handler text reaches the line with every character a terminal would
 * obey. It checks each result against an expected line assembled from hand-written escapes. Most
 * cases build a fresh writer and handler, so the expected string is the entire output.
 */
#include "tarvel/vesk/pretty.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::vesk {
namespace {

using log::LogLevel;
using log::LogRecord;

// 2024-01-01 14:03:07.250 in a zone two hours east of UTC (12:03:07.250Z).
const log::Time kClockTime = log::Time::FromUnix(1704117787 - 2 * 3600, 250'000'000, 2 * 3600);

// Time stays zero and source empty unless a test sets them, so by default the line has no time
// column and no call site.
LogRecord makeRecord(LogLevel level, std::string message, std::vector<log::LogAttr> attrs = {}) {
  LogRecord record;
  record.level = level;
  record.message = std::move(message);
  record.attrs = std::move(attrs);
  return record;
}

// Returns all the writer holds, not only the newest line. Callers use a fresh writer per case, or
// expect the accumulated text.
std::string handled(PrettyHandler& handler, const LogRecord& record, io::StringWriter& out) {
  EXPECT_TRUE(handler.Handle(record));
  return out.text();
}

TEST(PrettyHandler, PlainLineLayout) {
  io::StringWriter out;
  PrettyHandler handler(out, {.NoColor = true, .AddSource = true});
  LogRecord record = makeRecord(LogLevel::Warn, "disk almost full", {log::Int("free", 512), log::Str("path", "/var")});
  record.time = kClockTime;
  record.source = log::CallSite{"check", "/src/app/store/disk.go", 88};
  // clockMillis adds the offset before taking the second of the day, so the column shows the
  // zone's local 14:03, not the UTC hour. The source path is shown shortened to store/disk.go.
  EXPECT_EQ(handled(handler, record, out), "14:03:07.250 WRN disk almost full (store/disk.go:88) free=512 path=/var\n");
}

TEST(PrettyHandler, ColouredLineLayout) {
  io::StringWriter out;
  PrettyHandler handler(out, {.AddSource = true});
  LogRecord record = makeRecord(LogLevel::Warn, "disk almost full", {log::Int("free", 512)});
  record.time = kClockTime;
  record.source = log::CallSite{"check", "/src/app/store/disk.go", 88};
  // Each coloured piece is closed by a reset: the time and call site are dim, the label takes the
  // level colour, and the message is bold. The key has its own colour, while '=' and the value
  // stay plain.
  EXPECT_EQ(handled(handler, record, out),
            "\x1b[2m14:03:07.250\x1b[0m \x1b[33mWRN\x1b[0m \x1b[1mdisk almost full\x1b[0m"
            " \x1b[2m(store/disk.go:88)\x1b[0m \x1b[34mfree\x1b[0m=512\n");
}

TEST(PrettyHandler, TimeColumn) {
  struct Case {
    std::string_view name;
    log::Time time;
    std::string_view layout, want;
  };
  // Worked numbers: 1704067200 is midnight UTC, and an offset of -19800 seconds gives
  // floorMod(-19800) = 66600, which is 18:30:00. Five million nanoseconds give .005. -1 floors to
  // 86399, which is 23:59:59. 999'900'000 ns divides down to 999 ms rather than rounding up. The
  // custom layout goes through AppendLayout instead of clockMillis.
  const Case cases[] = {
      {"zero time has no column", log::Time(), "", "INF m\n"},
      {"milliseconds are truncated", log::Time::FromUnix(1704110400, 999'900'000), "", "12:00:00.999 INF m\n"},
      {"clock time in a negative offset, across midnight", log::Time::FromUnix(1704067200, 5'000'000, -(5 * 3600 + 30 * 60)),
       "", "18:30:00.005 INF m\n"},
      {"before 1970", log::Time::FromUnix(-1, 0, 0), "", "23:59:59.000 INF m\n"},
      {"custom layout in the time's own offset", kClockTime, "%Y-%m-%d %H:%M %z", "2024-01-01 14:03 +0200 INF m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringWriter out;
    // An empty layout becomes kDefaultTimeFormat in the constructor, which appendTime recognises
    // and writes with the direct clock formatter.
    PrettyHandler handler(out, {.TimeFormat = std::string(c.layout), .NoColor = true});
    LogRecord record = makeRecord(LogLevel::Info, "m");
    record.time = c.time;
    EXPECT_EQ(handled(handler, record, out), c.want);
  }
}

TEST(PrettyHandler, LevelBands) {
  struct Case {
    int level;
    std::string_view label, color;
  };
  // Each band is tested at both of its ends (-1/0, 3/4, 7/8) to pin the thresholds shared by
  // levelLabel and levelColor.
  constexpr Case kCases[] = {
      {-8, "DBG", "\x1b[36m"}, {-1, "DBG", "\x1b[36m"}, {0, "INF", "\x1b[32m"},  {3, "INF", "\x1b[32m"},
      {4, "WRN", "\x1b[33m"},  {7, "WRN", "\x1b[33m"},  {8, "ERR", "\x1b[31m"},  {100, "ERR", "\x1b[31m"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    io::StringWriter out;
    PrettyHandler handler(out, {});
    // No time is set, so the coloured line begins with the label.
    const std::string want = std::string(c.color) + std::string(c.label) + "\x1b[0m \x1b[1mm\x1b[0m\n";
    EXPECT_EQ(handled(handler, makeRecord(static_cast<LogLevel>(c.level), "m"), out), want);
  }
}

TEST(PrettyHandler, EmptyMessage) {
  struct Case {
    std::string_view name;
    bool noColor;
    std::vector<log::LogAttr> attrs;
    std::string_view want;
  };
  // An empty message is still written, so the blank after the label remains. The first attribute
  // adds its own leading blank, giving two. In colour, the empty bold/reset pair is kept.
  const Case cases[] = {
      {"colour keeps the bold pair", false, {log::Int("k", 1)}, "\x1b[32mINF\x1b[0m \x1b[1m\x1b[0m \x1b[34mk\x1b[0m=1\n"},
      {"two spaces before the first attribute", true, {log::Int("k", 1)}, "INF  k=1\n"},
      {"nothing after the label", true, {}, "INF \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringWriter out;
    PrettyHandler handler(out, {.NoColor = c.noColor});
    EXPECT_EQ(handled(handler, makeRecord(LogLevel::Info, "", c.attrs), out), c.want);
  }
}

TEST(PrettyHandler, WithoutColourNoEscapeByteIsWritten) {
  io::StringWriter out;
  PrettyHandler handler(out, {.NoColor = true});
  const LogRecord record = makeRecord(LogLevel::Error, "\x1b[31mred\nnext", {log::Str("k\x1b", "v\x1b")});
  // The escape character is escaped in the message, key and value. The line feed becomes a line
  // feed plus four spaces. The value holding a control is quoted.
  EXPECT_EQ(handled(handler, record, out), "ERR \\x1b[31mred\n    next k\\x1b=\"v\\x1b\"\n");
}

// A character a terminal obeys, as it arrives and as a reader sees it in bare text and
// inside a quoted value; the escapes are written out here, not computed by the code
// under test.
struct Hostile {
  // raw is what goes into the record. bare is how it shows in a message, key, call site, group or
  // nested text. quoted is how it shows inside a quoted string value. Only the line feed has
  // different bare and quoted forms.
  std::string raw, bare, quoted;
};

std::vector<Hostile> hostileCharacters() {
  std::vector<Hostile> all;
  // Tab is left out of the set. The line feed is added last, on its own, because its bare form
  // differs from its quoted one.
  for (int c = 0; c < 0x20; ++c) {
    if (c == '\t' || c == '\n') continue;
    // Five controls have letter escapes; every other control is shown as two-digit hex.
    const std::map<int, std::string> letters = {{7, "\\a"}, {8, "\\b"}, {11, "\\v"}, {12, "\\f"}, {13, "\\r"}};
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    const std::string shown = letters.contains(c) ? letters.at(c) : hex;
    all.push_back({std::string(1, static_cast<char>(c)), shown, shown});
  }
  all.push_back({"\x7f", "\\x7f", "\\x7f"});
  all.push_back({"\xc2\x9b", "\\u009b", "\\u009b"});
  const std::pair<std::string, std::string> bidi[] = {
      {"\xe2\x80\xaa", "\\u202a"}, {"\xe2\x80\xab", "\\u202b"}, {"\xe2\x80\xac", "\\u202c"},
      {"\xe2\x80\xad", "\\u202d"}, {"\xe2\x80\xae", "\\u202e"}, {"\xe2\x81\xa6", "\\u2066"},
      {"\xe2\x81\xa7", "\\u2067"}, {"\xe2\x81\xa8", "\\u2068"}, {"\xe2\x81\xa9", "\\u2069"}};
  for (const auto& [raw, shown] : bidi) all.push_back({raw, shown, shown});
  // A bare line feed continues on an indented line, so only a record starts at the first column.
  // Inside a quoted value it becomes a backslash escape.
  all.push_back({"\n", "\n    ", "\\n"});
  return all;
}

// Where log content reaches the line. build puts text into the record (or the handler);
// the expected pieces of the line are given the shown forms of that text.
struct Position {
  std::string_view name;
  // build returns the handler to call Handle on, so positions that need a derived handler, such as
  // groups, can supply it. want returns the four expected pieces: message, site, key and value.
  std::function<std::shared_ptr<log::LogHandler>(PrettyHandler& base, const std::string& text, LogRecord& record)> build;
  std::function<std::array<std::string, 4>(const std::string& bare, const std::string& quoted)> want;  // msg, site, key, value
};

std::shared_ptr<log::LogHandler> withAttr(PrettyHandler& base, LogRecord& record, log::LogAttr attr) {
  record.attrs.push_back(std::move(attr));
  // An empty WithAttrs still yields a separate handler, giving every position the same shape of
  // result.
  return base.WithAttrs({});
}

std::vector<Position> hostilePositions() {
  using log::LogValue;
  using Pieces = std::array<std::string, 4>;
  const auto object = [](std::string key, json::Value value) {
    json::Value::Object members;
    members[std::move(key)] = std::move(value);
    return LogValue::Any(json::Value(std::move(members)));
  };
  return {
      {"message", [](PrettyHandler& h, const std::string& t, LogRecord& r) { r.message = t; return h.WithAttrs({}); },
       [](const std::string& b, const std::string&) { return Pieces{b, "", "", ""}; }},
      {"call site", [](PrettyHandler& h, const std::string& t, LogRecord& r) {
         static std::string file;  // a call site holds a view of a static path
         // With a two-level prefix, the shortened path keeps dir/ and the file, so the character
         // under test lands in the shown part.
         file = "/src/dir/" + t + ".go";
         r.source = log::CallSite{"f", file, 7};
         return h.WithAttrs({});
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "dir/" + b + ".go:7", "", ""}; }},
      {"key", [](PrettyHandler& h, const std::string& t, LogRecord& r) { return withAttr(h, r, log::Int(t, 1)); },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", b, "1"}; }},
      {"value", [](PrettyHandler& h, const std::string& t, LogRecord& r) { return withAttr(h, r, log::Str("k", t)); },
       [](const std::string&, const std::string& q) { return Pieces{"m", "", "k", q}; }},
      {"string in a map", [=](PrettyHandler& h, const std::string& t, LogRecord& r) {
         // A string nested in a map or list is expected in bare form. Only a top-level string
         // value, as in the position above, is quoted.
         return withAttr(h, r, {"v", object("s", t)});
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", "v", "map[s:" + b + "]"}; }},
      {"string in a list", [](PrettyHandler& h, const std::string& t, LogRecord& r) {
         return withAttr(h, r, {"v", LogValue::Any(json::Value::Array{t, "z"})});
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", "v", "[" + b + " z]"}; }},
      {"key of a nested map", [=](PrettyHandler& h, const std::string& t, LogRecord& r) {
         return withAttr(h, r, {"v", object(t, json::Value::Array{1})});
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", "v", "map[" + b + ":[1]]"}; }},
      // How vesk hands over a decoded nested value: its text, as a JSON string.
      {"decoded nested text", [](PrettyHandler& h, const std::string& t, LogRecord& r) {
         // Passed through LogValue::Any instead of Str, this string is expected bare inside its
         // brackets, not quoted.
         return withAttr(h, r, {"v", LogValue::Any("map[s:[" + t + "]]")});
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", "v", "map[s:[" + b + "]]"}; }},
      {"group prefix", [](PrettyHandler& h, const std::string& t, LogRecord& r) {
         r.attrs.push_back(log::Int("n", 1));
         // The hostile name is the second group, so the prefix joins g, the name and the key with
         // dots.
         return h.WithGroup("g")->WithGroup(t);
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", "g." + b + ".n", "1"}; }},
      {"group attribute", [](PrettyHandler& h, const std::string& t, LogRecord& r) {
         return withAttr(h, r, log::GroupAttr(t, {log::Int("n", 1)}));
       },
       [](const std::string& b, const std::string&) { return Pieces{"m", "", b + ".n", "1"}; }},
  };
}

// Writes the colour sequences out by hand rather than calling the handler's helpers, so a
// rendering change shows up as a mismatch. An empty site or key leaves that part out.
std::string expectedLine(bool color, const std::array<std::string, 4>& pieces) {
  const auto& [message, site, key, value] = pieces;
  std::string line = color ? "\x1b[32mINF\x1b[0m \x1b[1m" + message + "\x1b[0m" : "INF " + message;
  if (!site.empty()) line += color ? " \x1b[2m(" + site + ")\x1b[0m" : " (" + site + ")";
  if (!key.empty()) line += color ? " \x1b[34m" + key + "\x1b[0m=" + value : " " + key + "=" + value;
  return line + "\n";
}

TEST(PrettyHandler, LogContentCannotDriveTheTerminal) {
  // Every combination of colour, position and character gets its own writer and handler.
  for (const bool color : {false, true}) {
    for (const Position& position : hostilePositions()) {
      for (const Hostile& c : hostileCharacters()) {
        SCOPED_TRACE(std::string(position.name) + (color ? ", colour, " : ", no colour, ") + c.bare);
        io::StringWriter out;
        PrettyHandler base(out, {.NoColor = !color, .AddSource = true});
        LogRecord record = makeRecord(LogLevel::Info, "m");
        // The letters on both sides show the character is escaped in place, neither dropped nor
        // trimmed.
        const auto handler = position.build(base, "a" + c.raw + "b", record);
        ASSERT_TRUE(handler->Handle(record));
        EXPECT_EQ(out.text(), expectedLine(color, position.want("a" + c.bare + "b", "\"a" + c.quoted + "b\"")));
      }
    }
  }
}

TEST(PrettyHandler, CallSiteOnlyWhenAskedForAndKnown) {
  struct Case {
    std::string_view name;
    bool addSource;
    std::optional<log::CallSite> site;
    std::string_view want;
  };
  const Case cases[] = {
      {"shown", true, log::CallSite{"f", "server/main.go", 12}, "INF m (main.go:12)\n"},
      {"not asked for", false, log::CallSite{"f", "server/main.go", 12}, "INF m\n"},
      {"no call site", true, std::nullopt, "INF m\n"},
      {"empty path", true, log::CallSite{"f", "", 12}, "INF m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringWriter out;
    PrettyHandler handler(out, {.NoColor = true, .AddSource = c.addSource});
    LogRecord record = makeRecord(LogLevel::Info, "m");
    record.source = c.site;
    EXPECT_EQ(handled(handler, record, out), c.want);
  }
}

class FailingWriter final : public io::Writer {
 public:
  // The error carries a message and a number, and the test expects Handle to return both
  // unchanged.
  Status Write(std::string_view) override { return Fail("write /dev/full: no space left on device", 28); }
};

TEST(PrettyHandler, ReturnsTheWriteError) {
  FailingWriter failing;
  PrettyHandler handler(failing, {});
  for (int i = 0; i < 3; ++i) {  // the pooled buffer must survive a failed write
    const Status status = handler.Handle(makeRecord(LogLevel::Info, "m"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "write /dev/full: no space left on device");
    EXPECT_EQ(status.error().sysErrno(), 28);
  }
}

TEST(PrettyHandler, HandleWritesEveryLevelAndEnabledFollowsTheSource) {
  io::StringWriter out;
  PrettyHandler byDefault(out, {.NoColor = true});
  EXPECT_FALSE(byDefault.Enabled(LogLevel::Debug));
  EXPECT_TRUE(byDefault.Enabled(LogLevel::Info));
  // Enabled says no to Debug under the default INFO source, yet Handle still writes the Debug
  // line.
  EXPECT_EQ(handled(byDefault, makeRecord(LogLevel::Debug, "still written"), out), "DBG still written\n");

  auto minimum = std::make_shared<log::LevelVar>(LogLevel::Warn);
  PrettyHandler handler(out, {.Level = minimum});
  // 3 is in the INF band, below the Warn minimum.
  EXPECT_FALSE(handler.Enabled(static_cast<LogLevel>(3)));
  EXPECT_TRUE(handler.Enabled(LogLevel::Warn));
  // Enabled reads the level source on every call, so Set on the shared LevelVar takes effect
  // without rebuilding the handler.
  minimum->Set(LogLevel::Debug);
  EXPECT_TRUE(handler.Enabled(LogLevel::Debug));
  EXPECT_FALSE(handler.Enabled(static_cast<LogLevel>(-5)));
}

TEST(PrettyHandler, DerivedHandlersBindAttributesAndGroups) {
  io::StringWriter out;
  auto base = std::make_shared<PrettyHandler>(out, PrettyHandlerOptions{.NoColor = true});
  const std::vector<log::LogAttr> bound = {log::Str("svc", "api")};
  auto withAttrs = base->WithAttrs(bound);
  // An empty group name changes nothing, and each other name is joined with a dot, giving
  // req.http. The prefix applies to bound attributes and record attributes alike.
  auto grouped = withAttrs->WithGroup("req")->WithGroup("")->WithGroup("http");
  const LogRecord record = makeRecord(LogLevel::Info, "m", {log::Int("status", 200)});

  // WithAttrs and WithGroup copy the handler, so base and withAttrs keep their own output. The
  // three lines appear in call order.
  ASSERT_TRUE(base->Handle(record));
  ASSERT_TRUE(withAttrs->Handle(record));
  ASSERT_TRUE(grouped->Handle(record));
  EXPECT_EQ(out.text(),
            "INF m status=200\n"
            "INF m svc=api status=200\n"
            "INF m req.http.svc=api req.http.status=200\n");
}

// Counts writes that overlap, which only happens when the handler writes outside its lock.
class OverlapWriter final : public io::Writer {
 public:
  Status Write(std::string_view bytes) override {
    // exchange returns the previous flag, so a write that starts before another has cleared it
    // counts as an overlap.
    if (busy_.exchange(true)) overlaps_.fetch_add(1);
    text_ += bytes;
    // Yielding while busy widens the window in which an unguarded second write would be caught.
    std::this_thread::yield();
    busy_.store(false);
    return {};
  }
  int overlaps() const { return overlaps_.load(); }
  const std::string& text() const { return text_; }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<int> overlaps_{0};
  std::string text_;
};

TEST(PrettyHandler, ConcurrentHandlersSharingAMutexWriteWholeLines) {
  OverlapWriter out;
  auto mu = std::make_shared<std::mutex>();
  // Two independent handlers share one mutex, and a third, derived from first, copies that mutex.
  // All three write to the same writer.
  auto first = std::make_shared<PrettyHandler>(out, PrettyHandlerOptions{.NoColor = true}, mu);
  auto second = std::make_shared<PrettyHandler>(out, PrettyHandlerOptions{.NoColor = true}, mu);
  const std::vector<log::LogAttr> bound = {log::Str("from", "derived")};
  std::shared_ptr<log::LogHandler> handlers[] = {first, second, first->WithAttrs(bound)};
  constexpr int kThreads = 6, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Pad length differs per thread (1, 101, ... 501 x's), so a line mixed from two writes
        // would fail the exact comparison below.
        const LogRecord record = makeRecord(LogLevel::Info, "m", {log::Int("t", t), log::Str("pad", std::string(100 * t + 1, 'x'))});
        EXPECT_TRUE(handlers[t % 3]->Handle(record));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(out.overlaps(), 0);
  std::istringstream lines(out.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto t = line.find(" t=");
    ASSERT_NE(t, std::string::npos) << line;
    // Thread numbers run 0 to 5, one digit each, so the character after " t=" identifies the
    // thread.
    const int thread = line[t + 3] - '0';
    // Threads 2 and 5 use handlers[2], the derived handler, whose bound attribute comes before the
    // record's.
    const std::string prefix = thread % 3 == 2 ? "INF m from=derived t=" : "INF m t=";
    EXPECT_EQ(line, prefix + std::to_string(thread) + " pad=" + std::string(100 * thread + 1, 'x'));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(PrettyHandler, OversizedLineIsRenderedWhole) {
  io::StringWriter out;
  PrettyHandler handler(out, {.NoColor = true});
  // 100 KiB exceeds the pool's 64 KiB capacity limit, so this buffer is not pooled again. The
  // second line must still come out alone.
  const std::string big(100 * 1024, 'x');
  ASSERT_TRUE(handler.Handle(makeRecord(LogLevel::Info, big)));
  ASSERT_TRUE(handler.Handle(makeRecord(LogLevel::Info, "small")));
  EXPECT_EQ(out.text(), "INF " + big + "\nINF small\n");
}

TEST(PrettyHandler, RenderAppendsTheLineAsHandleWritesIt) {
  io::StringWriter out;
  PrettyHandler handler(out, {.NoColor = true});
  const LogRecord record = makeRecord(LogLevel::Warn, "m", {log::BoolAttr("ok", false)});
  // Render appends rather than replacing, so the prefix survives, and the rest must equal what
  // Handle writes.
  std::string rendered = "before\n";
  handler.Render(rendered, record);
  EXPECT_EQ(rendered, "before\n" + handled(handler, record, out));
}

}  // namespace
}  // namespace tarvel::vesk
