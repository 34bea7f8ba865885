// The flag set of a vesk subcommand: the parser the main command uses, writing all it
// prints (complaints and usage) to standard error, and the exit code a failed parse
// leaves the subcommand with.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/io/output.h"
#include "tarvel/flag/flag.h"

namespace tarvel::veskcmd {

class SubcommandFlags {
 public:
  // usageText comes before the listing of the flags; it must outlive the flag set.
  SubcommandFlags(std::string name, std::string_view usageText, io::Output& err)
      : errBuf_(err), errStream_(&errBuf_), set_(std::move(name), errStream_) {
    set_.SetUsage([this, usageText] {
      errStream_ << usageText;
      set_.PrintDefaults();
    });
  }
  SubcommandFlags(const SubcommandFlags&) = delete;
  SubcommandFlags& operator=(const SubcommandFlags&) = delete;

  flag::FlagSet& set() { return set_; }
  // 0 after -h or -help, 2 after any other failure (the parser has said what was wrong).
  std::optional<int> parse(std::span<const std::string> args) {
    auto parsed = set_.Parse(args);
    if (parsed) return std::nullopt;
    return parsed.error().kind == flag::ParseError::Help ? 0 : 2;
  }

 private:
  io::OutputStreamBuf errBuf_;
  std::ostream errStream_;
  flag::FlagSet set_;
};

}  // namespace tarvel::veskcmd
