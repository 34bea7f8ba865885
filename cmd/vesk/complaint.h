// The one line vesk writes to standard error when something goes wrong: "vesk: " and the
// message. Messages embed what came from outside (paths, errors that name paths, origins
// from files), so the message is shown terminal-safe, with no character a terminal would
// obey and no line feed that could start a line of its own.
#pragma once

#include <string>
#include <string_view>

#include "tarvel/base/terminal_text.h"
#include "tarvel/io/output.h"

namespace tarvel::veskcmd {

inline void writeComplaint(io::Output& err, std::string_view message) {
  std::string line = "vesk: ";
  AppendSafeName(line, message);
  line += '\n';
  (void)err.Write(line);
}

}  // namespace tarvel::veskcmd
