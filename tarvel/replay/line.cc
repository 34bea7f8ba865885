#include "tarvel/replay/line.h"

#include "tarvel/replay/attr_slots.h"
#include "tarvel/replay/decode.h"

namespace tarvel::replay {
namespace {

// The handler only renders into the caller's buffer (Render); nothing goes through its writer.
class NoWriter final : public io::Writer {
 public:
  Status Write(std::string_view) override { return {}; }
};

NoWriter noWriter;

}  // namespace

LineRenderer::LineRenderer(const Options& options)
    : options_(options),
      handler_(noWriter, {.Level = log::LevelSource::Fixed(options.Level),
                          .TimeFormat = options.TimeFormat,
                          .NoColor = options.NoColor,
                          .AddSource = options.AddSource}),
      where_(options.Where),
      followRecords_(!options.Where.empty() || options.Range.bounded()),
      attrsRendered_(options.Where.empty()) {}

LineRenderer::Outcome LineRenderer::Render(std::string_view line, std::string& out) {
  if (line.empty()) return {};
  const bool grepped = options_.Grep.empty() || line.find(options_.Grep) != std::string_view::npos;
  // Without a filter that plain lines follow, a line -grep drops need not be decoded.
  if (!grepped && !followRecords_) return {};
  const std::size_t start = out.size();
  if (!decode(line, out)) {
    out.resize(start);
    return renderPlain(line, grepped, out);
  }
  const bool shown = grepped && keeps(line);
  previousShown_ = shown;
  if (shown) {
    show(line, out, start);
  } else {
    out.resize(start);
  }
  return {.record = true, .shown = shown};
}

// The record is only shown, so its numbers are kept as the text they show as. Unless
// -where must look at them, its attributes are rendered into out while the line is
// decoded, where they stay: a huge line's attributes are not copied a second time.
bool LineRenderer::decode(std::string_view line, std::string& out) {
  const DecodeRules rules{.keys = &options_.Keys, .attrs = &options_.Attrs, .numbers = Numbers::Text};
  if (!attrsRendered_) return DecodeInto(line, record_, rules);
  return DecodeShown(line, record_, out, rules, !options_.NoColor);
}

// Writes the record; its attributes, when decoding rendered them, are in out from start on.
void LineRenderer::show(std::string_view line, std::string& out, std::size_t start) {
  if (!attrsRendered_) {
    handler_.Render(out, record_);
    return;
  }
  if (out.size() == start) {
    handler_.RenderHead(out, record_);
  } else {
    clearKeepingUsualCapacity(head_, line.size());
    handler_.RenderHead(head_, record_);
    out.insert(start, head_);
  }
  out += '\n';
}

// Whether the record just decoded from line passes the level, time and field filters.
bool LineRenderer::keeps(std::string_view line) {
  if (static_cast<int>(record_.level) < static_cast<int>(options_.Level)) return false;
  if (!followRecords_) return true;
  return (!options_.Range.bounded() || options_.Range.Contains(record_.time)) && where_.Matches(line, record_);
}

void LineRenderer::ReleaseHugeBuffers() {
  clearKeepingUsualCapacity(head_);
  replay::ReleaseHugeBuffers(record_);
  where_.ReleaseHugeBuffers();
}

LineRenderer::Outcome LineRenderer::renderPlain(std::string_view line, bool grepped, std::string& out) {
  if (!grepped || !ShowsPlainLine()) return {};
  out += line;
  out += '\n';
  return {.shown = true};
}

}  // namespace tarvel::replay
