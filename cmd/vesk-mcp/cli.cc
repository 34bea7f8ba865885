/*
 * Turns the program's arguments into server settings or an exit status. Each flag is checked by
 * its own callback while the flag parser meets it, so a bad -root, -max-answer or -lock-wait fails
 * the parse with that callback's message. Everything the parser prints gathers in one string
 * stream and reaches err in a single write. Only after a clean parse with no operands does it
 * honour -version, then turn any accepted roots into a confined file system that the path policy
 * keeps.
 */
#include "cmd/vesk-mcp/cli.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "cmd/vesk-mcp/lifecycle.h"
#include "tarvel/flag/flag.h"
#include "tarvel/io/file_system.h"

namespace tarvel::veskmcp {
namespace {

// Exit statuses returned on parseOptions' error side: 0 after help or version, 2 after any usage
// error.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;

void usage(std::ostream& text, const flag::FlagSet& set) {
  text << "vesk-mcp " << serverVersion() << ": MCP server for Tarvel audit logs on standard input and output\n"
       << "\n"
       << "Usage:\n"
       << "  vesk-mcp [-root dir]... [-max-answer bytes] [-lock-wait duration]\n"
       << "\n"
       << "Flags:\n";
  set.PrintDefaults();
}

// The flag parser writes to a stream; what it wrote reaches err in one piece.
void flush(const std::ostringstream& text, io::Writer& err) {
  // Nothing is written when the parse printed nothing, as on a plain successful start.
  if (!text.str().empty()) (void)err.Write(text.str());
}

// A decimal number without sign that fits in 64 bits, and nothing else.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, a sign, a trailing character or a value past 2^64-1 (which from_chars reports as
  // out of range) all give none; for "4k" the parse stops after the 4, so end falls short of the
  // text's end.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Status setMaxAnswer(std::size_t& bytes, std::string_view text) {
  const std::optional<std::uint64_t> value = parseCount(text);
  if (!value) return Fail("not a number of bytes");
  if (*value < kMinMaxAnswerBytes) return Fail("must be at least " + std::to_string(kMinMaxAnswerBytes));
  bytes = static_cast<std::size_t>(*value);
  return {};
}

}  // namespace

Result<std::chrono::milliseconds> parseLockWait(std::string_view text) {
  constexpr struct {
    std::string_view suffix;
    std::uint64_t millis;
  } kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60'000}};
  // An hour is far more than any append should wait; the bound keeps the product exact.
  constexpr std::uint64_t kMostMillis = 3'600'000;
  // A bare 0 is the one value that needs no unit; "0s" and "0ms" also reach zero through the loop.
  if (text == "0") return std::chrono::milliseconds(0);
  // "ms" is tried before "s" because "250ms" also ends in "s"; in the other order "250m" would
  // fail to parse and the break would reject it.
  for (const auto& unit : kUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    const std::optional<std::uint64_t> count = parseCount(text.substr(0, text.size() - unit.suffix.size()));
    // A matching suffix with a bad count ends the search, so "ms" never falls back to "s"; "s"
    // alone and "1.5s" fail here.
    if (!count) break;
    // Dividing the bound instead of multiplying the count keeps overflow out: for minutes the
    // limit is 3'600'000 / 60'000 = 60, so "60m" passes and "61m" fails.
    if (*count > kMostMillis / unit.millis) return Fail("at most 1h");
    return std::chrono::milliseconds(*count * unit.millis);
  }
  return Fail("not a duration such as 500ms, 10s or 2m");
}

std::expected<Options, int> parseOptions(std::span<const std::string> args, io::Writer& out, io::Writer& err) {
  std::ostringstream text;
  flag::FlagSet set("vesk-mcp", text);
  set.SetUsage([&] { usage(text, set); });
  std::vector<std::string> roots;
  set.Func("root",
           "confine the tools' file paths to this directory (repeatable); without -root any path is allowed",
           [&](std::string_view dir) -> Status {
             // The directory is checked now, so the parse fails at this flag, but the text as
             // given is what is kept for Confined later.
             auto resolved = PathPolicy::ResolveRoot(dir);
             if (!resolved) return Fail(resolved.error());
             roots.emplace_back(dir);
             return {};
           });
  ServerSettings settings;
  set.Func("max-answer", "the most bytes of one answer line (default 4194304); read_audit_log answers the most recent "
           "entries that fit",
           [&](std::string_view text) { return setMaxAnswer(settings.maxAnswerBytes, text); });
  set.Func("lock-wait", "how long an append waits for another process's lock on the log (default 10s; 0: not at all)",
           [&](std::string_view text) -> Status {
             auto wait = parseLockWait(text);
             if (!wait) return Fail(wait.error());
             settings.lockWait = *wait;
             return {};
           });
  const bool& version = set.Bool("version", false, "print version and exit");
  auto parsed = set.Parse(args);
  if (parsed && !set.Args().empty()) {
    // The server reads its requests from standard input only; a file name here is a mistake.
    text << "vesk-mcp takes no operands: " << set.Args().front() << '\n';
    set.PrintUsage();
  }
  // Flushed before every return, so a complaint and the usage reach err whatever the exit status.
  flush(text, err);
  // Help counts as a clean exit; every other parse error is a usage error.
  if (!parsed) return std::unexpected(parsed.error().kind == flag::ParseError::Help ? kExitDone : kExitUsage);
  if (!set.Args().empty()) return std::unexpected(kExitUsage);
  // -version is honoured only after operands are ruled out, so "-version x" is still a usage
  // error.
  if (version) {
    (void)out.Write(std::string(serverVersion()) + "\n");
    return std::unexpected(kExitDone);
  }
  // Without -root the settings keep their default path policy.
  if (roots.empty()) return Options{std::move(settings)};
  // Without confinement that holds at the open itself, -root would promise what it
  // cannot keep: refuse to start.
  auto files = io::FileSystem::Confined(roots);
  if (!files) {
    (void)err.Write("vesk-mcp: cannot confine the tools to -root: " + files.error().message() + "\n");
    return std::unexpected(kExitUsage);
  }
  settings.paths = PathPolicy(std::move(*files));
  return Options{std::move(settings)};
}

}  // namespace tarvel::veskmcp
