// Replay on any bytes: the first byte chooses the settings (level, call site, other
// loggers' keys, attributes shown, and whether the next lines give a time layout and a
// -grep text), the second the field conditions (-where: from a table and from a line of
// their own), whether the lines are fed compressed (gzip or zstd, made here with zlib and
// libzstd), and how many bytes of the compressed stream are flipped (their places from a
// line of their own); every further line goes through filter, decode and render as vesk
// replays it, with colour and without. Whatever is written ends with a line feed; when
// the input holds no raw escape byte, the coloured output is the colourless one with the
// handler's colour sequences; and a line that decodes as a record renders terminal-safe:
// nothing a terminal would obey, and every line after the first starts with white
// space, so it cannot pass for a record. The parallel replay, over blocks of a few
// bytes, writes exactly what the sequential one does (output, notices, errors, exit
// code), on the lines as they are and through the decompressing reader, corrupt data
// included; sound compressed data replays as the lines themselves do.
// A line's attributes, rendered as the line is decoded, read as the decoded record's do.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/terminal_text.h"
#include "tarvel/io/decompress.h"
#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/io/test_support.h"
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

// Field conditions that hold for some usual lines and not for others.
constexpr std::string_view kConditions[] = {"msg~e", "n>1", "level=warn", "a.b", "!x", "time", "n!=2"};

// How the lines are fed: as they are, or compressed in two members or frames.
enum class Packing { Plain, Gzip, Zstd, ZstdWithChecksum };

struct Feeding {
  Packing packing = Packing::Plain;
  std::vector<std::size_t> flips;  // places in the compressed stream, taken modulo its size
};

// The second settings byte: -where conditions, the packing and the bytes to flip.
Feeding feedingFrom(std::string_view& text, replay::Options& options) {
  if (text.empty()) return {};
  const auto choice = static_cast<std::uint8_t>(text.front());
  text.remove_prefix(1);
  if ((choice & 7) != 0) options.Where.push_back(*replay::ParseWhere(kConditions[(choice & 7) - 1]));
  if (choice & 8) {
    if (auto condition = replay::ParseWhere(takeLine(text))) options.Where.push_back(*condition);
  }
  Feeding feeding{.packing = static_cast<Packing>((choice >> 4) & 3), .flips = {}};
  const std::size_t flips = choice >> 6;
  if (feeding.packing == Packing::Plain || flips == 0) return feeding;
  const std::string_view places = takeLine(text);
  for (std::size_t i = 0; i < flips; ++i) {
    const auto byte = [&](std::size_t at) { return at < places.size() ? static_cast<std::uint8_t>(places[at]) : 0u; };
    feeding.flips.push_back(byte(2 * i) | byte(2 * i + 1) << 8);
  }
  return feeding;
}

// The text compressed as Feeding says, split in two members or frames, with its bytes
// flipped.
std::string packed(std::string_view text, const Feeding& feeding) {
  const std::string_view first = text.substr(0, text.size() / 2), second = text.substr(text.size() / 2);
  const auto checksum = feeding.packing == Packing::ZstdWithChecksum ? iotest::Checksum::With : iotest::Checksum::Without;
  std::string bytes = feeding.packing == Packing::Gzip
                          ? iotest::GzipMember(first) + iotest::GzipMember(second)
                          : iotest::ZstdFrame(first, 1, checksum) + iotest::ZstdFrame(second, 1, checksum);
  for (const std::size_t place : feeding.flips) {
    if (!bytes.empty()) bytes[place % bytes.size()] = static_cast<char>(bytes[place % bytes.size()] ^ (1 << (place % 8)));
  }
  return bytes;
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

struct Replayed {
  int code;
  std::string text;  // output and error stream, as they fall on one terminal
};

// The whole stream, on the calling thread and on two workers over blocks of blockBytes:
// the same bytes, with the notices and errors in the same places, and the same exit code.
Replayed requireParallelIsSequential(io::Reader& sequentialIn, io::Reader& parallelIn, replay::Options options,
                                     std::size_t blockBytes) {
  options.Threads = 1;
  io::StringOutput sequential, parallel;
  const int sequentialCode = replay::ReplayStream(sequentialIn, sequential, sequential, options);
  const int parallelCode = replay::ReplayParallel(parallelIn, parallel, parallel, options, 2, blockBytes);
  require(sequentialCode == parallelCode && sequential.text() == parallel.text());
  return {sequentialCode, sequential.text()};
}

Replayed requireParallelIsSequential(std::string_view text, const replay::Options& options, std::size_t blockBytes) {
  io::StringReader sequentialIn(text), parallelIn(text);
  return requireParallelIsSequential(sequentialIn, parallelIn, options, blockBytes);
}

// The lines fed compressed: the two replays agree, corrupt data included, and sound data
// shows what the lines themselves show.
void requireCompressedReplaysAsPlain(std::string_view text, const Feeding& feeding, const replay::Options& options,
                                     std::size_t blockBytes, const Replayed& plain) {
  const std::string compressed = packed(text, feeding);
  io::StringReader sequentialRaw(compressed), parallelRaw(compressed);
  io::DecompressingReader sequentialIn(sequentialRaw, "app.log.gz"), parallelIn(parallelRaw, "app.log.gz");
  const Replayed got = requireParallelIsSequential(sequentialIn, parallelIn, options, blockBytes);
  if (feeding.flips.empty()) require(got.code == plain.code && got.text == plain.text);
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
  replay::Options cfg = settingsFrom(lines);
  const Feeding feeding = feedingFrom(lines, cfg);
  const std::string coloured = replayLines(lines, cfg, false);
  const std::string plain = replayLines(lines, cfg, true);
  const std::size_t blockBytes = 1 + 7 * (static_cast<std::uint8_t>(input.front()) >> 6);
  const Replayed asTheyAre = requireParallelIsSequential(lines, cfg, blockBytes);
  if (feeding.packing != Packing::Plain) requireCompressedReplaysAsPlain(lines, feeding, cfg, blockBytes, asTheyAre);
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
