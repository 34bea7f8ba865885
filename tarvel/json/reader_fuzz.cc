// The reader on any bytes, and the writer's round trips: a value the reader decodes, the
// writer re-emits (generic, compact raw and indented), and the reader takes back as the
// same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarvel/json/reader.h"
#include "tarvel/json/value.h"
#include "tarvel/json/writer.h"

namespace {

using namespace tarvel::json;

void require(bool holds) {
  if (!holds) std::abort();
}

// A text the writer made must read back as the value it came from.
void requireSameValue(std::string_view written, const Value& want) {
  auto back = Parse(written);
  require(back.has_value() && *back == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto raw = Validate(text);
  auto value = Parse(text);
  if (!raw) {
    require(!value);  // the two entry points agree on syntax
    return 0;
  }
  if (!value) return 0;  // a number beyond a double, or nesting beyond kMaxDepth
  std::string generic;
  require(AppendValue(generic, *value).has_value());
  requireSameValue(generic, *value);
  std::string compact;
  AppendRaw(compact, raw->text);
  requireSameValue(compact, *value);
  requireSameValue(Indent(raw->text, "  "), *value);
  return 0;
}
