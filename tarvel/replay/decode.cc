#include "tarvel/replay/decode.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "tarvel/base/terminal_text.h"
#include "tarvel/base/word_scan.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/value.h"
#include "tarvel/log/json_text.h"
#include "tarvel/log/time.h"
#include "tarvel/replay/attr_slots.h"
#include "tarvel/vesk/level.h"
#include "tarvel/vesk/render.h"

namespace tarvel::replay {
namespace {

// Short attribute lists (the usual case) sort by insertion; long ones must not cost
// quadratic time.
constexpr std::size_t kInsertionSortLimit = 16;

// One item's place in ascending byte order of keys. The first eight bytes of the key,
// as a big-endian number, settle most comparisons with one integer comparison.
struct SortEntry {
  std::uint64_t prefix;
  std::size_t index;
};

// Sets order to the indices of items in ascending byte order of key(item), equal keys in
// their input order. std::string_view compares bytes as unsigned values, whatever the locale.
template <class T, class Key>
void sortOrder(std::span<const T> items, Key key, std::vector<SortEntry>& order) {
  order.clear();
  for (std::size_t i = 0; i < items.size(); ++i) order.push_back({swar::OrderPrefix(key(items[i])), i});
  const auto less = [&](const SortEntry& a, const SortEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::string_view left(key(items[a.index])), right(key(items[b.index]));
    return left != right ? left < right : a.index < b.index;
  };
  if (order.size() > kInsertionSortLimit) {
    std::sort(order.begin(), order.end(), less);
    return;
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    const SortEntry entry = order[i];
    std::size_t j = i;
    for (; j > 0 && less(entry, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = entry;
  }
}

// The content of a JSON string literal: in place when it holds no escape (the usual case,
// and invalid UTF-8 cannot match any of the texts it is compared with or parsed as), else
// decoded into storage.
std::string_view stringContent(json::RawValue literal, std::string& storage) {
  const std::string_view body = literal.text.substr(1, literal.text.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body;
  storage.clear();
  json::AppendUnquoted(storage, literal.text);
  return storage;
}

// The whole line fails to decode when a number anywhere in it lies beyond the range of a
// double, even inside a value that is otherwise dropped.
Status checkRange(json::RawValue value) {
  switch (value.type) {
    case json::Type::Number:
      if (auto n = json::DecodeDouble(value); !n) return Fail(n.error());
      return {};
    case json::Type::Array:
    case json::Type::Object: {
      thread_local std::string discarded;
      discarded.clear();
      Status checked = log::AppendJsonText(discarded, value);
      releaseIfHuge(discarded);
      return checked;
    }
    default:
      return {};
  }
}

// The form of value that a member's value becomes.
Form formFor(json::Type type, Numbers numbers) {
  switch (type) {
    case json::Type::String: return Form::String;
    case json::Type::Number: return numbers == Numbers::Text ? Form::String : Form::Other;
    case json::Type::Array:
    case json::Type::Object: return Form::JsonText;
    default: return Form::Other;
  }
}

// The text of a nested value, refilled: a slot that held such a text on an earlier line
// keeps its buffer.
std::string& reusedJsonText(log::LogValue& into, std::size_t size) {
  std::string& text = into.ResetToJsonString();
  releaseIfHuge(text);
  text.reserve(size);
  return text;
}

// Strings, numbers and booleans become values of their own kind directly.
Status convertValue(json::RawValue value, log::LogValue& into, Numbers numbers) {
  switch (value.type) {
    case json::Type::String:
      json::AppendUnquoted(reusedString(into), value.text);
      return {};
    case json::Type::Number: {
      if (numbers == Numbers::Text) return log::AppendNumberText(reusedString(into), value.text);
      auto n = json::DecodeDouble(value);
      if (!n) return Fail(n.error());
      into = log::LogValue::Float64(*n);
      return {};
    }
    case json::Type::Bool:
      into = log::LogValue::Bool(value.text.front() == 't');
      return {};
    case json::Type::Null:
      into = log::LogValue();
      return {};
    case json::Type::Array:
    case json::Type::Object:
      break;
  }
  // A nested array or object is only ever printed: its text is written here, once, and
  // kept as a JSON string, which prints as it is, instead of as a tree of values.
  return log::AppendJsonText(reusedJsonText(into, value.text.size()), value);
}

// Sets text to "file:line" from a "source" object, or to empty when it names no file or
// no positive line.
Status sourceText(json::RawValue object, std::string& text) {
  text.clear();
  std::optional<json::RawValue> file;  // the last "file" member, while it is a string
  double line = 0;
  std::string_view lineLiteral;
  auto walked = json::ForEachMember(object, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == "line") {
      line = 0;
      if (value.type != json::Type::Number) return checkRange(value);
      auto n = json::DecodeDouble(value);
      if (!n) return Fail(n.error());
      line = *n;
      lineLiteral = value.text;
      return {};
    }
    if (key == "file") file = value.type == json::Type::String ? std::optional(value) : std::nullopt;
    return checkRange(value);
  });
  if (!walked) return Fail(walked.error());
  // Only the literal "" decodes to the empty text: every other byte or escape gives at
  // least one byte.
  if (!file || file->text.size() == 2 || !(line > 0)) return {};
  json::AppendUnquoted(text, file->text);
  text += ':';
  // An integer that a double would round shows as written, as attribute values do.
  if (log::ShowsAsWritten(lineLiteral)) {
    text += lineLiteral;
    return {};
  }
  // Integral doubles print in full in fixed notation, so any line number shows as the
  // integer it truncates to (a double has at most 309 integer digits). Below 2^63 the
  // integer conversion is exact and much cheaper.
  char digits[320];
  const double whole = std::trunc(line);
  const auto printed = whole < 0x1p63 ? std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(whole))
                                      : std::to_chars(digits, digits + sizeof digits, whole, std::chars_format::fixed);
  text.append(digits, printed.ptr);
  return {};
}

// One member of a line, still undecoded but for its key. The key lies in the line itself
// unless it had to be decoded (escapes, invalid UTF-8): then it lies in
// LineFields::decodedKeys.
using Member = json::RawMember;

// The members of one line; of repeated keys the last one wins. Attribute values are only
// collected here: sorting small undecoded members is cheap, and only the members that
// survive deduplication are converted into values.
struct LineFields {
  LineFields(std::vector<Member>& memberList, std::string& sourceBuffer, std::vector<SortEntry>& sortOrder)
      : sourceText(sourceBuffer), members(memberList), order(sortOrder) {}

  std::optional<json::RawValue> time, level, msg;
  bool sourceIsObject = false;     // the last "source" member was an object
  std::string& sourceText;         // its file:line, or empty
  std::vector<Member>& members;    // every member of the line, then only the attributes
  std::vector<SortEntry>& order;   // the attributes in the order they are shown
  std::list<std::string> decodedKeys;  // a list: adding a key never moves the others
};

// What decoding keeps from line to line on each thread, so that a line costs no
// allocation once these have grown to the size that ordinary lines need.
struct Scratch {
  std::vector<log::LogAttr> spareAttrs;  // attribute slots that the last line did not need
  TextStock textStock;
  std::vector<Member> members;
  std::string sourceText;
  std::vector<SortEntry> order;
  std::string decodedValue;  // a string value of a shown line that had to be decoded

  // Ready for the next line; what one huge line grew is let go.
  LineFields StartLine(std::size_t lineBytes) {
    clearKeepingUsualCapacity(members, lineBytes);
    clearKeepingUsualCapacity(order, lineBytes);
    releaseIfHuge(sourceText);
    releaseIfHuge(decodedValue);
    return LineFields(members, sourceText, order);
  }
};

// The field of the record that key names, or null for an attribute ("source" included).
[[gnu::always_inline]] inline std::optional<json::RawValue>* recordField(LineFields& fields, std::string_view key) {
  // The length picks the one name to compare with.
  switch (key.size()) {
    case 3: return key == "msg" ? &fields.msg : nullptr;
    case 4: return key == "time" ? &fields.time : nullptr;
    case 5: return key == "level" ? &fields.level : nullptr;
    default: return nullptr;
  }
}

// Decoding as without -keys, -hide and -show. Everything that those can change is a
// constant here, so that this path costs nothing for them.
struct UsualRules {
  Numbers numbers = Numbers::Double;
  Numbers NumberForm() const { return numbers; }
  static constexpr bool UsualRoles() { return true; }
  static constexpr bool Shows(std::string_view) { return true; }
  static constexpr const AttrChoice* Choice() { return nullptr; }
  static constexpr bool TakeRoles(LineFields&) { return true; }
  static void SetRoles(LineFields& fields, log::LogRecord& record);
};

// Decoding under the rules of -keys, -hide and -show.
class GivenRules {
 public:
  explicit GivenRules(const DecodeRules& rules) : rules_(rules) {}
  bool UsualRoles() const { return rules_.keys == nullptr || rules_.keys->Empty(); }
  bool Shows(std::string_view key) const { return rules_.attrs == nullptr || rules_.attrs->Shows(key); }
  const AttrChoice* Choice() const { return rules_.attrs; }
  Numbers NumberForm() const { return rules_.numbers; }
  bool TakeRoles(LineFields& fields);
  void SetRoles(LineFields& fields, log::LogRecord& record) const;

 private:
  const DecodeRules& rules_;
  RoleValues roles_;
};

// Takes the record's fields and a "source" object out of the members, in input order,
// leaving the attributes, in input order too.
template <class Rules>
Status separateFields(LineFields& fields, const Rules& rules) {
  std::size_t kept = 0;
  for (const Member& member : fields.members) {
    if (auto* field = rules.UsualRoles() ? recordField(fields, member.key) : nullptr) {
      *field = member.value;
      if (auto checked = checkRange(member.value); !checked) return checked;
      continue;
    }
    if (member.key.size() == 6 && member.key == "source") {
      fields.sourceIsObject = member.value.type == json::Type::Object;
      if (fields.sourceIsObject) {
        if (auto source = sourceText(member.value, fields.sourceText); !source) return source;
        continue;
      }
    }
    fields.members[kept++] = member;
  }
  fields.members.resize(kept);
  return {};
}

log::Time decodeTime(std::optional<json::RawValue> value) {
  if (!value || value->type != json::Type::String) return {};
  std::string storage;
  auto parsed = log::ParseRfc3339(stringContent(*value, storage));
  return parsed ? *parsed : log::Time();
}

// A number is truncated toward zero; one beyond the range of a level is held at its end.
log::LogLevel decodeLevel(std::optional<json::RawValue> value) {
  if (value && value->type == json::Type::String) {
    std::string storage;
    auto named = vesk::LevelFromString(stringContent(*value, storage));
    return named ? *named : log::LogLevel::Info;
  }
  if (!value || value->type != json::Type::Number) return log::LogLevel::Info;
  const double n = std::trunc(json::DecodeDouble(*value).value_or(0));
  return static_cast<log::LogLevel>(static_cast<int>(std::clamp(n, double{INT_MIN}, double{INT_MAX})));
}

// Where the attributes of a line go: into the record, as values in its slots.
class SlotSink {
 public:
  SlotSink(AttrSlots& attrs, Numbers numbers) : attrs_(attrs), numbers_(numbers) {}
  Status Add(std::string_view key, json::RawValue value) {
    return convertValue(value, attrs_.NextValue(key, formFor(value.type, numbers_)), numbers_);
  }
  void AddString(std::string_view key, std::string_view text) { reusedString(attrs_.NextValue(key, Form::String)) = text; }

 private:
  AttrSlots& attrs_;
  Numbers numbers_;
};

// Where the attributes of a line that is only shown go: straight into the text the pretty
// handler would write for them (vesk::writeAttr without a group), with the numbers as the
// text they show as. Nothing is copied into a record first.
class TextSink {
 public:
  // decoded holds a string value that had to be decoded (escapes, invalid UTF-8).
  TextSink(std::string& out, bool color, std::string& decoded) : out_(out), color_(color), decoded_(decoded) {}
  Status Add(std::string_view key, json::RawValue value);
  void AddString(std::string_view key, std::string_view text) {
    if (key.empty()) return;
    vesk::writeKey(out_, {}, key, color_);
    vesk::writeString(out_, text);
  }

 private:
  std::string& out_;
  bool color_;
  std::string& decoded_;
};

Status TextSink::Add(std::string_view key, json::RawValue value) {
  // An attribute with an empty key shows nothing, but its value must still convert.
  if (key.empty()) return checkRange(value);
  vesk::writeKey(out_, {}, key, color_);
  switch (value.type) {
    case json::Type::String: vesk::writeString(out_, json::UnquotedView(value.text, decoded_)); return {};
    case json::Type::Number: return log::AppendNumberText(out_, value.text);  // never quoted
    case json::Type::Bool: out_ += value.text.front() == 't' ? "true" : "false"; return {};
    case json::Type::Null: out_ += "<nil>"; return {};
    case json::Type::Array:
    case json::Type::Object: break;
  }
  const std::size_t start = out_.size();
  if (auto written = log::AppendJsonText(out_, value); !written) return written;
  MakeTerminalSafe(out_, start);
  return {};
}

// Sorts the members by key and hands the last of each run of equal keys to sink as an
// attribute. A member that is dropped (an earlier duplicate, or a "source" that lost to
// a "source" object) still makes the whole line fail when it holds a number beyond the
// range of a double.
// The attributes that shown (null: all) leaves out are dropped like the superseded ones.
// A template on the sink but not on the rules, as the rest is: compiled once more for
// each kind of rules, it loses the inlining of the conversion and writing code, which
// costs the usual path about 1.5%.
template <class Sink>
Status appendAttrs(Sink& sink, std::span<const Member> members, std::vector<SortEntry>& order, bool dropSource,
                   const AttrChoice* shown) {
  sortOrder(members, [](const Member& member) { return member.key; }, order);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Member& member = members[order[k].index];
    const bool superseded = k + 1 < order.size() && order[k + 1].prefix == order[k].prefix &&
                            members[order[k + 1].index].key == member.key;
    if (superseded || (dropSource && member.key == "source") || (shown != nullptr && !shown->Shows(member.key))) {
      if (auto checked = checkRange(member.value); !checked) return checked;
      continue;
    }
    if (auto added = sink.Add(member.key, member.value); !added) return added;
  }
  return {};
}

// Fills record from the fields of a line, its attributes through sink; false when a
// member fails to convert.
template <class Rules, class Sink>
bool buildRecord(LineFields& fields, Sink& sink, log::LogRecord& record, const Rules& rules) {
  // An earlier "source" that was not an object lost to the object.
  if (fields.sourceIsObject && !fields.sourceText.empty() && rules.Shows("source")) {
    sink.AddString("source", fields.sourceText);
  }
  if (!appendAttrs(sink, fields.members, fields.order, fields.sourceIsObject, rules.Choice())) return false;
  rules.SetRoles(fields, record);
  if (fields.msg && fields.msg->type == json::Type::String) json::AppendUnquoted(record.message, fields.msg->text);
  return true;
}

void UsualRules::SetRoles(LineFields& fields, log::LogRecord& record) {
  record.time = decodeTime(fields.time);
  record.level = decodeLevel(fields.level);
}

bool GivenRules::TakeRoles(LineFields& fields) {
  if (UsualRoles()) return true;
  thread_local std::list<std::string> rewritten;  // objects that a nested role was cut out of
  rewritten.clear();
  replay::TakeRoles(*rules_.keys, fields.members, rewritten, roles_);
  fields.msg = roles_.msg;
  return true;
}

void GivenRules::SetRoles(LineFields& fields, log::LogRecord& record) const {
  if (UsualRoles()) return UsualRules::SetRoles(fields, record);
  record.time = roles_.time.value_or(log::Time());
  record.level = roles_.level.value_or(log::LogLevel::Info);
}

thread_local Scratch scratch;

void clearRecord(log::LogRecord& record) {
  record.time = {};
  record.level = log::LogLevel::Info;
  clearKeepingUsualCapacity(record.message);
  record.source.reset();
  if (record.attrs.capacity() * sizeof(log::LogAttr) > kUsualBytes) record.attrs = {};
}

// Decodes line into record, its attributes into sink.
template <class Rules, class Sink>
bool decodeWith(std::string_view line, log::LogRecord& record, Rules& rules, Sink& sink) {
  LineFields fields = scratch.StartLine(line.size());
  return json::CollectMembers(line, fields.members, fields.decodedKeys) && rules.TakeRoles(fields) &&
         separateFields(fields, rules) && buildRecord(fields, sink, record, rules);
}

template <class Sink>
bool decodeUnder(const DecodeRules& rules, std::string_view line, log::LogRecord& record, Sink& sink) {
  if ((rules.keys == nullptr || rules.keys->Empty()) && (rules.attrs == nullptr || rules.attrs->Empty())) {
    UsualRules usual{rules.numbers};
    return decodeWith(line, record, usual, sink);
  }
  GivenRules given(rules);
  return decodeWith(line, record, given, sink);
}

}  // namespace

bool DecodeInto(std::string_view line, log::LogRecord& record) { return DecodeInto(line, record, DecodeRules{}); }

bool DecodeInto(std::string_view line, log::LogRecord& record, const DecodeRules& rules) {
  clearRecord(record);
  AttrSlots attrs(record.attrs, scratch.spareAttrs, scratch.textStock);
  SlotSink sink(attrs, rules.numbers);
  return decodeUnder(rules, line, record, sink);
}

bool DecodeShown(std::string_view line, log::LogRecord& record, std::string& attrText, const DecodeRules& rules,
                 bool color) {
  clearRecord(record);
  record.attrs.clear();
  TextSink sink(attrText, color, scratch.decodedValue);
  return decodeUnder(rules, line, record, sink);
}

void ReleaseHugeBuffers(log::LogRecord& record) {
  clearRecord(record);
  {
    AttrSlots unused(record.attrs, scratch.spareAttrs, scratch.textStock);
  }
  (void)scratch.StartLine(0);
}

std::optional<log::LogRecord> DecodeRecord(std::string_view line) {
  log::LogRecord record;
  if (!DecodeInto(line, record)) return std::nullopt;
  return record;
}

void SortStrings(std::span<std::string> items) {
  std::vector<SortEntry> order;
  sortOrder<std::string>(items, [](const std::string& item) -> std::string_view { return item; }, order);
  std::vector<std::string> sorted;
  sorted.reserve(items.size());
  for (const SortEntry& entry : order) sorted.push_back(std::move(items[entry.index]));
  std::move(sorted.begin(), sorted.end(), items.begin());
}

}  // namespace tarvel::replay
