// The field and time filters through the whole program: -where, -since, -until, and what
// becomes of plain-text lines under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/vesk/test_support.h"

namespace tarvel::veskcmd {
namespace {

// Records far in the past and far in the future, so that durations back from any clock
// of this century fall between them; one without a time; stack-trace lines after each.
constexpr std::string_view kLog =
    "started\n"
    "{\"time\":\"2020-01-02T03:04:05Z\",\"level\":\"INFO\",\"msg\":\"old ok\",\"req\":{\"status\":200}}\n"
    "  trace of old ok\n"
    "{\"time\":\"2020-01-02T03:04:06Z\",\"level\":\"ERROR\",\"msg\":\"old timeout\",\"req\":{\"status\":504}}\n"
    "  trace of old timeout\n"
    "{\"level\":\"WARN\",\"msg\":\"no time\",\"log.level\":\"warn\"}\n"
    "  trace of no time\n"
    "{\"time\":\"2999-01-01T00:00:00+02:00\",\"level\":\"ERROR\",\"msg\":\"future\",\"req\":{\"status\":500}}\n"
    "  trace of future\n";

// What each record and line shows with -no-color -time=%Y.
constexpr std::string_view kStarted = "started\n";
constexpr std::string_view kOldOk = "2020 INF old ok req=map[status:200]\n  trace of old ok\n";
constexpr std::string_view kOldTimeout = "2020 ERR old timeout req=map[status:504]\n  trace of old timeout\n";
constexpr std::string_view kNoTime = "WRN no time log.level=warn\n  trace of no time\n";
constexpr std::string_view kFuture = "2999 ERR future req=map[status:500]\n  trace of future\n";

// Puts -no-color and -time=%Y ahead of the case's flags, so that the output can be compared byte
// for byte with the pieces above, and feeds kLog as standard input.
RunResult filtered(std::vector<std::string> args) {
  args.insert(args.begin(), {"-no-color", "-time=%Y"});
  return runVesk(args, kLog);
}

struct Case {
  std::vector<std::string> args;
  std::vector<std::string_view> want;  // the pieces above, in order
};

// Each case must exit 0, print exactly its pieces joined in order, and write nothing to standard
// error; the trace names the case's flags when an expectation fails.
void expectShown(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string want;
    for (std::string_view piece : c.want) want += piece;
    const RunResult r = filtered(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

// The line "started" comes before any record, so no field filter drops it. "!req" keeps records
// without a req key, and "nowhere", a key that no record has, keeps none. "log.level=warn" matches
// the record whose key is the dotted name itself. In the last case the old ok record passes -where
// but is dropped by -level warn.
TEST(WhereFlag, KeepsRecordsWhereEveryExpressionHolds) {
  const Case cases[] = {
      {{"-where", "req.status>=500"}, {kStarted, kOldTimeout, kFuture}},
      {{"-where=req.status>=500", "-where", "msg~timeout"}, {kStarted, kOldTimeout}},
      {{"-where", "msg=future"}, {kStarted, kFuture}},
      {{"-where", "!req"}, {kStarted, kNoTime}},
      {{"-where", "log.level=warn"}, {kStarted, kNoTime}},
      {{"-where", "level!=ERROR"}, {kStarted, kOldOk, kNoTime}},
      {{"-where", "nowhere"}, {kStarted}},
      {{"-where", "req.status<300", "-level", "warn"}, {kStarted}},
  };
  expectShown(cases);
}

// The future record's time is 2998-12-31T22:00:00Z in UTC. A -since bound equal to a record's time
// keeps that record, and an -until bound equal to it drops it, as the first two cases show. Any
// time bound drops the record that has no time. The durations count back from the real clock, and
// 99999d is more than 270 years back. A -since later than the -until leaves only the plain line.
TEST(TimeFlags, EachFormOfBound) {
  const Case cases[] = {
      {{"-since", "2020-01-02T03:04:06Z"}, {kStarted, kOldTimeout, kFuture}},
      {{"-until", "2020-01-02T04:04:06+01:00"}, {kStarted, kOldOk}},
      {{"-since", "2020-01-02", "-until", "2020-01-03"}, {kStarted, kOldOk, kOldTimeout}},
      {{"-since", "2998-12-31T22:00:00Z"}, {kStarted, kFuture}},
      {{"-until", "2998-12-31T22:00:00Z"}, {kStarted, kOldOk, kOldTimeout}},
      {{"-since", "1h"}, {kStarted, kFuture}},
      {{"-until", "1d12h"}, {kStarted, kOldOk, kOldTimeout}},
      {{"-since", "99999d"}, {kStarted, kOldOk, kOldTimeout, kFuture}},
      {{"-since", "2020-01-03", "-until", "2020-01-02"}, {kStarted}},
  };
  expectShown(cases);
}

// Under -level, plain lines pass whatever the level, so the traces of dropped records still show.
// Under -where, -since and -until, each trace is kept or dropped together with the record just
// before it.
TEST(PlainLines, PassLevelAndFollowTheirRecordUnderWhereSinceUntil) {
  const Case cases[] = {
      {{"-level", "error"},
       {kStarted, "  trace of old ok\n", kOldTimeout, "  trace of no time\n", kFuture}},
      {{"-grep", "trace of"}, {"  trace of old ok\n  trace of old timeout\n  trace of no time\n  trace of future\n"}},
      // The future record lacks an "o": its trace, which has one, goes with it.
      {{"-grep", "o", "-where", "level"}, {kOldOk, kOldTimeout, kNoTime}},
      {{"-where", "msg~old"}, {kStarted, kOldOk, kOldTimeout}},
      {{"-until", "2020-01-02T03:04:06Z"}, {kStarted, kOldOk}},
      {{"-since", "2020-01-02T03:04:06Z"}, {kStarted, kOldTimeout, kFuture}},
  };
  expectShown(cases);
}

// A bad value exits 2 and prints nothing to standard output. Standard error opens with the
// complaint followed by usage text starting "vesk ", and ends with the complaint again, this time
// after "vesk: ".
TEST(FilterFlags, MalformedValuesAreUsageErrorsThatQuoteThem) {
  struct BadCase {
    std::vector<std::string> args;
    std::string complaint;
  };
  const BadCase cases[] = {
      {{"-where", "status>high"}, "invalid value \"status>high\" for flag -where: \">\" needs a number, not \"high\""},
      {{"-where", "a==b"}, "invalid value \"a==b\" for flag -where: \"==\" is not an operator; equality is \"=\""},
      {{"-where", "ok", "-where", ""}, "invalid value \"\" for flag -where: empty expression"},
      {{"-where", "=x"}, "invalid value \"=x\" for flag -where: no key before \"=\""},
      {{"-since", "yesterday"},
       "invalid value \"yesterday\" for flag -since: not an RFC 3339 time (2026-12-16T08:00:00Z), a date "
       "(2026-12-16) or a duration back from now (15m, 2h, 3d, 1h30m)"},
      {{"-until", "2026-13-01"},
       "invalid value \"2026-13-01\" for flag -until: not an RFC 3339 time (2026-12-16T08:00:00Z), a date "
       "(2026-12-16) or a duration back from now (15m, 2h, 3d, 1h30m)"},
      {{"-where"}, "flag needs an argument: -where"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.complaint);
    const RunResult r = runVesk(c.args, kLog);
    EXPECT_EQ(r.code, 2);
    // Each complaint must be followed directly by a line break and then the usage text.
    EXPECT_TRUE(r.err.starts_with(c.complaint + "\nvesk ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nvesk: " + c.complaint + "\n")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tarvel::veskcmd
