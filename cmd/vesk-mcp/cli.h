// The command line of vesk-mcp: "-root DIR" (any number of times) confines the tools'
// paths to those directories, "-max-answer BYTES" bounds an answer line, "-lock-wait
// DURATION" bounds a writer's wait for a log's lock, "-version" prints the version, "-h"
// the usage. There are no operands: the server's input is its standard input.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "cmd/vesk-mcp/settings.h"
#include "tarvel/io/reader.h"

namespace tarvel::veskmcp {

struct Options {
  ServerSettings settings;
};

// The options to serve with, or the exit status to end with at once: 0 after -h or
// -version, 2 after a usage error (complaint and usage written to err).
[[nodiscard]] std::expected<Options, int> parseOptions(std::span<const std::string> args, io::Writer& out,
                                                        io::Writer& err);

// A -lock-wait value: a whole number followed by ms, s or m ("500ms", "10s", "2m"), or 0.
[[nodiscard]] Result<std::chrono::milliseconds> parseLockWait(std::string_view text);

}  // namespace tarvel::veskmcp
