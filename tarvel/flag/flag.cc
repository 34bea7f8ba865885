#include "tarvel/flag/flag.h"

#include <cassert>
#include <optional>
#include <utility>

#include "tarvel/base/quote.h"
#include "tarvel/base/terminal_text.h"

namespace tarvel::flag {
namespace {

// The words a boolean flag accepts after "=": the same set users know from other tools,
// so "-force=True" and "-force=0" both work and a typo is refused instead of guessed.
std::optional<bool> parseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

// A help text with several lines keeps the indentation of the listing on each of them.
std::string indentUsage(std::string_view usage) {
  std::string out;
  for (char c : usage) {
    out += c;
    if (c == '\n') out += "    \t";
  }
  return out;
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), output_(output) {}

FlagSet::Flag& FlagSet::define(Flag flag) {
  const auto [it, inserted] = flags_.emplace(flag.name, std::move(flag));
  assert(inserted && "flag defined twice");
  return it->second;
}

std::string& FlagSet::String(std::string_view name, std::string_view defaultValue, std::string_view usage) {
  return *define({std::string(name), std::string(usage), std::string(defaultValue), false,
                  std::make_unique<std::string>(defaultValue), nullptr, {}})
              .text;
}

bool& FlagSet::Bool(std::string_view name, bool defaultValue, std::string_view usage) {
  return *define({std::string(name), std::string(usage), defaultValue ? "true" : "false", true, nullptr,
                  std::make_unique<bool>(defaultValue), {}})
              .boolean;
}

void FlagSet::Func(std::string_view name, std::string_view usage, std::function<Status(std::string_view)> set) {
  define({std::string(name), std::string(usage), "", false, nullptr, nullptr, std::move(set)});
}

void FlagSet::PrintUsage() const {
  if (usage_) {
    usage_();
    return;
  }
  output_ << "Usage of " << name_ << ":\n";
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  std::string listing;
  for (const auto& [name, flag] : flags_) {
    std::string head = "  -" + name;
    if (!flag.isBool) head += flag.func ? " value" : " string";
    listing += head;
    // A short head ("  -f") leaves room for the help on the same line.
    listing += head.size() <= 4 ? "\t" : "\n    \t";
    listing += indentUsage(flag.usage);
    if (flag.isBool && flag.defaultText == "true") listing += " (default true)";
    if (!flag.isBool && !flag.defaultText.empty()) listing += " (default " + Quote(flag.defaultText) + ")";
    listing += '\n';
  }
  output_ << listing;
}

std::unexpected<ParseFailure> FlagSet::fail(std::string message) {
  message = SafeName(message);
  output_ << message << '\n';
  PrintUsage();
  return std::unexpected(ParseFailure{ParseError::Invalid, std::move(message)});
}

std::expected<void, ParseFailure> FlagSet::Parse(std::span<const std::string> args) {
  pending_ = args;
  std::expected<Step, ParseFailure> step;
  do {
    step = parseOne();
    if (!step) return std::unexpected(step.error());
  } while (*step == Step::Flag);
  if (*step == Step::Operand) {
    if (auto refused = refuseFlagsAmongOperands(); !refused) return refused;
  }
  args_.assign(pending_.begin(), pending_.end());
  pending_ = {};
  return {};
}

// The name of the defined flag that operand would set if it came before the files.
std::optional<std::string_view> FlagSet::flagNamedBy(std::string_view operand) const {
  if (operand.size() < 2 || operand[0] != '-') return std::nullopt;
  std::string_view name = operand.substr(operand[1] == '-' ? 2 : 1);
  name = name.substr(0, name.find('='));
  const auto it = flags_.find(name);
  if (name.empty() || it == flags_.end()) return std::nullopt;
  return it->first;
}

// "vesk verify audit.log -pubkey ops.pub" would otherwise check audit.log without the key
// and report a key file as a tampered log: a flag after a file is a mistake far more
// often than a file named like a flag, which "./-pubkey" still names. An operand "--"
// says that the rest are files, whatever they look like.
std::expected<void, ParseFailure> FlagSet::refuseFlagsAmongOperands() {
  const std::string_view firstFile = pending_.front();
  for (std::string_view operand : pending_.subspan(1)) {
    if (operand == "--") break;
    if (const auto name = flagNamedBy(operand)) {
      return fail("flag -" + std::string(*name) + " given after the file " + std::string(firstFile) +
                  ": flags go before files (a file of that name: ./" + std::string(operand) + ")");
    }
  }
  return {};
}

std::expected<FlagSet::Step, ParseFailure> FlagSet::parseOne() {
  if (pending_.empty()) return Step::End;
  const std::string_view arg = pending_.front();
  if (arg.size() < 2 || arg[0] != '-') return Step::Operand;  // a lone "-" included
  pending_ = pending_.subspan(1);
  if (arg == "--") return Step::End;

  const std::size_t dashes = arg[1] == '-' ? 2 : 1;
  std::string_view name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(arg));
  std::optional<std::string_view> value;
  if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const auto it = flags_.find(name);
  if (it != flags_.end()) return setValue(it->second, name, value);
  if (name == "help" || name == "h") {
    PrintUsage();
    return std::unexpected(ParseFailure{ParseError::Help, {}});
  }
  return fail("flag provided but not defined: -" + std::string(name));
}

std::expected<FlagSet::Step, ParseFailure> FlagSet::setValue(Flag& flag, std::string_view name,
                                                             std::optional<std::string_view> value) {
  if (flag.isBool) {
    // A boolean never takes the next argument: "-f false" sets -f and names a file "false".
    const std::optional<bool> parsed = value ? parseBool(*value) : true;
    if (!parsed) return fail("invalid boolean value " + Quote(*value) + " for -" + std::string(name) + ": parse error");
    *flag.boolean = *parsed;
    return Step::Flag;
  }
  if (!value && !pending_.empty()) {
    value = pending_.front();
    pending_ = pending_.subspan(1);
  }
  if (!value) return fail("flag needs an argument: -" + std::string(name));
  if (flag.func) {
    if (auto set = flag.func(*value); !set) {
      return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) + ": " + set.error().message());
    }
    return Step::Flag;
  }
  flag.text->assign(*value);
  return Step::Flag;
}

}  // namespace tarvel::flag
