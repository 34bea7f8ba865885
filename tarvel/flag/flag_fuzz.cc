// The flag parser on any command line: the input is split at line feeds into arguments
// and parsed against the flags of the vesk program. What is left after the flags is
// always the unparsed tail of the arguments.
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
  if (set.Parse(args)) {
    const auto& operands = set.Args();
    require(operands.size() <= args.size() && std::equal(operands.begin(), operands.end(), args.end() - operands.size()));
  }
  return 0;
}
