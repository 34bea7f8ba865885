// Replay on any bytes: the first byte chooses the settings (level, call site, other
// loggers' keys, attributes shown, and whether the next lines give a time layout and a
// -grep text); every further line goes through
// filter, decode and render as vesk replays it, with colour and without. Whatever is
// written ends with a line feed; when the input holds no raw escape byte, the coloured
// output is the colourless one with the handler's colour sequences; and a line that
// decodes as a record renders terminal-safe: nothing a terminal would obey, and every
// line after the first starts with white space, so it cannot pass for a record. The
// parallel replay, over blocks of a few bytes, writes exactly what the sequential one does.
// A line's attributes, rendered as the line is decoded, read as the decoded record's do.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarvel/base/terminal_text.h"
#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/log/level.h"
#include "tarvel/replay/decode.h"
#include "tarvel/replay/line.h"
#include "tarvel/replay/pipeline.h"
#include "tarvel/replay/replay.h"
#include "tarvel/vesk/pretty.h"

namespace {

using namespace tarvel;

void require(bool holds) {
  if (!holds) std::abort();
}

// The text up to the next line feed, which is consumed too.
std::string_view takeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

replay::Options settingsFrom(std::string_view& text) {
  constexpr log::LogLevel kLevels[] = {log::LogLevel::Debug, log::LogLevel::Info, log::LogLevel::Warn,
                                       log::LogLevel::Error};
  const auto choice = static_cast<std::uint8_t>(text.front());
  text.remove_prefix(1);
  replay::Options options{.Level = kLevels[choice & 3], .AddSource = (choice & 8) != 0};
  if (choice & 16) options.TimeFormat = takeLine(text);
  if (choice & 32) options.Grep = takeLine(text);
  if (choice & 4) options.Keys = replay::AutoKeys();
  if (choice & 64) options.Keys = replay::ParseKeys("time=a.t,level=a.b.l,msg=m.m").value_or(replay::RoleKeys{});
  if (choice & 128) options.Attrs = {.Show = {"a", "source", "x"}, .Hide = {"x"}};
  return options;
}

// A record's rendering: one line feed at the end, and any other one followed by the
// continuation indent; nothing else that a terminal obeys.
void requireTerminalSafeRecord(std::string_view rendered) {
  if (rendered.empty()) return;  // dropped by -level or -grep
  require(rendered.back() == '\n');
  rendered.remove_suffix(1);
  for (std::size_t i = FindTerminalUnsafe(rendered); i < rendered.size(); i = FindTerminalUnsafe(rendered, i + 1)) {
    require(rendered[i] == '\n' && rendered.substr(i + 1).starts_with(kContinuationIndent));
  }
}

// text without the colour sequences the handler writes ("\x1b[", digits, "m").
std::string withoutColour(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\x1b[") {
      std::size_t end = i + 2;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

// Replays every line of text with the settings and the colour choice given.
std::string replayLines(std::string_view text, replay::Options options, bool noColor) {
  options.NoColor = noColor;
  replay::LineRenderer renderer(options);
  std::string out;
  while (!text.empty()) renderer.Render(takeLine(text), out);
  require(out.empty() || out.back() == '\n');
  return out;
}

// The whole stream, on the calling thread and on two workers over blocks of blockBytes:
// the same bytes, with the notices in the same places, and the same exit code.
void requireParallelIsSequential(std::string_view text, replay::Options options, std::size_t blockBytes) {
  options.Threads = 1;
  io::StringReader sequentialIn(text), parallelIn(text);
  io::StringOutput sequential, parallel;
  const int sequentialCode = replay::ReplayStream(sequentialIn, sequential, sequential, options);
  const int parallelCode = replay::ReplayParallel(parallelIn, parallel, parallel, options, 2, blockBytes);
  require(sequentialCode == parallelCode && sequential.text() == parallel.text());
}

// A line's attributes rendered while it is decoded (as replay shows a line) read exactly
// as the handler renders the decoded record, and a line fails to decode alike either way.
void requireRenderedAttrsAsRecords(std::string_view line, const replay::Options& options, bool noColor) {
  const replay::DecodeRules rules{.keys = &options.Keys, .attrs = &options.Attrs, .numbers = replay::Numbers::Text};
  static log::LogRecord record, shownRecord;  // kept from line to line, as replay keeps them
  static std::string attrText;
  attrText.clear();
  const bool decoded = replay::DecodeInto(line, record, rules);
  require(replay::DecodeShown(line, shownRecord, attrText, rules, !noColor) == decoded);
  if (!decoded) return;
  io::StringWriter unused;
  const vesk::PrettyHandler handler(unused, {.NoColor = noColor});
  std::string want, got;
  handler.Render(want, record);
  handler.RenderHead(got, shownRecord);
  require(got + attrText + "\n" == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  std::string_view lines = input;
  const replay::Options cfg = settingsFrom(lines);
  const std::string coloured = replayLines(lines, cfg, false);
  const std::string plain = replayLines(lines, cfg, true);
  requireParallelIsSequential(lines, cfg, 1 + 7 * (static_cast<std::uint8_t>(input.front()) >> 6));
  // Only lines that are not records (copied as they are) and the caller's own time layout
  // can bring an escape byte of their own.
  if (input.find('\x1b') == std::string_view::npos) require(withoutColour(coloured) == plain);
  for (std::string_view rest = lines; !rest.empty();) {
    const std::string_view line = takeLine(rest);
    for (const bool noColor : {false, true}) requireRenderedAttrsAsRecords(line, cfg, noColor);
  }
  // The layout is the caller's own text, and %n in it asks for a line break.
  if (!IsTerminalSafe(cfg.TimeFormat) || cfg.TimeFormat.find("%n") != std::string::npos) return 0;
  for (std::string_view rest = lines; !rest.empty();) {
    const std::string_view line = takeLine(rest);
    if (replay::DecodeRecord(line)) requireTerminalSafeRecord(replayLines(line, cfg, true));
  }
  return 0;
}
