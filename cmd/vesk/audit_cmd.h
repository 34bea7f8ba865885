// The audit subcommands of vesk: "verify" checks audit logs and sums the outcome up in
// the exit code (0 intact, 1 tampered, 2 error; tampering outranks errors), "keygen"
// writes an Ed25519 key pair as base.key (0600) and base.pub (0644), always into files
// of its own making (new ones, or with -force new ones renamed over the old names), so
// that no symlink planted at those names is ever written through. Neither reads
// standard input; each parses its own flags, and all they print besides the per-file
// verdicts and the names of the written files goes to standard error.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tarvel/io/output.h"

namespace tarvel::veskcmd {

// args are the arguments after "verify".
int verifyCmd(io::Output& out, io::Output& err, std::span<const std::string> args);
// args are the arguments after "keygen".
int keygenCmd(io::Output& out, io::Output& err, std::span<const std::string> args);

// How an intact log was checked, for its OK line.
std::string_view modeLabel(bool keyGiven, bool logSigned);

}  // namespace tarvel::veskcmd
