// The "recover" subcommand of vesk: repairs what a crash can leave at the end of an audit
// log (audit::Recover: the torn bytes after the last line feed move to a file beside the
// log) and says what it did. Exit codes: 0 repaired, or nothing to repair; 1 the log is
// broken before its tail and was left as it was; 2 the log could not be read or changed,
// or a bad command line. Reads no standard input.
#pragma once

#include <span>
#include <string>

#include "tarvel/io/output.h"

namespace tarvel::veskcmd {

// args are the arguments after "recover".
int recoverCmd(io::Output& out, io::Output& err, std::span<const std::string> args);

}  // namespace tarvel::veskcmd
