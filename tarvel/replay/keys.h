// Logs from other loggers (-keys): which members of a line hold the record's time, level
// and message, how their values are read, and which attributes a line shows (-hide,
// -show). Everything here is stateless and thread-safe.
//
// Under -keys, each role has a list of keys in order of preference; the role takes the
// first key of its list that the line holds with a value readable as that role, and that
// key is not shown again as an attribute. A key whose value cannot be read as the role
// ("level":{"x":1}, "time":"yesterday") stays an attribute, and the next key of the list
// is tried; a role that none fits takes its default (no time, INFO, no message). A dotted
// key names a member of that very name when the line has one (as in {"log.level":"info"})
// and otherwise a nested member ({"log":{"level":"info"}}); a nested member that is used
// is taken out of the object around it, and an object left empty is not shown.
//
// Values:
//   time   an RFC 3339 string, or a number of Unix seconds, milliseconds, microseconds
//          or nanoseconds (told apart by the size of its whole part: below 1e11 seconds,
//          below 1e14 milliseconds, below 1e17 microseconds, else nanoseconds), as a JSON
//          number or a string of one; a fraction is kept to the nanosecond (truncated).
//          A number shows in UTC. Negative numbers are not times.
//   level  a name, without regard to case or surrounding spaces (kForeignLevels), or a
//          number: 10 and above on the scale of Node's loggers (10 trace, 20 debug,
//          30 info, 40 warn, 50 error, 60 fatal; values in between count as the step
//          below), below 10 on our own scale (truncated toward zero, as without -keys).
//   msg    a string.
#pragma once

#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/json/reader.h"
#include "tarvel/log/level.h"
#include "tarvel/log/time.h"

namespace tarvel::replay {

// The keys of each role, in order of preference. All empty: decoding as without -keys.
struct RoleKeys {
  std::vector<std::string> Time{}, Level{}, Msg{};

  bool Empty() const { return Time.empty() && Level.empty() && Msg.empty(); }
};

// The keys of -keys auto, in order of preference:
//   time   time, ts, timestamp, @timestamp, @t, t
//   level  level, lvl, severity, loglevel, @l, log.level
//   msg    msg, message, @m, event, @message, @mt (a message template, when nothing
//          rendered the message)
RoleKeys AutoKeys();

// The value of -keys: "auto", or ROLE=KEY pairs separated by commas with ROLE one of
// time, level, msg, each at most once. A role not named keeps its usual key (time, level
// or msg), read as above. Anything else is an error that quotes the part at fault.
[[nodiscard]] Result<RoleKeys> ParseKeys(std::string_view text);

// The role readers; none when the value cannot be read as that role.
[[nodiscard]] std::optional<log::Time> ReadTime(json::RawValue value);
[[nodiscard]] std::optional<log::LogLevel> ReadLevel(json::RawValue value);
[[nodiscard]] std::optional<log::Time> TimeFromNumberText(std::string_view text);
[[nodiscard]] std::optional<log::LogLevel> LevelFromName(std::string_view name);

// Level names of other loggers and where they fall on our scale. Below DEBUG nothing is
// placed, so that the default -level still shows trace records.
struct ForeignLevel {
  std::string_view name;
  int level;
};
inline constexpr ForeignLevel kForeignLevels[] = {
    {"trace", -4},    {"verbose", -4},     {"finest", -4},   {"finer", -4},    {"fine", -4},
    {"debug", -4},    {"dbg", -4},         {"info", 0},      {"information", 0}, {"informational", 0},
    {"notice", 2},    {"warn", 4},         {"warning", 4},   {"error", 8},     {"err", 8},
    {"severe", 8},    {"critical", 12},    {"crit", 12},     {"fatal", 12},    {"panic", 12},
    {"dpanic", 12},   {"alert", 12},       {"emerg", 12},    {"emergency", 12},
};

// Which attributes a line shows (-show, -hide). A key is compared with the attribute's
// key as the line writes it, whole: "req.status" names only a member called so, never a
// part of the object "req"; "source" names the file:line taken from a "source" object.
// With -show, only the attributes it names show; -hide removes those it names (it wins
// over -show).
struct AttrChoice {
  std::vector<std::string> Show{}, Hide{};

  bool Empty() const { return Show.empty() && Hide.empty(); }
  bool Shows(std::string_view key) const;
};

// Takes the members that hold the roles out of members (a line's members in input
// order): their values go to roles. A nested member that is used is cut out of its
// object, whose new text is kept in storage (which must outlive the members).
struct RoleValues {
  std::optional<log::Time> time;
  std::optional<log::LogLevel> level;
  std::optional<json::RawValue> msg;
};
void TakeRoles(const RoleKeys& keys, std::vector<json::RawMember>& members, std::list<std::string>& storage,
               RoleValues& roles);

}  // namespace tarvel::replay
