// The entry of the vesk program: subcommand dispatch, the flags of the pretty-printing
// mode, the choice of input and every exit code of that mode. Everything goes through
// run with the streams it is given, so tests drive the whole program in memory.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/io/output.h"
#include "tarvel/flag/flag.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"
#include "tarvel/log/level.h"
#include "tarvel/replay/keys.h"
#include "tarvel/replay/options.h"

namespace tarvel::veskcmd {

// The settings of one pretty-printing run, fixed once the flags are parsed.
struct config {
  log::LogLevel level = log::LogLevel::Debug;
  std::string grep;          // empty: no filter
  bool follow = false;
  bool followName = false;   // -F: follow the name across rotation
  bool noColor = false;
  bool addSource = false;
  std::string timeFormat;    // empty: the handler's default layout
  unsigned threads = 0;      // 0: the CPUs this process may run on
  std::vector<replay::WhereCondition> where;  // -where, every one must hold
  replay::TimeRange range;                    // -since, -until
  std::vector<std::string> files;  // empty: standard input
  replay::RoleKeys keys;           // -keys; empty: the usual keys
  replay::AttrChoice attrs;        // -show, -hide
};

// The value of an environment variable, or none when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment, for main.
std::optional<std::string> ProcessEnvironment(std::string_view name);

// The process's exit code for args (the arguments after the program name). Of env (none:
// an empty environment), only NO_COLOR is read: when it is set and not empty, colour is
// off as with -no-color.
int run(io::Reader& in, io::Output& out, io::Output& err, std::span<const std::string> args,
        const Environment& env = {});

// Why parseFlags returned no config.
enum class FlagStop {
  Help,            // the usage has been written
  VersionPrinted,  // the version has been written to the output
  Invalid,         // message says what was wrong
};
struct FlagFailure {
  FlagStop kind;
  std::string message;
};

[[nodiscard]] std::expected<config, FlagFailure> parseFlags(std::span<const std::string> args, io::Output& out,
                                                            std::ostream& err);

// The version shown by -version and in the usage header.
std::string resolvedVersion();
// The rule behind resolvedVersion: the compiled-in version unless it is empty or "dev",
// then the build's module version unless there is none or it is "(devel)".
std::string resolveVersion(std::string_view version, std::optional<std::string_view> moduleVersion);

// Writes the usage text and the listing of set's flags to err.
void usage(std::ostream& err, const flag::FlagSet& set);

// The process's own streams, for main. Standard output is buffered; standard error is
// written through after flushing it. Making them also sets what the process as a whole
// relies on: the default action of SIGPIPE, descriptors 0 to 2 held open, and buffers
// of a few hundred KiB and more mapped apart, so that freeing them gives the memory back.
struct StandardStreams {
  StandardStreams();
  io::File in;
  io::FdOutput out;
  io::FdOutput err;
};

}  // namespace tarvel::veskcmd
