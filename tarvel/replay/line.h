// One line of input to the text it shows: the -grep filter on the raw bytes, decoding,
// the level, time and field filters, rendering. A LineRenderer keeps one record and its
// buffers from line to line, so a line costs no allocation once the buffers have grown;
// use one per thread.
// Under the time and field filters (-since, -until, -where) a plain-text line is shown
// only when the last record before it was (a stack trace stays with its record); plain
// lines before the first record are shown. That is the one state that crosses lines: a
// renderer that starts in the middle of the input is told the fate of the record before
// its first line (SetPreviousRecordShown; BlockFate in block_fate.h does this for blocks).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tarvel/log/record.h"
#include "tarvel/replay/options.h"
#include "tarvel/vesk/pretty.h"

namespace tarvel::replay {

class LineRenderer {
 public:
  explicit LineRenderer(const Options& options);

  // What became of a line. A line that -grep drops is only looked at further when plain
  // lines follow records; otherwise it is reported as a dropped plain line.
  struct Outcome {
    bool record = false;  // the line is a JSON record
    bool shown = false;
  };

  // Appends what line (without its line feed) shows to out: the rendered record with its
  // line feed, the line itself and a line feed when it is not a record, or nothing when
  // it is empty or a filter drops it.
  Outcome Render(std::string_view line, std::string& out);

  // Whether a plain-text line's fate depends on the record before it (-since, -until or
  // -where is given).
  bool PlainLinesFollowRecords() const { return followRecords_; }
  // Whether a plain-text line would be shown now (not counting -grep): also the test for
  // a line too long to be rendered, which counts as plain text.
  bool ShowsPlainLine() const { return !followRecords_ || previousShown_; }
  void SetPreviousRecordShown(bool shown) { previousShown_ = shown; }

  // Lets go of the buffers that huge lines grew, which are otherwise kept while lines as
  // large follow: for a renderer that may wait long before its next line.
  void ReleaseHugeBuffers();

 private:
  bool decode(std::string_view line, std::string& out);
  void show(std::string_view line, std::string& out, std::size_t start);
  bool keeps(std::string_view line);
  Outcome renderPlain(std::string_view line, bool grepped, std::string& out);

  Options options_;
  vesk::PrettyHandler handler_;
  log::LogRecord record_;
  WhereFilter where_;
  bool followRecords_;
  bool attrsRendered_;    // decoding renders the attributes into the output (no -where)
  std::string head_;      // the time, level and message of a record whose attributes are rendered
  bool previousShown_ = true;  // the fate of the last record, or true before the first
};

}  // namespace tarvel::replay
