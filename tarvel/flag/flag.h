// Command-line flags with the syntax, messages and listing layout that both programs
// show their users. A flag is "-name" or "--name"; a text flag takes its value after "="
// or as the next argument; a boolean flag is set by its name alone or by "=" and one of
// 1 0 t f T F true false TRUE FALSE True False (never by a separate argument). Parsing
// stops at the first argument that is not a flag (a lone "-" is an operand) or after
// "--", which is dropped. "-h" and "-help", unless defined, ask for the usage. Flags go
// before files: an operand after the first that names a defined flag ("a.log -quiet") is
// refused rather than taken for a file, unless an operand "--" came before it.
// Errors are reported to the caller: the set writes its complaint line and the usage to
// its output and returns the error. Complaints show operands in their terminal-safe form
// (SafeName), so a crafted argument cannot rewrite the lines around it. A FlagSet is used
// by one thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"

namespace tarvel::flag {

// What Parse reports besides success.
enum class ParseError {
  Help,     // -h or -help: the usage has been written
  Invalid,  // a complaint line and the usage have been written; message() has the complaint
};

struct ParseFailure {
  ParseError kind;
  std::string message;  // empty for Help
};

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& output);

  // Defines a flag; the returned reference stays valid as long as the set does.
  std::string& String(std::string_view name, std::string_view defaultValue, std::string_view usage);
  bool& Bool(std::string_view name, bool defaultValue, std::string_view usage);
  // A flag that takes a value and hands each occurrence to set, so it may be repeated
  // (-root a -root b). An error from set is a usage error: "invalid value %q for flag
  // -NAME: " and its message. Listed as "-name value".
  void Func(std::string_view name, std::string_view usage, std::function<Status(std::string_view value)> set);

  // Replaces the usage printer (by default "Usage of NAME:" and the listing).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  void PrintUsage() const;
  // The listing of all flags in name order, each as "  -name string" (or "  -f" and a tab
  // for a head of at most four characters), then four blanks, a tab and the help text,
  // followed by (default "x") when the default is not the zero value.
  void PrintDefaults() const;

  [[nodiscard]] std::expected<void, ParseFailure> Parse(std::span<const std::string> args);
  // The operands left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  std::ostream& output() const { return output_; }
  const std::string& name() const { return name_; }

 private:
  struct Flag {
    std::string name, usage, defaultText;
    bool isBool = false;
    std::unique_ptr<std::string> text;
    std::unique_ptr<bool> boolean;
    std::function<Status(std::string_view)> func;  // set for a Func flag only
  };
  // What parseOne found: a flag it consumed, the first operand, or the end of the
  // arguments or "--" (consumed).
  enum class Step { Flag, Operand, End };
  Flag& define(Flag flag);
  std::expected<Step, ParseFailure> parseOne();
  std::optional<std::string_view> flagNamedBy(std::string_view operand) const;
  std::expected<void, ParseFailure> refuseFlagsAmongOperands();
  std::expected<Step, ParseFailure> setValue(Flag& flag, std::string_view name, std::optional<std::string_view> value);
  std::unexpected<ParseFailure> fail(std::string message);

  std::string name_;
  std::ostream& output_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::function<void()> usage_;
  std::vector<std::string> args_;
  std::span<const std::string> pending_;  // the arguments not yet looked at while Parse runs
};

}  // namespace tarvel::flag
