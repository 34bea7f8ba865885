#include "cmd/vesk/decode.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "tarvel/json/reader.h"
#include "tarvel/json/value.h"
#include "tarvel/log/time.h"
#include "tarvel/vesk/level.h"

namespace tarvel::veskcmd {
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

std::uint64_t keyPrefix(std::string_view key) {
  std::uint64_t prefix = 0;
  const std::size_t n = std::min<std::size_t>(key.size(), 8);
  for (std::size_t i = 0; i < n; ++i) prefix |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return prefix;
}

// Sets order to the indices of items in ascending byte order of key(item), equal keys in
// their input order. std::string_view compares bytes as unsigned values, whatever the locale.
template <class T, class Key>
void sortOrder(std::span<const T> items, Key key, std::vector<SortEntry>& order) {
  order.clear();
  for (std::size_t i = 0; i < items.size(); ++i) order.push_back({keyPrefix(key(items[i])), i});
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
      return log::AppendJsonText(discarded, value);
    }
    default:
      return {};
  }
}

constexpr std::size_t kUsualBytes = 64 * 1024;

// Empties a list that is reused from line to line. The capacity that ordinary lines need
// is kept; one huge line must not pin its memory for the rest of the run.
template <class List>
void clearKeepingUsualCapacity(List& list) {
  if (list.capacity() * sizeof(typename List::value_type) > kUsualBytes) {
    list = List();
  } else {
    list.clear();
  }
}

// Lets go of a buffer that one huge line grew, so that it is not pinned for the rest of the run.
void releaseIfHuge(std::string& text) {
  if (text.capacity() > kUsualBytes) std::string().swap(text);
}

// What a slot's value holds, as far as refilling it goes: text with a buffer worth keeping
// (a string, or the text of a nested value, which prints as it stands) or anything else.
enum class Form { String, JsonText, Other };

Form formOf(const log::LogValue& value) {
  switch (value.kind()) {
    case log::LogKind::String: return Form::String;
    case log::LogKind::Any: {
      const json::Value* json = value.AsJson();
      return json != nullptr && json->type() == json::Type::String ? Form::JsonText : Form::Other;
    }
    default: return Form::Other;
  }
}

// The text of a nested value that one huge line grew; such a slot is not kept aside.
bool holdsHugeJsonText(const log::LogValue& value) {
  return formOf(value) == Form::JsonText && value.AsJson()->AsString().capacity() > kUsualBytes;
}

// Text values that slots gave up when a line put another kind of value in them, kept for
// the next slot that needs text of that form. Lines mix their attributes, so a slot holds
// a string on one line and a number on the next; without this stock every such change
// would free one buffer and allocate another.
class TextStock {
 public:
  // Moves the text value out of slot into the stock (or lets it go).
  void Take(Form form, log::LogValue& slot) {
    std::vector<log::LogValue>& stock = of(form);
    if (form == Form::String) releaseIfHuge(slot.ResetToString());
    if (stock.size() < kMaxStocked && !holdsHugeJsonText(slot)) stock.push_back(std::move(slot));
  }
  // Moves a stocked text value of that form into slot, when there is one.
  void Give(Form form, log::LogValue& slot) {
    std::vector<log::LogValue>& stock = of(form);
    if (stock.empty()) return;
    slot = std::move(stock.back());
    stock.pop_back();
  }

 private:
  static constexpr std::size_t kMaxStocked = 64;
  std::vector<log::LogValue>& of(Form form) { return form == Form::String ? strings_ : jsonTexts_; }

  std::vector<log::LogValue> strings_;
  std::vector<log::LogValue> jsonTexts_;
};

// The attribute list of a record that is refilled line after line. The attributes of the
// line before are overwritten slot by slot, and the slots a line does not need are set
// aside for the next, so that keys and string values keep their buffers instead of being
// allocated and freed for every line.
class AttrSlots {
 public:
  AttrSlots(std::vector<log::LogAttr>& attrs, std::vector<log::LogAttr>& spare, TextStock& stock)
      : attrs_(attrs), spare_(spare), stock_(stock) {}
  AttrSlots(const AttrSlots&) = delete;
  AttrSlots& operator=(const AttrSlots&) = delete;
  ~AttrSlots() {
    for (std::size_t i = used_; i < attrs_.size(); ++i) {
      // What one huge value or key grew is not kept aside.
      releaseIfHuge(attrs_[i].key);
      if (attrs_[i].value.kind() == log::LogKind::String) releaseIfHuge(attrs_[i].value.ResetToString());
      if (holdsHugeJsonText(attrs_[i].value)) attrs_[i].value = log::LogValue();
      spare_.push_back(std::move(attrs_[i]));
    }
    attrs_.resize(used_);
    // One line with a great many attributes must not pin their memory for the rest of the run.
    if (spare_.size() * sizeof(log::LogAttr) > kUsualBytes) spare_ = {};
  }

  log::LogAttr& Next(std::string_view key) {
    if (used_ == attrs_.size()) {
      if (spare_.empty()) {
        attrs_.emplace_back();
      } else {
        attrs_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    log::LogAttr& attr = attrs_[used_++];
    releaseIfHuge(attr.key);
    attr.key.assign(key);
    return attr;
  }

  // The value of the next attribute, which is to hold a value of that form: text from
  // the stock when the slot held something else.
  log::LogValue& NextValue(std::string_view key, Form form) {
    log::LogValue& value = Next(key).value;
    if (const Form held = formOf(value); held != form) {
      if (held != Form::Other) stock_.Take(held, value);
      if (form != Form::Other) stock_.Give(form, value);
    }
    return value;
  }

 private:
  std::vector<log::LogAttr>& attrs_;
  std::vector<log::LogAttr>& spare_;
  TextStock& stock_;
  std::size_t used_ = 0;
};

// The value's string, emptied for refilling.
std::string& reusedString(log::LogValue& value) {
  std::string& text = value.ResetToString();
  releaseIfHuge(text);
  return text;
}

// The form of value that a member's value becomes.
Form formFor(json::Type type) {
  switch (type) {
    case json::Type::String: return Form::String;
    case json::Type::Array:
    case json::Type::Object: return Form::JsonText;
    default: return Form::Other;
  }
}

// Strings, numbers and booleans become values of their own kind directly.
Status convertValue(json::RawValue value, log::LogValue& into) {
  switch (value.type) {
    case json::Type::String:
      json::AppendUnquoted(reusedString(into), value.text);
      return {};
    case json::Type::Number: {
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
  // A slot that held such a text on an earlier line keeps its buffer.
  std::string& text = into.ResetToJsonString();
  releaseIfHuge(text);
  text.reserve(value.text.size());
  return log::AppendJsonText(text, value);
}

// Sets text to "file:line" from a "source" object, or to empty when it names no file or
// no positive line.
Status sourceText(json::RawValue object, std::string& text) {
  text.clear();
  std::optional<json::RawValue> file;  // the last "file" member, while it is a string
  double line = 0;
  auto walked = json::ForEachMember(object, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == "line") {
      line = 0;
      if (value.type != json::Type::Number) return checkRange(value);
      auto n = json::DecodeDouble(value);
      if (!n) return Fail(n.error());
      line = *n;
      return {};
    }
    if (key == "file") file = value.type == json::Type::String ? std::optional(value) : std::nullopt;
    return checkRange(value);
  });
  if (!walked) return Fail(walked.error());
  // Only the literal "" decodes to the empty text: every other byte or escape gives at
  // least one byte.
  if (!file || file->text.size() == 2 || !(line > 0)) return {};
  // Integral doubles print in full in fixed notation, so any line number shows as the
  // integer it truncates to (a double has at most 309 integer digits). Below 2^63 the
  // integer conversion is exact and much cheaper.
  char digits[320];
  const double whole = std::trunc(line);
  const auto printed = whole < 0x1p63 ? std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(whole))
                                      : std::to_chars(digits, digits + sizeof digits, whole, std::chars_format::fixed);
  json::AppendUnquoted(text, file->text);
  text += ':';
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

  // Ready for the next line; what one huge line grew is let go.
  LineFields StartLine() {
    clearKeepingUsualCapacity(members);
    clearKeepingUsualCapacity(order);
    releaseIfHuge(sourceText);
    return LineFields(members, sourceText, order);
  }
};

// The field of the record that key names, or null for an attribute ("source" included).
std::optional<json::RawValue>* recordField(LineFields& fields, std::string_view key) {
  // The length picks the one name to compare with.
  switch (key.size()) {
    case 3: return key == "msg" ? &fields.msg : nullptr;
    case 4: return key == "time" ? &fields.time : nullptr;
    case 5: return key == "level" ? &fields.level : nullptr;
    default: return nullptr;
  }
}

// Takes the record's fields and a "source" object out of the members, in input order,
// leaving the attributes, in input order too.
Status separateFields(LineFields& fields) {
  std::size_t kept = 0;
  for (const Member& member : fields.members) {
    if (auto* field = recordField(fields, member.key)) {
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

// Sorts the members by key and converts the last of each run of equal keys into an
// attribute. A member that is dropped (an earlier duplicate, or a "source" that lost to
// a "source" object) still makes the whole line fail when it holds a number beyond the
// range of a double.
Status appendAttrs(AttrSlots& attrs, std::span<const Member> members, std::vector<SortEntry>& order,
                   bool dropSource) {
  sortOrder(members, [](const Member& member) { return member.key; }, order);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Member& member = members[order[k].index];
    const bool superseded = k + 1 < order.size() && order[k + 1].prefix == order[k].prefix &&
                            members[order[k + 1].index].key == member.key;
    if (superseded || (dropSource && member.key == "source")) {
      if (auto checked = checkRange(member.value); !checked) return checked;
      continue;
    }
    log::LogValue& value = attrs.NextValue(member.key, formFor(member.value.type));
    if (auto converted = convertValue(member.value, value); !converted) return converted;
  }
  return {};
}


// Fills record from the fields of a line, its attributes through attrs; false when a
// member fails to convert.
bool buildRecord(LineFields& fields, AttrSlots& attrs, log::LogRecord& record) {
  // An earlier "source" that was not an object lost to the object.
  if (fields.sourceIsObject && !fields.sourceText.empty()) {
    reusedString(attrs.NextValue("source", Form::String)) = fields.sourceText;
  }
  if (!appendAttrs(attrs, fields.members, fields.order, fields.sourceIsObject)) return false;
  record.time = decodeTime(fields.time);
  record.level = decodeLevel(fields.level);
  if (fields.msg && fields.msg->type == json::Type::String) json::AppendUnquoted(record.message, fields.msg->text);
  return true;
}

}  // namespace

bool decodeInto(std::string_view line, log::LogRecord& record) {
  record.time = {};
  record.level = log::LogLevel::Info;
  clearKeepingUsualCapacity(record.message);
  record.source.reset();
  if (record.attrs.capacity() * sizeof(log::LogAttr) > kUsualBytes) record.attrs = {};
  thread_local Scratch scratch;
  AttrSlots attrs(record.attrs, scratch.spareAttrs, scratch.textStock);
  LineFields fields = scratch.StartLine();
  return json::CollectMembers(line, fields.members, fields.decodedKeys) && separateFields(fields) &&
         buildRecord(fields, attrs, record);
}

std::optional<log::LogRecord> decodeRecord(std::string_view line) {
  log::LogRecord record;
  if (!decodeInto(line, record)) return std::nullopt;
  return record;
}

void sortStrings(std::span<std::string> items) {
  std::vector<SortEntry> order;
  sortOrder<std::string>(items, [](const std::string& item) -> std::string_view { return item; }, order);
  std::vector<std::string> sorted;
  sorted.reserve(items.size());
  for (const SortEntry& entry : order) sorted.push_back(std::move(items[entry.index]));
  std::move(sorted.begin(), sorted.end(), items.begin());
}

}  // namespace tarvel::veskcmd
