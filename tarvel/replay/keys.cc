/*
 * Resolves the record's roles (time, level and message) from a line's decoded members and parses
 * the -keys option. TakeRoles tries each role's keys in their listed order and takes the first
 * whose value reads, either as a flat member or by a dotted path into nested objects. The taken
 * member is removed, or cut out of its holder object, so it does not also show as an attribute.
 * Rewritten holder texts live in the caller's std::list, whose strings never move, so the members'
 * views into them stay valid. ReadTime and ReadLevel accept both strings and numbers.
 */
#include "tarvel/replay/keys.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

#include "tarvel/base/quote.h"
#include "tarvel/json/writer.h"

namespace tarvel::replay {
namespace {

constexpr std::string_view kKeysForm = "want auto or time=KEY,level=KEY,msg=KEY (any of the three)";

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Indexed by 0, 3, 6 or 9 and by nine minus one of these, so ten entries cover every index used.
constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The first digits digits of a fraction, as a whole number of units of 10^-digits.
std::uint64_t fractionUnits(std::string_view fraction, std::size_t digits) {
  std::uint64_t units = 0;
  // Pads with zeros and drops digits past the count: "5" at 3 digits gives 500, and "123456" at 3
  // gives 123.
  for (std::size_t i = 0; i < digits; ++i) units = units * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return units;
}

// How many of a Unix time's whole digits lie below the second: the unit is told by the
// size of the number, since seconds below 1e11 reach past the year 5000 and milliseconds
// from 1e11 start in 1973.
std::size_t subsecondDigits(std::uint64_t whole) {
  // Example: 1700000000123 has 13 digits, lies between 1e11 and 1e14, and so gives 3
  // (milliseconds).
  if (whole < 100'000'000'000ULL) return 0;
  if (whole < 100'000'000'000'000ULL) return 3;
  if (whole < 100'000'000'000'000'000ULL) return 6;
  return 9;
}

// A number in exponent form, written out in full so that it reads as any other.
std::optional<log::Time> timeFromExponentForm(std::string_view text) {
  auto n = json::DecodeDouble(json::RawValue{text, json::Type::Number});
  // The negated test also rejects NaN. The 1e20 bound keeps the whole part near the uint64 range;
  // a fixed print that does not fit the 64 bytes fails to_chars and gives none.
  if (!n || !(*n >= 0) || *n >= 1e20) return std::nullopt;
  char digits[64];
  const auto printed = std::to_chars(digits, digits + sizeof digits, *n, std::chars_format::fixed);
  if (printed.ec != std::errc()) return std::nullopt;
  return TimeFromNumberText(std::string_view(digits, printed.ptr));
}

// A JSON string's content; storage holds it when it had escapes.
std::string_view stringText(json::RawValue literal, std::string& storage) {
  // The literal's text still has its quotes; the body between them is returned without copying
  // unless it has escapes.
  const std::string_view body = literal.text.substr(1, literal.text.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body;
  auto decoded = json::DecodeString(literal);
  // A string that fails to decode reads as empty.
  storage = decoded ? std::move(*decoded) : std::string();
  return storage;
}

// Maps numbers of 10 and up in bands of ten onto level values: 35 gives 0, 45 gives 4, 55 gives 8,
// and 60 or more gives 12.
int levelFromNodeScale(double n) {
  if (n < 30) return -4;
  if (n < 40) return 0;
  if (n < 50) return 4;
  if (n < 60) return 8;
  return 12;
}

// keys arrives holding the defaults, so roles left unnamed keep theirs; named marks each role once
// given, so a second "time=" fails. The key is everything after the first '=', so "msg=a=b" names
// the key "a=b".
Status parseKeyPair(std::string_view pair, RoleKeys& keys, RoleKeys& named) {
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return Fail(Quote(pair) + " is not ROLE=KEY; " + std::string(kKeysForm));
  const std::string_view role = pair.substr(0, equals), key = pair.substr(equals + 1);
  std::vector<std::string>* slot = role == "time" ? &keys.Time : role == "level" ? &keys.Level : role == "msg" ? &keys.Msg : nullptr;
  if (slot == nullptr) return Fail("unknown role " + Quote(role) + " (roles: time, level, msg)");
  if (key.empty()) return Fail("no key for " + std::string(role));
  std::vector<std::string>& seen = slot == &keys.Time ? named.Time : slot == &keys.Level ? named.Level : named.Msg;
  if (!seen.empty()) return Fail(std::string(role) + " named twice");
  seen.emplace_back(role);
  *slot = {std::string(key)};
  return {};
}

// The last member of members with that key.
json::RawMember* lastMember(std::vector<json::RawMember>& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

void removeMembers(std::vector<json::RawMember>& members, std::string_view key) {
  std::erase_if(members, [&](const json::RawMember& member) { return member.key == key; });
}

// Where a dotted path leads inside an object: to the member named by the whole path when
// there is one, else into the member named by its part before the first dot.
struct PathStep {
  std::string_view key, rest;          // rest empty: the member itself
  std::optional<json::RawValue> value;  // the last member of that key
};

PathStep locate(json::RawValue object, std::string_view path) {
  const std::size_t dot = path.find('.');
  std::optional<json::RawValue> whole, head;
  const std::string_view headKey = dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
  (void)json::ForEachMember(object, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == path) whole = value;
    if (dot != std::string_view::npos && key == headKey) head = value;
    return {};
  });
  // A member whose key is the whole dotted path, such as a flat "log.level", wins over descending
  // into "log".
  if (whole || dot == std::string_view::npos) return {path, {}, whole};
  return {headKey, path.substr(dot + 1), head};
}

// The value that path names inside object, or none.
std::optional<json::RawValue> findPath(json::RawValue object, std::string_view path) {
  const PathStep step = locate(object, path);
  // Descent continues only through objects; a non-object at a middle step ends the search with
  // none.
  if (!step.value || step.rest.empty()) return step.value;
  if (step.value->type != json::Type::Object) return std::nullopt;
  return findPath(*step.value, step.rest);
}

// Appends object's text without the member that path names; objects that this leaves
// empty are left out too.
void appendWithout(std::string& out, json::RawValue object, std::string_view path) {
  const PathStep step = locate(object, path);
  out += '{';
  const std::size_t open = out.size();
  (void)json::ForEachMember(object, [&](std::string_view key, json::RawValue value) -> Status {
    // Every member with the target key is dropped, duplicates included.
    if (key == step.key && step.rest.empty()) return {};
    const std::size_t start = out.size();
    if (start > open) out += ',';
    json::AppendString(out, key);
    out += ':';
    if (key != step.key || value.type != json::Type::Object) {
      out += value.text;
      return {};
    }
    const std::size_t inner = out.size();
    appendWithout(out, value, step.rest);
    // A nested object left as "{}" takes its key and comma with it. Example: {"a":{"b":1},"c":2}
    // without "a.b" gives {"c":2}, since "a" shrinks to "{}" and out is cut back to where "a"
    // began.
    if (out.size() - inner == 2) out.resize(start);
    return {};
  });
  out += '}';
}

// Tries the nested reading of a dotted key: the value it reaches must satisfy read, and
// is then cut out of the member that holds it.
template <class Read>
bool takeNested(std::vector<json::RawMember>& members, std::string_view key, std::list<std::string>& storage,
                Read read) {
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view head = key.substr(0, dot), rest = key.substr(dot + 1);
  json::RawMember* holder = lastMember(members, head);
  if (holder == nullptr || holder->value.type != json::Type::Object) return false;
  const std::optional<json::RawValue> value = findPath(holder->value, rest);
  if (!value || !read(*value)) return false;
  std::string& text = storage.emplace_back();
  appendWithout(text, holder->value, rest);
  // Only the path's value was in the holder, so the holder goes entirely rather than staying as
  // "{}".
  if (text.size() == 2) {
    removeMembers(members, head);
  } else {
    // The view points into the list element just added, which keeps its address as more strings
    // are added.
    holder->value = {text, json::Type::Object};
  }
  return true;
}

// Gives a role the first of its keys whose value read accepts, and takes that key out.
template <class Read>
void takeRole(std::span<const std::string> keys, std::vector<json::RawMember>& members, std::list<std::string>& storage,
              Read read) {
  // Keys are tried in priority order. A flat member that is present but unreadable moves on to the
  // next key without trying the dotted reading of the same key.
  for (const std::string& key : keys) {
    if (const json::RawMember* member = lastMember(members, key)) {
      if (!read(member->value)) continue;
      // Every member of that key goes, so an earlier duplicate does not linger as an attribute.
      removeMembers(members, key);
      return;
    }
    if (takeNested(members, key, storage, read)) return;
  }
}

}  // namespace

// Each list is in priority order: for a line with both "ts" and "time", "time" is tried first.
RoleKeys AutoKeys() {
  return {.Time = {"time", "ts", "timestamp", "@timestamp", "@t", "t"},
          .Level = {"level", "lvl", "severity", "loglevel", "@l", "log.level"},
          .Msg = {"msg", "message", "@m", "event", "@message", "@mt"}};
}

Result<RoleKeys> ParseKeys(std::string_view text) {
  // "auto" is checked before any parsing; empty text gets the usage form as its error.
  if (text == "auto") return AutoKeys();
  if (text.empty()) return Fail(std::string(kKeysForm));
  RoleKeys keys{.Time = {"time"}, .Level = {"level"}, .Msg = {"msg"}}, named;
  while (true) {
    const std::size_t comma = text.find(',');
    // A trailing or doubled comma yields an empty pair, which fails as not ROLE=KEY.
    if (auto parsed = parseKeyPair(text.substr(0, comma), keys, named); !parsed) return Fail(parsed.error());
    if (comma == std::string_view::npos) return keys;
    text.remove_prefix(comma + 1);
  }
}

std::optional<log::Time> TimeFromNumberText(std::string_view text) {
  // Exponent forms are reprinted in fixed notation and parsed as plain digits again.
  if (text.find_first_of("eE") != std::string_view::npos) return timeFromExponentForm(text);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction)) return std::nullopt;
  // A point with no digits after it, as in "12.", is rejected.
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // A whole part beyond uint64 fails here and gives none.
  if (std::from_chars(whole.data(), whole.data() + whole.size(), n).ec != std::errc()) return std::nullopt;
  const std::size_t below = subsecondDigits(n);
  const std::uint64_t unit = kPowersOfTen[below];
  // Example: "1700000000123.4" gives n=1700000000123, 3 sub-second digits and unit 1000, so nanos
  // = 123*10^6 + 400000 = 123400000 and seconds = 1700000000.
  const std::uint64_t nanos = n % unit * kPowersOfTen[9 - below] + fractionUnits(fraction, 9 - below);
  return log::Time::FromUnix(static_cast<std::int64_t>(n / unit), static_cast<std::int32_t>(nanos), 0);
}

std::optional<log::Time> ReadTime(json::RawValue value) {
  if (value.type == json::Type::Number) return TimeFromNumberText(value.text);
  if (value.type != json::Type::String) return std::nullopt;
  std::string storage;
  const std::string_view text = stringText(value, storage);
  // RFC 3339 is tried first, so a quoted "1700000000" still reads, as a number.
  if (auto parsed = log::ParseRfc3339(text)) return *parsed;
  return TimeFromNumberText(text);
}

std::optional<log::LogLevel> LevelFromName(std::string_view name) {
  constexpr std::string_view kSpace = " \t\r\n";
  name.remove_prefix(std::min(name.find_first_not_of(kSpace), name.size()));
  // Surrounding spaces, tabs, CR and LF are trimmed on both ends before matching.
  name.remove_suffix(name.size() - std::min(name.find_last_not_of(kSpace) + 1, name.size()));
  char lowered[16];
  // Names longer than the 16-byte buffer cannot match and give none.
  if (name.empty() || name.size() > sizeof lowered) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lowered, name.size());
  for (const ForeignLevel& entry : kForeignLevels) {
    // The first entry whose name equals the ASCII-lowercased text wins; other bytes are compared
    // as they are.
    if (entry.name == folded) return static_cast<log::LogLevel>(entry.level);
  }
  return std::nullopt;
}

std::optional<log::LogLevel> ReadLevel(json::RawValue value) {
  if (value.type == json::Type::String) {
    std::string storage;
    return LevelFromName(stringText(value, storage));
  }
  if (value.type != json::Type::Number) return std::nullopt;
  auto n = json::DecodeDouble(value);
  if (!n) return std::nullopt;
  if (*n >= 10) return static_cast<log::LogLevel>(levelFromNodeScale(*n));
  // Numbers below 10 are truncated toward zero (4.7 gives 4, -3.2 gives -3), and very negative
  // ones are held at INT_MIN before the int conversion.
  return static_cast<log::LogLevel>(static_cast<int>(std::max(std::trunc(*n), double{INT_MIN})));
}

bool AttrChoice::Shows(std::string_view key) const {
  const auto named = [&](const std::vector<std::string>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  // Hide wins over Show, and an empty Show admits every key not hidden.
  return (Show.empty() || named(Show)) && !named(Hide);
}

void TakeRoles(const RoleKeys& keys, std::vector<json::RawMember>& members, std::list<std::string>& storage,
               RoleValues& roles) {
  // The order matters: a nested time taken first may rewrite a holder object that the level's
  // dotted key then searches. Each failed read also resets roles.time, so a role left without an
  // accepted key ends up empty.
  takeRole(keys.Time, members, storage, [&](json::RawValue value) { return (roles.time = ReadTime(value)).has_value(); });
  takeRole(keys.Level, members, storage,
           [&](json::RawValue value) { return (roles.level = ReadLevel(value)).has_value(); });
  takeRole(keys.Msg, members, storage, [&](json::RawValue value) {
    if (value.type == json::Type::String) roles.msg = value;
    return value.type == json::Type::String;
  });
}

}  // namespace tarvel::replay
