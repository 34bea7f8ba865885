// One line of input to the text it shows: the -grep filter on the raw bytes, decoding,
// the level filter, rendering. A LineRenderer keeps one record and its buffers from line
// to line, so a line costs no allocation once the buffers have grown; use one per thread.
#pragma once

#include <string>
#include <string_view>

#include "tarvel/log/record.h"
#include "tarvel/replay/options.h"
#include "tarvel/vesk/pretty.h"

namespace tarvel::replay {

class LineRenderer {
 public:
  explicit LineRenderer(const Options& options);

  // Appends what line (without its line feed) shows to out: the rendered record with its
  // line feed, the line itself and a line feed when it is not a record, or nothing when
  // it is empty or a filter drops it.
  void Render(std::string_view line, std::string& out);

 private:
  Options options_;
  vesk::PrettyHandler handler_;
  log::LogRecord record_;
};

}  // namespace tarvel::replay
