#include "tarvel/replay/line.h"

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
                          .AddSource = options.AddSource}) {}

void LineRenderer::Render(std::string_view line, std::string& out) {
  if (line.empty()) return;
  if (!options_.Grep.empty() && line.find(options_.Grep) == std::string_view::npos) return;
  const bool decoded = options_.Keys.Empty() && options_.Attrs.Empty()
                           ? DecodeInto(line, record_)
                           : DecodeInto(line, record_, {.keys = &options_.Keys, .attrs = &options_.Attrs});
  if (decoded) {
    if (static_cast<int>(record_.level) < static_cast<int>(options_.Level)) return;
    handler_.Render(out, record_);
    return;
  }
  out += line;
  out += '\n';
}

}  // namespace tarvel::replay
