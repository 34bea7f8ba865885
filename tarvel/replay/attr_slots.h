// The attribute list of a record that replay refills line after line. The attributes of
// the line before are overwritten slot by slot and the slots a line does not need are set
// aside for the next, so that keys and string values keep their buffers instead of being
// allocated and freed for every line. What one huge line grows is let go, so that memory
// stays flat. Not thread-safe: each thread keeps its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/json/value.h"
#include "tarvel/log/value.h"

namespace tarvel::replay {

// Buffers above this size were grown by an unusual line and are not kept for the next.
inline constexpr std::size_t kUsualBytes = 64 * 1024;

// What a slot's value holds, as far as refilling it goes: text with a buffer worth keeping
// (a string, or the text of a nested value, which prints as it stands) or anything else.
enum class Form { String, JsonText, Other };

// Text values that slots gave up when a line put another kind of value in them, kept for
// the next slot that needs text of that form. Lines mix their attributes, so a slot holds
// a string on one line and a number on the next; without this stock every such change
// would free one buffer and allocate another.
class TextStock {
 public:
  // Moves the text value out of slot into the stock (or lets it go).
  void Take(Form form, log::LogValue& slot);
  // Moves a stocked text value of that form into slot, when there is one.
  void Give(Form form, log::LogValue& slot);

 private:
  static constexpr std::size_t kMaxStocked = 64;
  std::vector<log::LogValue>& of(Form form) { return form == Form::String ? strings_ : jsonTexts_; }

  std::vector<log::LogValue> strings_;
  std::vector<log::LogValue> jsonTexts_;
};

// Refills attrs for one line; the slots it did not use go to spare when it ends.
class AttrSlots {
 public:
  AttrSlots(std::vector<log::LogAttr>& attrs, std::vector<log::LogAttr>& spare, TextStock& stock)
      : attrs_(attrs), spare_(spare), stock_(stock) {}
  AttrSlots(const AttrSlots&) = delete;
  AttrSlots& operator=(const AttrSlots&) = delete;
  ~AttrSlots();

  // The next attribute, with its key set.
  log::LogAttr& Next(std::string_view key);
  // The value of the next attribute, which is to hold a value of that form: text from
  // the stock when the slot held something else.
  log::LogValue& NextValue(std::string_view key, Form form);

 private:
  std::vector<log::LogAttr>& attrs_;
  std::vector<log::LogAttr>& spare_;
  TextStock& stock_;
  std::size_t used_ = 0;
};

// What a line's lists may take for each byte of the line, growth included: a member of
// a few bytes takes a 40-byte entry, a byte of a value may show as four.
inline constexpr std::size_t kBytesPerLineByte = 16;

// Empties a list that is reused from line to line. The capacity that ordinary lines need
// is kept; one huge line must not pin its memory for the rest of the run. What such a
// line grew is kept while the next line (of lineBytes) is as large, so that a run of huge
// lines does not grow it afresh for each.
template <class List>
void clearKeepingUsualCapacity(List& list, std::size_t lineBytes = 0) {
  const std::size_t bytes = list.capacity() * sizeof(typename List::value_type);
  if (bytes > kUsualBytes && bytes > kBytesPerLineByte * lineBytes) {
    list = List();
  } else {
    list.clear();
  }
}

// Lets go of a buffer that one huge line grew, so that it is not pinned for the rest of the run.
inline void releaseIfHuge(std::string& text);

// The value's string, emptied for refilling.
std::string& reusedString(log::LogValue& value);

// What value holds, as far as refilling it goes.
Form formOf(const log::LogValue& value);

// Inline, as replay calls them for every attribute of every line; NextValue is forced
// inline, as with a second decoding path (-keys) the compiler would otherwise keep it out
// of line, which costs the usual path about 0.3%.

inline void releaseIfHuge(std::string& text) {
  if (text.capacity() > kUsualBytes) std::string().swap(text);
}

inline Form formOf(const log::LogValue& value) {
  switch (value.kind()) {
    case log::LogKind::String: return Form::String;
    case log::LogKind::Any: {
      const json::Value* json = value.AsJson();
      return json != nullptr && json->type() == json::Type::String ? Form::JsonText : Form::Other;
    }
    default: return Form::Other;
  }
}

inline log::LogAttr& AttrSlots::Next(std::string_view key) {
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

[[gnu::always_inline]] inline log::LogValue& AttrSlots::NextValue(std::string_view key, Form form) {
  log::LogValue& value = Next(key).value;
  if (const Form held = formOf(value); held != form) {
    if (held != Form::Other) stock_.Take(held, value);
    if (form != Form::Other) stock_.Give(form, value);
  }
  return value;
}

}  // namespace tarvel::replay
