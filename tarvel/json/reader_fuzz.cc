// The reader on any bytes, and the writer's round trips: a value the reader decodes, the
// writer re-emits (generic, compact raw, indented, indented compactly from a level on, and
// escaped as a string's content) and the reader takes back as the same value; a value read
// with exact numbers is written back as the same exact value.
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

// A value read with exact numbers writes back as itself: each number kept as its literal
// or as its double, whichever it was read as.
void requireExactRoundTrip(std::string_view text) {
  auto exact = Parse(text, Numbers::Exact);
  if (!exact) return;  // nesting beyond kMaxDepth
  std::string written;
  require(AppendValue(written, *exact).has_value());
  auto back = Parse(written, Numbers::Exact);
  require(back.has_value() && *back == *exact);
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
  requireExactRoundTrip(raw->text);
  if (!value) return 0;  // a number beyond a double, or nesting beyond kMaxDepth
  std::string generic;
  require(AppendValue(generic, *value).has_value());
  requireSameValue(generic, *value);
  std::string compact;
  AppendRaw(compact, raw->text);
  requireSameValue(compact, *value);
  const std::string indented = Indent(raw->text, "  ");
  requireSameValue(indented, *value);
  // The size picks the level from which containers are written compactly.
  const IndentLayout flat{.indent = "  ", .level = 0, .flatFrom = static_cast<int>(size % 5)};
  std::string flattened;
  require(AppendIndented(flattened, raw->text, flat, indented.size()));
  requireSameValue(flattened, *value);
  std::string escaped, wantEscaped;
  AppendEscaped(wantEscaped, flattened);
  require(AppendIndented(escaped, raw->text, IndentLayout{.indent = "  ", .level = 0, .flatFrom = flat.flatFrom,
                                                          .escaped = true},
                         wantEscaped.size()) &&
          escaped == wantEscaped);
  return 0;
}
