// The flag parser on any command line: the input is split at line feeds into arguments
// and parsed against the flags of the vesk program. What is left after the flags is
// always the unparsed tail of the arguments; when the flags ended at a file, no operand
// after it names a defined flag before an operand "--"; a complaint holds no character a
// terminal would obey.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/flag/flag.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

const std::string_view kFlagNames[] = {"level", "grep", "f", "no-color", "time"};

// Whether the operand would set one of the flags if it came before the files.
bool namesAFlag(std::string_view operand) {
  if (operand.size() < 2 || operand[0] != '-') return false;
  std::string_view name = operand.substr(operand[1] == '-' ? 2 : 1);
  name = name.substr(0, name.find('='));
  return std::find(std::begin(kFlagNames), std::end(kFlagNames), name) != std::end(kFlagNames);
}

// Operands that follow a first file, up to an operand "--", never name a flag. When the
// argument before the operands is "--", it may have ended the flags; then any is a file.
void checkOperands(const std::vector<std::string>& args, const std::vector<std::string>& operands) {
  const bool afterDashes = operands.size() < args.size() && args[args.size() - operands.size() - 1] == "--";
  if (afterDashes || operands.empty()) return;
  for (std::size_t i = 1; i < operands.size() && operands[i] != "--"; ++i) require(!namesAFlag(operands[i]));
}

bool terminalSafe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::vector<std::string> splitArguments(std::string_view text) {
  std::vector<std::string> args;
  if (text.empty()) return args;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = splitArguments(std::string_view(reinterpret_cast<const char*>(data), size));
  std::ostringstream output;
  tarvel::flag::FlagSet set("vesk", output);
  set.String("level", "debug", "minimum level to show");
  set.String("grep", "", "only show lines containing this substring");
  set.Bool("f", false, "follow the file");
  set.Bool("no-color", false, "disable ANSI colors");
  set.String("time", "%H:%M:%S.%3N", "strftime time format\nfor timestamps");
  const auto parsed = set.Parse(args);
  if (!parsed) {
    require(terminalSafe(parsed.error().message));
    return 0;
  }
  const auto& operands = set.Args();
  require(operands.size() <= args.size() && std::equal(operands.begin(), operands.end(), args.end() - operands.size()));
  checkOperands(args, operands);
  return 0;
}
