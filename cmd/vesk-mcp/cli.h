// The command line of vesk-mcp: "-root DIR" (any number of times) confines the tools'
// paths to those directories, "-version" prints the version, "-h" the usage. There are no
// operands: the server's input is its standard input.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "cmd/vesk-mcp/paths.h"
#include "tarvel/io/reader.h"

namespace tarvel::veskmcp {

struct Options {
  PathPolicy paths;
};

// The options to serve with, or the exit status to end with at once: 0 after -h or
// -version, 2 after a usage error (complaint and usage written to err).
[[nodiscard]] std::expected<Options, int> parseOptions(std::span<const std::string> args, io::Writer& out,
                                                        io::Writer& err);

}  // namespace tarvel::veskmcp
