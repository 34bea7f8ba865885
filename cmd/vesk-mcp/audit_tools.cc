#include "cmd/vesk-mcp/audit_tools.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "cmd/vesk-mcp/checkpoint_tool.h"
#include "cmd/vesk-mcp/read_answer.h"
#include "tarvel/audit/chain.h"
#include "tarvel/audit/file.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/base/utf8.h"
#include "tarvel/io/file.h"
#include "tarvel/json/value.h"
#include "tarvel/log/level.h"
#include "tarvel/log/record.h"
#include "tarvel/log/time.h"
#include "tarvel/vesk/level.h"

namespace tarvel::veskmcp {
namespace {

RpcError invalidParams(std::string message) { return RpcError{kInvalidParams, std::move(message)}; }

struct VerifyArgs {
  std::string path;
  std::string pubkeyPath;
  std::string checkpointPath;
  std::string checkpointPubkeyPath;
  bool strict = false;

  static constexpr std::string_view kFields[] = {"path", "pubkey_path", "checkpoint_path", "checkpoint_pubkey_path",
                                                 "strict"};
  Status set(std::size_t field, json::RawValue value) {
    switch (field) {
      case 0: return setString(path, value);
      case 1: return setString(pubkeyPath, value);
      case 2: return setString(checkpointPath, value);
      case 3: return setString(checkpointPubkeyPath, value);
      default: return setBool(strict, value);
    }
  }
};

struct AppendArgs {
  std::string path;
  std::string message;
  std::string level;
  std::string attrs;  // raw JSON, decoded by decodeAttrs
  std::string privkeyPath;

  static constexpr std::string_view kFields[] = {"path", "message", "level", "attrs", "privkey_path"};
  Status set(std::size_t field, json::RawValue value) {
    switch (field) {
      case 0: return setString(path, value);
      case 1: return setString(message, value);
      case 2: return setString(level, value);
      case 3: attrs.assign(value.text); return {};
      default: return setString(privkeyPath, value);
    }
  }
};

struct ReadArgs {
  std::string path;
  std::int64_t limit = 0;
  std::string pubkeyPath;

  static constexpr std::string_view kFields[] = {"path", "limit", "pubkey_path"};
  Status set(std::size_t field, json::RawValue value) {
    if (field == 0) return setString(path, value);
    if (field == 2) return setString(pubkeyPath, value);
    auto decoded = json::DecodeInt64(value);
    if (!decoded) return Fail(decoded.error());
    limit = *decoded;
    return {};
  }
};

// A verification whose arguments, keys and checkpoint passed every check; the log has not
// been read yet.
struct VerifyRequest {
  std::string path;
  bool keyGiven = false;
  audit::VerifyOptions options;
  std::optional<audit::TrustedCheckpoint> checkpoint;
};

// The checkpoint's own key when one is named, else the log's key (or none).
std::expected<std::optional<crypto::PublicKey>, RpcError> checkpointKey(
    const VerifyArgs& args, const std::optional<crypto::PublicKey>& logKey, const io::FileSystem& files) {
  if (args.checkpointPubkeyPath.empty()) return logKey;
  return loadPub(args.checkpointPubkeyPath, files);
}

// Adds the checkpoint at args.checkpointPath to request, checked against its key.
std::expected<void, RpcError> addCheckpoint(const VerifyArgs& args, const std::optional<crypto::PublicKey>& logKey,
                                            VerifyRequest& request) {
  const io::FileSystem& files = request.options.Files;
  auto key = checkpointKey(args, logKey, files);
  if (!key) return std::unexpected(key.error());
  std::span<const crypto::PublicKey> trusted;
  if (*key) trusted = std::span(&**key, 1);
  auto checkpoint = loadCheckpoint(args.checkpointPath, trusted, files);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  request.options.Extends = checkpoint->checkpoint.Tree;
  request.checkpoint = std::move(*checkpoint);
  return {};
}

std::expected<VerifyRequest, RpcError> checkVerify(std::string_view arguments, const io::FileSystem& files) {
  auto args = unmarshalArgs<VerifyArgs>(arguments);
  if (!args) return std::unexpected(invalidParams(args.error().message()));
  if (args->path.empty()) return std::unexpected(invalidParams("verify_audit_log requires a path"));
  if (args->checkpointPath.empty() && !args->checkpointPubkeyPath.empty()) {
    return std::unexpected(invalidParams("checkpoint_pubkey_path requires a checkpoint_path"));
  }
  auto key = loadPub(args->pubkeyPath, files);
  if (!key) return std::unexpected(key.error());
  VerifyRequest request{.path = args->path, .keyGiven = key->has_value(), .options = {}, .checkpoint = {}};
  request.options.Files = files;
  request.options.Strict = args->strict;
  request.options.Tree = false;  // the answer tells the report alone
  if (*key) request.options.PublicKeys.push_back(**key);
  if (args->checkpointPath.empty()) return request;
  if (auto added = addCheckpoint(*args, *key, request); !added) return std::unexpected(added.error());
  return request;
}

// The answer for a log that verified as request asked.
Reply verifiedAnswer(const VerifyRequest& request, const audit::Verification& verified) {
  const audit::Report& report = verified.report;
  const std::string_view mode = modeLabel(request.keyGiven, report.Signed);
  std::string structured = mustMarshal([&](json::Writer& w) {
    w.BeginObject();
    if (request.checkpoint) writeCheckpoint(w, *request.checkpoint);
    w.Key("entries").Int(report.Entries);
    if (verified.inProgress > 0) w.Key("in_progress_bytes").Int(verified.inProgress);
    w.Key("mode").String(mode);
    w.Key("ok").Bool(true);
    w.Key("path").String(request.path);
    w.Key("signed").Bool(report.Signed);
    w.EndObject();
  });
  const std::string checked = request.checkpoint ? checkpointSummary(*request.checkpoint) : "";
  return toolResult("OK: " + request.path + " is intact, " + std::to_string(report.Entries) + " entries (" +
                        std::string(mode) + checked + audit::InProgressNote(verified.inProgress) + ").",
                    structured);
}

// An append whose arguments passed every check; nothing has touched the log yet.
struct AppendRequest {
  std::string path;
  std::string message;
  log::LogLevel level = log::LogLevel::Info;
  std::vector<log::LogAttr> attrs;
  std::string privkeyPath;
};

std::expected<AppendRequest, RpcError> checkAppend(std::string_view arguments) {
  auto args = unmarshalArgs<AppendArgs>(arguments);
  if (!args) return std::unexpected(invalidParams(args.error().message()));
  if (args->path.empty()) return std::unexpected(invalidParams("append_audit_entry requires a path"));
  if (args->message.empty()) return std::unexpected(invalidParams("append_audit_entry requires a message"));
  AppendRequest request;
  request.path = args->path;
  request.message = args->message;
  request.privkeyPath = args->privkeyPath;
  if (!args->level.empty()) {
    auto level = vesk::LevelFromString(args->level);
    // The argument as given, not the parser's message, which speaks for the command line.
    if (!level) return std::unexpected(invalidParams("invalid level: " + args->level));
    request.level = *level;
  }
  auto attrs = decodeAttrs(args->attrs);
  if (!attrs) return std::unexpected(invalidParams(attrs.error().message()));
  request.attrs = std::move(*attrs);
  return request;
}

// The tool error for attrs holding a member that would take the place of the entry's
// message or level: the entry would then say what the answer does not.
std::optional<std::string> entryKeyIn(const AppendRequest& request) {
  struct EntryKey {
    std::string_view key, argument;
  };
  constexpr EntryKey kEntryKeys[] = {{"level", "level"}, {"msg", "message"}};
  for (const log::LogAttr& attr : request.attrs) {
    for (const EntryKey& own : kEntryKeys) {
      if (attr.key != own.key) continue;
      return "could not append to " + request.path + ": attrs may not hold \"" + std::string(own.key) + "\" (the " +
             std::string(own.argument) + " argument is the entry's " + std::string(own.argument) + ")";
    }
  }
  return std::nullopt;
}

// Hands the record to the handler and makes it durable: the answer tells the agent that
// the entry exists, so it must survive a crash that follows the answer. The handler is
// called as the logging front end would call it (it enables every level), but for the
// entry it wrote, which the answer reports.
Result<audit::Entry> appendDurably(const audit::OpenedLog& log, AppendRequest& request) {
  const log::LogRecord record{log::Time::Now(), request.level, request.message, std::nullopt, std::move(request.attrs)};
  auto entry = log.handler->Write(record);
  if (!entry) return entry;
  if (auto synced = log.file->Sync(); !synced) return Fail(synced.error());
  return entry;
}

// The level and message as the entry's data holds them.
struct EntryHead {
  std::string level, message;
};

EntryHead headOf(const audit::Entry& entry) {
  EntryHead head;
  // The handler wrote the data and always writes both members, as strings.
  (void)json::ForEachMember(entry.Data, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == "level") return json::DecodeStringInto(value, head.level);
    if (key == "msg") return json::DecodeStringInto(value, head.message);
    return {};
  });
  return head;
}

// The tool error of an append that could not go on. A last line that is not an audit
// entry is a refusal to append (the file was opened), and a torn one names its repair.
std::string appendFailure(const std::string& path, const Error& error) {
  std::string text = "could not append to " + path + ": " + error.message();
  if (audit::TailFaultOf(error) == audit::TailFault::Torn) {
    text += "; to cut off what a crash left, run vesk recover " + path;
  }
  return text;
}

// The tool error of a log that OpenFile did not hand back: a file that opened but whose
// last line is not an audit entry, or whose lock another process held too long, is
// refused like an append, any other failure is one of opening it.
std::string openFailure(const std::string& path, const Error& error) {
  if (audit::TailFaultOf(error) != audit::TailFault::None || audit::LockTimedOut(error)) {
    return appendFailure(path, error);
  }
  return "could not open " + path + ": " + error.message();
}

// What the append's answer adds when it moved a crash remnant aside first: the agent is
// to know that bytes left the log, and where they went.
std::string movedText(const audit::LogFile& log) {
  std::string text;
  for (const audit::MovedTail& moved : log.MovedTails()) {
    text += "; moved " + std::to_string(moved.bytes) + " torn bytes to " + moved.path;
  }
  return text;
}

log::LogValue attrValue(json::Value value) {
  switch (value.type()) {
    case json::Type::String: return log::LogValue::String(value.AsString());
    case json::Type::Number:
      // A number a double would change stays a JSON value, which keeps its literal.
      if (!value.NumberLiteral().empty()) return log::LogValue::Any(std::move(value));
      return log::LogValue::Float64(value.AsDouble());
    case json::Type::Bool: return log::LogValue::Bool(value.AsBool());
    default: return log::LogValue::Any(std::move(value));  // null, arrays and objects stay whole
  }
}

}  // namespace

Reply toolVerify(std::string_view arguments, const ToolContext& context) {
  auto request = checkVerify(arguments, context.settings.paths.files());
  if (!request) return std::unexpected(request.error());
  auto verified = audit::VerifyLogFile(request->path, request->options, [](audit::Entry&&) {});
  if (!verified) return toolError("could not read " + request->path + ": " + verified.error().message());
  const audit::Report& report = verified->report;
  if (!report.OK) {
    return toolError("TAMPERED: " + request->path + ", first broken entry at index " + std::to_string(report.BadSeq) +
                     ": " + report.Reason);
  }
  return verifiedAnswer(*request, *verified);
}

Reply toolAppend(std::string_view arguments, const ToolContext& context) {
  auto request = checkAppend(arguments);
  if (!request) return std::unexpected(request.error());
  if (auto taken = entryKeyIn(*request)) return toolError(*taken);
  const io::FileSystem& files = context.settings.paths.files();
  auto signer = loadPrivateKey(request->privkeyPath, files);
  if (!signer) return toolError(signer.error());
  const bool isSigned = signer->has_value();
  auto log = audit::OpenFile(request->path, audit::Options{.Signer = std::move(*signer),
                                                           .Level = {},
                                                           .Seq = 0,
                                                           .Prev = {},
                                                           .Files = files,
                                                           .LockWait = context.settings.lockWait});
  if (!log) return toolError(openFailure(request->path, log.error()));
  auto appended = appendDurably(*log, *request);
  // The entry is synced (or the append failed) by now, so a failing close loses nothing.
  (void)log->file->Close();
  if (!appended) return toolError(appendFailure(request->path, appended.error()));
  const EntryHead head = headOf(*appended);
  std::string structured = mustMarshal([&](json::Writer& w) {
    w.BeginObject();
    w.Key("level").String(head.level);
    w.Key("message").String(head.message);
    w.Key("path").String(request->path);
    w.Key("signed").Bool(isSigned);
    w.EndObject();
  });
  return toolResult("Appended a " + head.level + " entry to " + request->path + " (" +
                        (isSigned ? "signed" : "unsigned") + ")" + movedText(*log->file) + ".",
                    structured);
}

Reply toolRead(std::string_view arguments, const ToolContext& context) {
  auto args = unmarshalArgs<ReadArgs>(arguments);
  if (!args) return std::unexpected(invalidParams(args.error().message()));
  if (args->path.empty()) return std::unexpected(invalidParams("read_audit_log requires a path"));
  if (args->limit < 0) return std::unexpected(invalidParams("limit must not be negative"));
  const io::FileSystem& files = context.settings.paths.files();
  auto key = loadPub(args->pubkeyPath, files);
  if (!key) return std::unexpected(key.error());
  RecentEntries recent(context, args->path, static_cast<std::uint64_t>(args->limit), key->has_value());
  audit::VerifyOptions options;
  options.Tree = false;  // the answer tells the report alone
  options.Files = files;
  if (*key) options.PublicKeys.push_back(**key);
  auto verified = audit::VerifyLogFile(args->path, options, [&](audit::Entry&& entry) { recent.Add(std::move(entry)); });
  if (!verified) return toolError("could not read " + args->path + ": " + verified.error().message());
  const audit::Report* report = &verified->report;
  if (!report->OK) {
    // Not even the entries before the break: the agent is to see no data from a broken log.
    return toolError("refusing to read " + args->path + ": chain is broken at entry " + std::to_string(report->BadSeq) +
                     ": " + report->Reason);
  }
  return recent.Answer(report->Signed);
}

std::expected<std::optional<crypto::PublicKey>, RpcError> loadPub(std::string_view path, const io::FileSystem& files) {
  if (path.empty()) return std::nullopt;
  const std::string shown(path);
  auto pem = audit::ReadKeyFile(path, files);
  if (!pem) return std::unexpected(invalidParams("could not read public key " + shown + ": " + pem.error().message()));
  auto key = audit::ParsePublicKeyPEM(*pem);
  if (!key) return std::unexpected(invalidParams("invalid public key " + shown + ": " + key.error().message()));
  return *key;
}

std::expected<std::optional<crypto::PrivateKey>, std::string> loadPrivateKey(std::string_view path,
                                                                            const io::FileSystem& files) {
  if (path.empty()) return std::nullopt;
  const std::string shown(path);
  auto pem = audit::ReadKeyFile(path, files);
  if (!pem) return std::unexpected("could not read private key " + shown + ": " + pem.error().message());
  auto key = audit::ParsePrivateKeyPEM(*pem);
  if (!key) return std::unexpected("invalid private key " + shown + ": " + key.error().message());
  return std::optional<crypto::PrivateKey>(std::move(*key));
}

std::string_view modeLabel(bool keyGiven, bool logSigned) {
  if (keyGiven) return "chain + signatures";
  if (logSigned) return "chain only; signatures present but unchecked, pass a public key to verify them";
  return "chain only; log is unsigned";
}

Result<std::vector<log::LogAttr>> decodeAttrs(std::string_view raw) {
  std::vector<log::LogAttr> attrs;
  if (utf8::TrimSpace(raw).empty()) return attrs;
  auto isObject = json::ForEachMember(raw, [](std::string_view, json::RawValue) -> Status { return {}; });
  if (!isObject) return Fail("attrs must be a JSON object: " + isObject.error().message());
  // Numbers keep their literal where a double would change them, so that what is signed is
  // what was sent. The object's map sorts the keys in byte order and lets a repeated key's
  // later value win.
  auto decoded = json::Parse(raw, json::Numbers::Exact);
  if (!decoded) return Fail("attrs nest too deeply: " + decoded.error().message());
  if (decoded->IsNull()) return attrs;
  attrs.reserve(decoded->AsObject().size());
  for (auto& [key, value] : decoded->AsObject()) attrs.push_back({key, attrValue(std::move(value))});
  return attrs;
}

std::string_view plural(std::int64_t count) { return count == 1 ? "y" : "ies"; }

}  // namespace tarvel::veskmcp
