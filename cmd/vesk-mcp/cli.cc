#include "cmd/vesk-mcp/cli.h"

#include <sstream>
#include <utility>
#include <vector>

#include "cmd/vesk-mcp/lifecycle.h"
#include "tarvel/flag/flag.h"

namespace tarvel::veskmcp {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;

void usage(std::ostream& text, const flag::FlagSet& set) {
  text << "vesk-mcp " << serverVersion() << ": MCP server for Tarvel audit logs on standard input and output\n"
       << "\n"
       << "Usage:\n"
       << "  vesk-mcp [-root dir]...\n"
       << "\n"
       << "Flags:\n";
  set.PrintDefaults();
}

// The flag parser writes to a stream; what it wrote reaches err in one piece.
void flush(const std::ostringstream& text, io::Writer& err) {
  if (!text.str().empty()) (void)err.Write(text.str());
}

}  // namespace

std::expected<Options, int> parseOptions(std::span<const std::string> args, io::Writer& out, io::Writer& err) {
  std::ostringstream text;
  flag::FlagSet set("vesk-mcp", text);
  set.SetUsage([&] { usage(text, set); });
  std::vector<std::string> roots;
  set.Func("root",
           "confine the tools' file paths to this directory (repeatable); without -root any path is allowed",
           [&](std::string_view dir) -> Status {
             auto resolved = PathPolicy::ResolveRoot(dir);
             if (!resolved) return Fail(resolved.error());
             roots.push_back(std::move(*resolved));
             return {};
           });
  const bool& version = set.Bool("version", false, "print version and exit");
  auto parsed = set.Parse(args);
  if (parsed && !set.Args().empty()) {
    // The server reads its requests from standard input only; a file name here is a mistake.
    text << "vesk-mcp takes no operands: " << set.Args().front() << '\n';
    set.PrintUsage();
  }
  flush(text, err);
  if (!parsed) return std::unexpected(parsed.error().kind == flag::ParseError::Help ? kExitDone : kExitUsage);
  if (!set.Args().empty()) return std::unexpected(kExitUsage);
  if (version) {
    (void)out.Write(std::string(serverVersion()) + "\n");
    return std::unexpected(kExitDone);
  }
  return Options{PathPolicy(std::move(roots))};
}

}  // namespace tarvel::veskmcp
