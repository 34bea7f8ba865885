#include "tarvel/replay/attr_slots.h"

#include <utility>

namespace tarvel::replay {
namespace {

// The text of a nested value that one huge line grew; such a slot is not kept aside.
bool holdsHugeJsonText(const log::LogValue& value) {
  return formOf(value) == Form::JsonText && value.AsJson()->AsString().capacity() > kUsualBytes;
}

}  // namespace

void TextStock::Take(Form form, log::LogValue& slot) {
  std::vector<log::LogValue>& stock = of(form);
  if (form == Form::String) releaseIfHuge(slot.ResetToString());
  if (stock.size() < kMaxStocked && !holdsHugeJsonText(slot)) stock.push_back(std::move(slot));
}

void TextStock::Give(Form form, log::LogValue& slot) {
  std::vector<log::LogValue>& stock = of(form);
  if (stock.empty()) return;
  slot = std::move(stock.back());
  stock.pop_back();
}

AttrSlots::~AttrSlots() {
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

std::string& reusedString(log::LogValue& value) {
  std::string& text = value.ResetToString();
  releaseIfHuge(text);
  return text;
}

}  // namespace tarvel::replay
