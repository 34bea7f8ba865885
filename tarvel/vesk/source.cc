/*
 * Builds a record's call-site text from its file path, keeping at most the last two "/"-separated
 * parts, then ":" and the line.
 */
#include "tarvel/vesk/source.h"

namespace tarvel::vesk {

std::string_view shortSourcePath(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return path;
  // Searching from last - 1 finds the slash before the file name; with none, only the file name
  // after last is kept.
  const std::size_t before = path.rfind('/', last - 1);
  return path.substr((before == std::string_view::npos ? last : before) + 1);
}

std::string recordSource(const log::LogRecord& record) {
  if (!record.source || record.source->file.empty()) return {};
  std::string out(shortSourcePath(record.source->file));
  out += ':';
  out += std::to_string(record.source->line);
  return out;
}

}  // namespace tarvel::vesk
