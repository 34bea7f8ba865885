/*
 * Checks what keys.h promises, mostly end to end: each case gives a raw line and the exact text a
 * LineRenderer makes of it without colour, under -keys or -show/-hide options. The readers
 * (ReadTime, ReadLevel) are called directly on JSON text checked by json::Validate. ParseKeys
 * errors are compared word for word, because the message is what the user sees.
 */
#include "tarvel/replay/keys.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/log/time.h"
#include "tarvel/replay/line.h"

namespace tarvel::replay {
namespace {

struct Case {
  // want includes the line feed Render appends; an empty want means the line was dropped.
  std::string_view name, line, want;
};

// What each line shows, without colour, under options.
void expectRendered(std::span<const Case> cases, Options options) {
  options.NoColor = true;
  // One renderer serves every case, as in a replay. None of these options sets -where, -since or
  // -until, so no plain line depends on the record before it.
  LineRenderer renderer(options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // The Outcome is ignored: only the text is compared.
    renderer.Render(c.line, out);
    EXPECT_EQ(out, c.want);
  }
}

// Builds Options with only Keys set. A spec that fails to parse fails the test and falls back to
// empty RoleKeys (decoding as without -keys), so the rendering checks that follow still run.
Options keys(std::string_view spec) {
  auto parsed = ParseKeys(spec);
  EXPECT_TRUE(parsed) << spec;
  return {.Keys = parsed.value_or(RoleKeys{})};
}

// Lines as each logger writes them with its JSON output, and what -keys auto makes of them.
TEST(KeysAuto, ShowsTheLinesOfOtherLoggers) {
  // In the wanted text the attributes follow the message in key order, not input order. A numeric
  // time shows in UTC (1734343200 is 10:00:00), while logrus's +01:00 string shows the clock time
  // it wrote. Keys outside the auto lists (name, v, @i, caller) stay attributes.
  constexpr Case kCases[] = {
      {"pino", R"({"level":30,"time":1734343200123,"pid":4321,"hostname":"web-1","reqId":"req-7","msg":"request completed","responseTime":12})",
       "10:00:00.123 INF request completed hostname=web-1 pid=4321 reqId=req-7 responseTime=12\n"},
      {"bunyan", R"({"name":"shop","hostname":"web-1","pid":4321,"level":50,"err":{"message":"boom","name":"Error"},"msg":"payment failed","time":"2024-12-16T10:00:00.123Z","v":0})",
       "10:00:00.123 ERR payment failed err=map[message:boom name:Error] hostname=web-1 name=shop pid=4321 v=0\n"},
      {"zap", R"({"level":"info","ts":1734343200.1234567,"caller":"server/main.go:42","msg":"listening","addr":":8080"})",
       "10:00:00.123 INF listening addr=:8080 caller=server/main.go:42\n"},
      {"logrus", R"({"file":"main.go:17","func":"main.main","level":"warning","msg":"disk almost full","time":"2024-12-16T10:00:00+01:00","free_mb":512})",
       "10:00:00.000 WRN disk almost full file=main.go:17 free_mb=512 func=main.main\n"},
      {"structlog", R"({"event":"user logged in","level":"info","timestamp":"2024-12-16T10:00:00.000123Z","user":"alice"})",
       "10:00:00.000 INF user logged in user=alice\n"},
      {"log4j2 ECS", R"({"@timestamp":"2024-12-16T10:00:00.123Z","ecs.version":"1.2.0","log.level":"ERROR","message":"Connection refused","process.thread.name":"main","log.logger":"com.example.Db"})",
       "10:00:00.123 ERR Connection refused ecs.version=1.2.0 log.logger=com.example.Db process.thread.name=main\n"},
      {"Serilog compact, rendered", R"({"@t":"2024-12-16T10:00:00.1234567Z","@m":"Processed 42 items in 34 ms","@i":"a1b2c3d4","@l":"Warning","Count":42,"Elapsed":34})",
       "10:00:00.123 WRN Processed 42 items in 34 ms @i=a1b2c3d4 Count=42 Elapsed=34\n"},
      {"Serilog compact, template only", R"({"@t":"2024-12-16T10:00:00.5Z","@mt":"Started {App}","App":"shop"})",
       "10:00:00.500 INF Started {App} App=shop\n"},
      {"klog JSON", R"({"ts":1734343200123.4567,"caller":"kubelet/kubelet.go:2137","msg":"SyncLoop ADD","v":2,"pods":["kube-system/coredns-1"]})",
       "10:00:00.123 INF SyncLoop ADD caller=kubelet/kubelet.go:2137 pods=[kube-system/coredns-1] v=2\n"},
      {"nested log level", R"({"@timestamp":"2024-12-16T10:00:00Z","log":{"level":"debug","logger":"db"},"message":"m"})",
       "10:00:00.000 DBG m log=map[logger:db]\n"},
      {"plain text still passes", "at com.example.Db.open(Db.java:12)", "at com.example.Db.open(Db.java:12)\n"},
  };
  expectRendered(kCases, keys("auto"));
}

TEST(KeysAuto, OneKeyPerRoleInTheOrderOfPreference) {
  // An empty message still leaves its separator ("INF  ts=..."), and a line without a time has no
  // time column.
  constexpr Case kCases[] = {
      {"msg before message", R"({"message":"b","msg":"a"})", "INF a message=b\n"},
      {"time before ts", R"({"ts":1734343200,"time":"2024-12-16T11:00:00Z"})", "11:00:00.000 INF  ts=1.7343432e+09\n"},
      {"level before severity", R"({"severity":"error","level":"warn"})", "WRN  severity=error\n"},
      {"the last of repeated keys", R"({"level":"error","level":"debug","msg":"m"})", "DBG m\n"},
      {"a role's unreadable key stays and the next is taken",
       R"({"level":{"x":1},"severity":"ERROR","time":"yesterday","ts":"1734343200","msg":7,"message":"m"})",
       "10:00:00.000 ERR m level=map[x:1] msg=7 time=yesterday\n"},
      {"no readable key leaves the defaults", R"({"level":"loud","t":-1,"event":{"a":1}})",
       "INF  event=map[a:1] level=loud t=-1\n"},
  };
  expectRendered(kCases, keys("auto"));
}

TEST(ExplicitKeys, DottedKeysReachNestedMembersAndCutThemOut) {
  // Under time=meta.at: meta loses "at" and keeps host; log loses its only member, level, and is
  // not shown at all.
  constexpr Case kCases[] = {
      {"nested roles", R"({"meta":{"at":1734343200,"host":"h"},"log":{"level":"warn"},"body":{"text":"hi"},"n":1})",
       "10:00:00.000 WRN hi meta=map[host:h] n=1\n"},
      {"a member of that very name first", R"({"log.level":"error","log":{"level":"debug"},"body":{"text":"m"}})",
       "ERR m log=map[level:debug]\n"},
      {"deeper", R"({"body":{"text":{"x":1}},"log":{"level":{"deep":"x"}},"meta":{"at":{"s":1}}})",
       "INF  body=map[text:map[x:1]] log=map[level:map[deep:x]] meta=map[at:map[s:1]]\n"},
      {"the usual keys are plain attributes now", R"({"time":"2024-12-16T10:00:00Z","level":"error","msg":"m"})",
       "INF  level=error msg=m time=2024-12-16T10:00:00Z\n"},
  };
  expectRendered(kCases, keys("time=meta.at,level=log.level,msg=body.text"));
  // Only msg is named, so time and level keep their usual keys. CRIT reads as 12, which shows as
  // ERR, and the usual msg key becomes a plain attribute.
  constexpr Case kUnnamed[] = {
      {"unnamed roles keep their usual keys", R"({"time":"2024-12-16T10:00:00Z","level":"CRIT","event":"e","msg":"m"})",
       "10:00:00.000 ERR e msg=m\n"},
  };
  expectRendered(kUnnamed, keys("msg=event"));
  // The cut rewrites "a" without b: the key with an escaped quote and the escaped control
  // character survive, shown escaped.
  constexpr Case kCut[] = {
      {"what stays keeps its escapes", R"({"a":{"b":{"l":"warn"},"k\"q":"v\u001b","d":{"x":[1,2]}},"m":"hi"})",
       "WRN hi a=map[d:map[x:[1 2]] k\"q:v\\x1b]\n"},
      {"an object emptied at any depth goes", R"({"a":{"b":{"l":"error"},"c":1},"m":"x"})", "ERR x a=map[c:1]\n"},
      {"and the whole member when nothing stays", R"({"a":{"b":{"l":"error"}},"m":"x"})", "ERR x\n"},
  };
  expectRendered(kCut, keys("level=a.b.l,msg=m"));
}

// Roles are matched case-sensitively ("Time" is unknown), "auto" cannot be mixed with pairs, and a
// trailing comma makes an empty part.
TEST(ParseKeys, MalformedValuesSayWhatIsWrong) {
  struct Bad {
    std::string_view text, message;
  };
  constexpr Bad kCases[] = {
      {"", "want auto or time=KEY,level=KEY,msg=KEY (any of the three)"},
      {"ts", "\"ts\" is not ROLE=KEY; want auto or time=KEY,level=KEY,msg=KEY (any of the three)"},
      {"auto,msg=m", "\"auto\" is not ROLE=KEY; want auto or time=KEY,level=KEY,msg=KEY (any of the three)"},
      {"time=ts,", "\"\" is not ROLE=KEY; want auto or time=KEY,level=KEY,msg=KEY (any of the three)"},
      {"when=ts", "unknown role \"when\" (roles: time, level, msg)"},
      {"Time=ts", "unknown role \"Time\" (roles: time, level, msg)"},
      {"msg=", "no key for msg"},
      {"time=a,level=l,time=b", "time named twice"},
  };
  for (const Bad& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseKeys(c.text);
    // ASSERT ends the test, so error() is never reached on a result that holds a value.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Unit limits: 99999999999 is below 1e11, so it counts as seconds (year 5138). 100000000000 counts
// as milliseconds (1973), and so on for each step. A fraction beyond nine digits is truncated, and
// exponent forms are read by their value.
TEST(ReadTime, ReadsRfc3339AndUnixTimesOfEachUnit) {
  struct TimeCase {
    std::string_view json, want;  // want: RFC 3339 in UTC, empty when not a time
  };
  // Strings are read after JSON unescaping. A fraction needs digits on both sides of the point
  // ("1." and ".5" fail), and numbers too large for a time fail.
  constexpr TimeCase kCases[] = {
      {"1734343200", "2024-12-16T10:00:00Z"},
      {"1734343200.5", "2024-12-16T10:00:00.5Z"},
      {"1734343200123", "2024-12-16T10:00:00.123Z"},
      {"1734343200123.4567", "2024-12-16T10:00:00.1234567Z"},
      {"1734343200123456", "2024-12-16T10:00:00.123456Z"},
      {"1734343200123456789", "2024-12-16T10:00:00.123456789Z"},
      {"1734343200.1234567891", "2024-12-16T10:00:00.123456789Z"},
      {"\"1734343200123\"", "2024-12-16T10:00:00.123Z"},
      {"\"1734343200.25\"", "2024-12-16T10:00:00.25Z"},
      {"1.7343432e9", "2024-12-16T10:00:00Z"},
      {"1.7343432E12", "2024-12-16T10:00:00Z"},
      {"0", "1970-01-01T00:00:00Z"},
      {"99999999999", "5138-11-16T09:46:39Z"},
      {"100000000000", "1973-03-03T09:46:40Z"},
      {"99999999999999", "5138-11-16T09:46:39.999Z"},
      {"100000000000000", "1973-03-03T09:46:40Z"},
      {"100000000000000000", "1973-03-03T09:46:40Z"},
      {"\"2024-12-16T11:00:00+01:00\"", "2024-12-16T10:00:00Z"},
      {"\"2024\\u002d12-16T10:00:00Z\"", "2024-12-16T10:00:00Z"},
      {"-1734343200", ""},
      {"\"-5\"", ""},
      {"\"yesterday\"", ""},
      {"\"12abc\"", ""},
      {"\"1.\"", ""},
      {"\".5\"", ""},
      {"\"\"", ""},
      {"123456789012345678901234", ""},
      {"1e300", ""},
      {"true", ""},
      {"null", ""},
      {"{\"s\":1}", ""},
  };
  for (const TimeCase& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto value = json::Validate(c.json);
    // A fixture that is not valid JSON stops the test here instead of being read.
    ASSERT_TRUE(value);
    const auto time = ReadTime(*value);
    // Rfc3339Utc drops trailing zeros of the fraction (.5Z, .25Z).
    EXPECT_EQ(time ? log::Rfc3339Utc(*time) : "", c.want);
  }
}

TEST(ReadLevel, ReadsOtherLoggersNamesAndNodesNumbers) {
  struct LevelCase {
    std::string_view json;
    std::optional<int> want;
  };
  // Names ignore case and surrounding spaces. Node numbers fall to the step below (35 to 0, 100 to
  // 12), and numbers below 10 truncate toward zero (2.9 to 2). -1e300 clamps to INT_MIN. A numeral
  // inside a string is not a level.
  const LevelCase kCases[] = {
      {"\"TRACE\"", -4},      {"\"Verbose\"", -4},  {"\"debug\"", -4},     {"\" Information \"", 0},
      {"\"INFO\"", 0},        {"\"notice\"", 2},    {"\"WARNING\"", 4},    {"\"warn\"", 4},
      {"\"err\"", 8},         {"\"Error\"", 8},     {"\"SEVERE\"", 8},     {"\"CRITICAL\"", 12},
      {"\"crit\"", 12},       {"\"Fatal\"", 12},    {"\"panic\"", 12},     {"\"DPANIC\"", 12},
      {"\"alert\"", 12},      {"\"emerg\"", 12},    {"\"\\u0057ARN\"", 4},
      {"10", -4},             {"20", -4},           {"30", 0},             {"35", 0},
      {"40", 4},              {"50", 8},            {"60", 12},            {"100", 12},
      {"-4", -4},             {"4", 4},             {"8", 8},              {"2.9", 2},
      {"9.99", 9},            {"-1e300", INT_MIN},
      {"\"loud\"", {}},       {"\"\"", {}},         {"\"30\"", {}},        {"\"information-ish\"", {}},
      {"true", {}},           {"null", {}},         {"{\"x\":1}", {}},     {"[\"info\"]", {}},
  };
  for (const LevelCase& c : kCases) {
    SCOPED_TRACE(c.json);
    const auto value = json::Validate(c.json);
    ASSERT_TRUE(value);
    const auto level = ReadLevel(*value);
    // Compared as optional<int>, so a missing level must match an empty want.
    EXPECT_EQ(level ? std::optional<int>(static_cast<int>(*level)) : std::nullopt, c.want);
  }
}

TEST(AttrChoice, ShowAndHideChooseAttributesButNeverTheRecordsFields) {
  // source is an object: the renderer shows it as file:line, ahead of the other attributes. req.id
  // is one key of its own, next to the object req.
  constexpr std::string_view kLine =
      R"({"time":"2024-12-16T10:00:00Z","level":"warn","msg":"m","a":1,"b":"x","req":{"status":500},)"
      R"("req.id":"r1","source":{"file":"f.go","line":3}})";
  struct ChoiceCase {
    std::string_view name;
    std::vector<std::string> show, hide;
    std::string_view want;
  };
  // The record's time, level and message are not attributes: showing them shows no attribute, and
  // hiding them hides nothing.
  const ChoiceCase kCases[] = {
      {"nothing chosen", {}, {}, "10:00:00.000 WRN m source=f.go:3 a=1 b=x req=map[status:500] req.id=r1\n"},
      {"show one", {"b"}, {}, "10:00:00.000 WRN m b=x\n"},
      {"show several", {"req.id", "a", "source"}, {}, "10:00:00.000 WRN m source=f.go:3 a=1 req.id=r1\n"},
      {"show what the line lacks", {"zzz"}, {}, "10:00:00.000 WRN m\n"},
      {"show the record's own keys", {"msg", "level", "time"}, {}, "10:00:00.000 WRN m\n"},
      {"hide one", {}, {"a"}, "10:00:00.000 WRN m source=f.go:3 b=x req=map[status:500] req.id=r1\n"},
      {"hide source", {}, {"source"}, "10:00:00.000 WRN m a=1 b=x req=map[status:500] req.id=r1\n"},
      {"hide the record's own keys", {}, {"msg", "level", "time"},
       "10:00:00.000 WRN m source=f.go:3 a=1 b=x req=map[status:500] req.id=r1\n"},
      {"a dotted key is a whole key", {}, {"req.status", "req.id"}, "10:00:00.000 WRN m source=f.go:3 a=1 b=x req=map[status:500]\n"},
      {"hide wins over show", {"a", "b"}, {"a"}, "10:00:00.000 WRN m b=x\n"},
  };
  for (const ChoiceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Case rendered[] = {{c.name, kLine, c.want}};
    expectRendered(rendered, {.Attrs = {.Show = c.show, .Hide = c.hide}});
  }
}

TEST(AttrChoice, WorksWithKeysOnTheRolesTheyChose) {
  // With auto keys, msg wins over event, so event stays an attribute and -show lets it through.
  // severity became the level, so naming it shows nothing, and k is not named, so it is dropped.
  constexpr Case kCases[] = {
      {"role keys are not attributes to hide", R"({"ts":1734343200,"severity":"error","event":"e","msg":"x","k":1})",
       "10:00:00.000 ERR x event=e\n"},
  };
  expectRendered(kCases, {.Keys = AutoKeys(), .Attrs = {.Show = {"event", "severity"}}});
}

TEST(AttrChoice, AHiddenNumberBeyondADoubleStillFailsTheLine) {
  // The hidden attribute still has to decode. 1e400 exceeds a double, so the whole line fails as a
  // record and is passed on verbatim as plain text.
  constexpr Case kCases[] = {{"huge", R"({"msg":"m","a":1e400})", "{\"msg\":\"m\",\"a\":1e400}\n"}};
  expectRendered(kCases, {.Attrs = {.Hide = {"a"}}});
}

}  // namespace
}  // namespace tarvel::replay
