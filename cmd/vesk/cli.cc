#include "cmd/vesk/cli.h"

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <utility>

#include "cmd/vesk/audit_cmd.h"
#include "cmd/vesk/checkpoint_cmd.h"
#include "cmd/vesk/complaint.h"
#include "cmd/vesk/recover_cmd.h"
#include "cmd/vesk/thread_flag.h"
#include "tarvel/io/system.h"
#include "tarvel/replay/replay.h"
#include "tarvel/vesk/level.h"
#include "tarvel/vesk/pretty.h"

namespace tarvel::veskcmd {
namespace {

// The version and the build's own description of itself, both set by the build (CMake).
constexpr std::string_view kVersion = TARVEL_VERSION;
constexpr std::string_view kModuleVersion = TARVEL_MODULE_VERSION;

// Big enough that a file is written in few system calls, small enough to stay in cache.
constexpr std::size_t kStdoutBuffer = 64 * 1024;

using Subcommand = int (*)(io::Output& out, io::Output& err, std::span<const std::string> args);

// The subcommands, in the order the usage lists them.
struct SubcommandEntry {
  std::string_view name;
  std::string_view synopsis;
  std::string_view summary;
  Subcommand command;
};
constexpr SubcommandEntry kSubcommands[] = {
    {"verify", "[-pubkey k.pub] file ...", "check a hash-chained audit log's integrity", verifyCmd},
    {"keygen", "[-out audit]", "generate an Ed25519 signing keypair", keygenCmd},
    {"recover", "file", "cut off the torn tail a crash left in a log", recoverCmd},
    {"checkpoint", "-origin name file", "print a signed checkpoint of a log's head", checkpointCmd},
};
// Where the summaries of the subcommands start, counted from "vesk".
constexpr std::size_t kSummaryColumn = 39;

void writeLine(io::Output& err, std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)err.Write(line);
}

Status addCondition(std::vector<replay::WhereCondition>& where, std::string_view expression) {
  auto condition = replay::ParseWhere(expression);
  if (!condition) return Fail(condition.error());
  where.push_back(std::move(*condition));
  return {};
}

Status setBound(std::optional<log::Time>& bound, std::string_view text, log::Time now) {
  auto parsed = replay::ParseTimeBound(text, now);
  if (!parsed) return Fail(parsed.error());
  bound = *parsed;
  return {};
}

// The flags that choose records by field and time; each value is parsed as it is met, so
// that a malformed one is a usage error. Durations count back from the time of parsing.
void defineFilterFlags(flag::FlagSet& set, std::vector<replay::WhereCondition>& where, replay::TimeRange& range) {
  set.Func("where",
           "only show records where this holds: key=v, key!=v, key~text, key>n, >=, <, <=, key, !key (repeatable)",
           [&where](std::string_view expression) { return addCondition(where, expression); });
  const log::Time now = log::Time::Now();
  set.Func("since", "only show records at or after this time (RFC 3339, a date, or 15m, 2h, 3d back from now)",
           [&range, now](std::string_view text) { return setBound(range.since, text, now); });
  set.Func("until", "only show records before this time (forms as for -since)",
           [&range, now](std::string_view text) { return setBound(range.until, text, now); });
}

replay::Options replayOptions(const config& cfg) {
  return {.Level = cfg.level,
          .Grep = cfg.grep,
          .NoColor = cfg.noColor,
          .AddSource = cfg.addSource,
          .TimeFormat = cfg.timeFormat,
          .Threads = cfg.threads,
          .Keys = cfg.keys,
          .Attrs = cfg.attrs,
          .Where = cfg.where,
          .Range = cfg.range};
}

// NO_COLOR switches colour off when it is set to anything but the empty text, as the
// programs that follow this convention read it.
bool colourRefused(const Environment& env) {
  if (!env) return false;
  const std::optional<std::string> value = env("NO_COLOR");
  return value && !value->empty();
}

int replay(io::Reader& in, const config& cfg, io::Output& out, io::Output& err) {
  const replay::Options options = replayOptions(cfg);
  if (cfg.files.empty()) return replay::ReplayStream(in, out, err, options);
  // -F follows more than -f does; given both, it is the one that counts.
  if (cfg.followName && cfg.files.size() == 1) return replay::FollowName(cfg.files.front(), out, err, options);
  if (cfg.follow && cfg.files.size() == 1) return replay::FollowFile(cfg.files.front(), out, err, options);
  if (cfg.follow || cfg.followName) {
    writeLine(err, cfg.followName ? "vesk: -F requires exactly one file" : "vesk: -f requires exactly one file");
    return 2;
  }
  return replay::ReplayFiles(cfg.files, out, err, options);
}

int dispatch(io::Reader& in, io::Output& out, io::Output& err, std::span<const std::string> args,
             const Environment& env) {
  // Only the very first argument can name a subcommand, so that "-no-color verify x.log"
  // still reads the files "verify" and "x.log".
  if (!args.empty()) {
    for (const SubcommandEntry& sub : kSubcommands) {
      if (args.front() == sub.name) return sub.command(out, err, args.subspan(1));
    }
  }
  io::OutputStreamBuf errBuf(err);
  std::ostream errStream(&errBuf);
  auto cfg = parseFlags(args, out, errStream);
  if (!cfg) {
    if (cfg.error().kind != FlagStop::Invalid) return 0;
    writeComplaint(err, cfg.error().message);
    return 2;
  }
  if (colourRefused(env)) cfg->noColor = true;
  return replay(in, *cfg, out, err);
}

}  // namespace

int run(io::Reader& in, io::Output& out, io::Output& err, std::span<const std::string> args,
        const Environment& env) {
  const int code = dispatch(in, out, err, args, env);
  out.Flush();
  return code;
}

std::expected<config, FlagFailure> parseFlags(std::span<const std::string> args, io::Output& out, std::ostream& err) {
  flag::FlagSet set("vesk", err);
  set.SetUsage([&] { usage(err, set); });
  const std::string& level = set.String("level", "debug", "minimum level to show (debug, info, warn, error)");
  const std::string& grep =
      set.String("grep", "", "only show lines containing this substring (raw line, before JSON parse)");
  const bool& follow = set.Bool("f", false, "follow the file like 'tail -f' (single file only)");
  const bool& followName =
      set.Bool("F", false, "follow the file by name across rotation like 'tail -F' (single file only)");
  const bool& noColor = set.Bool("no-color", false, "disable ANSI colors");
  const bool& addSource = set.Bool("source", false, "show source file:line if present in record");
  const std::string& timeFormat = set.String("time", vesk::kDefaultTimeFormat, "strftime time format for timestamps");
  const bool& version = set.Bool("version", false, "print version and exit");
  unsigned threads = 0;
  set.Func("j", "threads that render lines (default: the CPUs this process may run on; 1: no other thread)",
           threadCount(threads));
  replay::RoleKeys keys;
  set.Func("keys", "read time, level and message from other loggers' keys: auto, or time=KEY,level=KEY,msg=KEY",
           [&](std::string_view value) -> Status {
             auto parsed = replay::ParseKeys(value);
             if (!parsed) return Fail(parsed.error());
             keys = std::move(*parsed);
             return {};
           });
  replay::AttrChoice attrs;
  set.Func("show", "show only this attribute (repeatable); time, level and message always show",
           [&](std::string_view key) -> Status { return attrs.Show.emplace_back(key), Status(); });
  set.Func("hide", "do not show this attribute (repeatable)",
           [&](std::string_view key) -> Status { return attrs.Hide.emplace_back(key), Status(); });
  std::vector<replay::WhereCondition> where;
  replay::TimeRange range;
  defineFilterFlags(set, where, range);

  if (auto parsed = set.Parse(args); !parsed) {
    const FlagStop kind = parsed.error().kind == flag::ParseError::Help ? FlagStop::Help : FlagStop::Invalid;
    return std::unexpected(FlagFailure{kind, std::move(parsed.error().message)});
  }
  // Before the level is looked at: "-version -level bogus" still just prints the version.
  if (version) {
    (void)out.Write(resolvedVersion() + "\n");
    return std::unexpected(FlagFailure{FlagStop::VersionPrinted, "version printed"});
  }
  auto minimum = vesk::LevelFromString(level);
  if (!minimum) {
    set.PrintUsage();
    return std::unexpected(FlagFailure{FlagStop::Invalid, minimum.error().message()});
  }
  return config{.level = *minimum,
                .grep = grep,
                .follow = follow,
                .followName = followName,
                .noColor = noColor,
                .addSource = addSource,
                .timeFormat = timeFormat,
                .threads = threads,
                .where = std::move(where),
                .range = range,
                .files = set.Args(),
                .keys = std::move(keys),
                .attrs = std::move(attrs)};
}

std::optional<std::string> ProcessEnvironment(std::string_view name) {
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string resolveVersion(std::string_view version, std::optional<std::string_view> moduleVersion) {
  if (!version.empty() && version != "dev") return std::string(version);
  if (moduleVersion && !moduleVersion->empty() && *moduleVersion != "(devel)") return std::string(*moduleVersion);
  return std::string(version);
}

std::string resolvedVersion() { return resolveVersion(kVersion, kModuleVersion); }

void usage(std::ostream& err, const flag::FlagSet& set) {
  std::string text = "vesk " + resolvedVersion() + ": pretty-print JSON structured logs\n\n";
  text += "Usage:\n  vesk [flags] [file ...]\n  myapp 2>&1 | vesk [flags]\n\nSubcommands:\n";
  for (const SubcommandEntry& sub : kSubcommands) {
    std::string command = "vesk " + std::string(sub.name) + " " + std::string(sub.synopsis);
    command.resize(std::max(command.size() + 1, kSummaryColumn), ' ');
    text += "  " + command + std::string(sub.summary) + "\n";
  }
  text += "\nFlags:\n";
  err << text;
  set.PrintDefaults();
}

StandardStreams::StandardStreams()
    : in(io::File::Borrow(0, "/dev/stdin")), out(1, "/dev/stdout", kStdoutBuffer), err(2, "/dev/stderr", 0, &out) {
  // A reader that goes away ("vesk big.log | head") must end the program at once and
  // quietly, as it ends every filter; a parent that ignored SIGPIPE would otherwise leave
  // vesk rendering the rest of its input into a closed pipe.
  ::signal(SIGPIPE, SIG_DFL);
  // Without this, "vesk keygen >&-" would write its report into the key file it opened.
  io::ReserveStandardDescriptors();
  io::MapLargeBuffersApart();
}

}  // namespace tarvel::veskcmd
