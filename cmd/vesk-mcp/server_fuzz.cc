// The server's message loop on any standard input. The process works in a scratch folder
// that holds, at the start of every input, a key pair (fuzz.key, fuzz.pub), a signed log of
// three entries (fixed.log), its signed checkpoint (fixed.cp) and the log cut to two
// entries (short.log), so that checkpoints can be verified, extended and refused; nothing
// else; -root confines the tools to it, and the process may write nowhere outside it
// either (cmd/testing/fuzz_scratch.h). Some inputs run under a small -max-answer.
//
// Properties: every line the server writes is one JSON object within its -max-answer,
// and no input makes it fail to encode its own answer; every append that the log took
// stores exactly the message, level and attrs asked for (each number standing for the
// number sent, compared as decimals), attrs never hold "msg" or "level", and every append
// answered as done is in the log. The lines are served one at a time, which the server
// allows as it keeps no state between requests, so that each request's effect on the log
// is seen on its own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/testing/fuzz_scratch.h"
#include "cmd/vesk-mcp/server.h"
#include "tarvel/audit/chain.h"
#include "tarvel/audit/checkpoint.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/merkle.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"
#include "tarvel/log/level.h"
#include "tarvel/vesk/level.h"

namespace {

using namespace tarvel;

void require(bool holds) {
  if (!holds) std::abort();
}

const std::string* scratch = nullptr;

constexpr std::string_view kOrigin = "fuzz.example/audit";

struct ScratchFiles {
  std::string privatePem, publicPem, log, shortLog, checkpoint;
};

struct SignedLog {
  std::vector<std::string> lines;
  audit::TreeHead head;  // over all of them
};

// A signed log of n entries with fixed times.
SignedLog signedLog(const crypto::PrivateKey& key, int n) {
  SignedLog log;
  audit::MerkleTree tree;
  audit::Hash prev = audit::kGenesis;
  for (int seq = 0; seq < n; ++seq) {
    audit::Entry entry{.Seq = static_cast<std::uint64_t>(seq), .Time = "2025-01-01T00:00:00Z",
                       .Prev = crypto::HexEncode(prev), .Data = R"({"level":"INFO","msg":"event"})", .Hash = {}, .Sig = {}};
    prev = audit::entryHash(entry.Seq, entry.Time, entry.Data, prev);
    entry.Hash = crypto::HexEncode(prev);
    entry.Sig = crypto::HexEncode(crypto::Sign(key, prev));
    log.lines.push_back(audit::EntryLine(entry));
    tree.Append(prev);
  }
  log.head = tree.Head();
  return log;
}

// The files of the scratch folder; the key is that of the signed test logs, seed 00 01 ... 1f.
ScratchFiles makeScratchFiles() {
  std::uint8_t seed[crypto::kSeedSize];
  for (std::size_t i = 0; i < crypto::kSeedSize; ++i) seed[i] = static_cast<std::uint8_t>(i);
  const auto key = crypto::PrivateKey::FromSeed(seed);
  const SignedLog log = signedLog(key, 3);
  return {audit::MarshalPrivateKeyPEM(key.bytes()).value(), audit::MarshalPublicKeyPEM(key.publicKey()).value(),
          log.lines[0] + log.lines[1] + log.lines[2], log.lines[0] + log.lines[1],
          audit::SignCheckpoint(audit::Checkpoint{.Origin = std::string(kOrigin), .Tree = log.head}, key).value()};
}

void writeFile(const char* name, std::string_view content) {
  auto file = io::File::CreateTruncate(name, 0600);
  require(file.has_value() && file->Write(content).has_value());
}

// The server with its file access confined to root, so that no input writes outside it.
int serve(io::Reader& in, io::Writer& out, io::Writer& err, const std::string& root, std::size_t maxAnswer) {
  const std::vector<std::string> args = {"-root", root, "-max-answer", std::to_string(maxAnswer)};
  return veskmcp::run(in, out, err, args);
}

void requireJsonObjectLinesWithin(std::string_view out, std::size_t maxAnswer) {
  require(out.empty() || out.back() == '\n');
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    require(end + 1 - start <= maxAnswer);
    auto message = json::Validate(out.substr(start, end - start));
    require(message.has_value() && message->type == json::Type::Object);
    start = end + 1;
  }
}

// The number a JSON number literal stands for, as sign, significant digits and the power
// of ten of the first digit, so that two literals of one number give the same text. Worked
// out apart from the writer's own comparison, to check it.
std::string canonicalNumber(std::string_view literal) {
  std::string sign;
  if (literal.starts_with('-')) {
    sign = "-";
    literal.remove_prefix(1);
  }
  const std::size_t e = std::min(literal.find_first_of("eE"), literal.size());
  std::string_view exponent = e < literal.size() ? literal.substr(e + 1) : "0";
  const std::string_view mantissa = literal.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::string digits = std::string(mantissa.substr(0, point)) + std::string(mantissa.substr(std::min(point + 1, mantissa.size())));
  const std::size_t leading = std::min(digits.find_first_not_of('0'), digits.size());
  if (leading == digits.size()) return "0";
  digits.erase(digits.find_last_not_of('0') + 1);
  digits.erase(0, leading);
  const bool negativeExponent = exponent.starts_with('-');
  if (negativeExponent || exponent.starts_with('+')) exponent.remove_prefix(1);
  exponent.remove_prefix(std::min(exponent.find_first_not_of('0'), exponent.size()));
  // No written double has an exponent of 16 digits: such a literal must have been kept.
  if (exponent.size() > 15) return sign + digits + "e" + (negativeExponent ? "-" : "") + std::string(exponent);
  const long long power = std::stoll(exponent.empty() ? "0" : std::string(exponent));
  return sign + digits + "e" +
         std::to_string((negativeExponent ? -power : power) + static_cast<long long>(point) -
                        static_cast<long long>(leading) - 1);
}

// The elements of a valid JSON array: its text cut at the commas outside nested values
// and strings.
std::vector<json::RawValue> elementsOf(json::RawValue array) {
  std::vector<json::RawValue> elements;
  const std::string_view text = array.text;
  std::size_t depth = 0, start = 1;
  bool inString = false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      elements.push_back(json::Validate(text.substr(start, i - start)).value());
      start = i + 1;
    }
  }
  const std::string_view last = text.substr(start, text.size() - 1 - start);
  if (last.find_first_not_of(" \t\r\n") != std::string_view::npos) elements.push_back(json::Validate(last).value());
  return elements;
}

// The members of a valid JSON object, a repeated name's later value winning.
std::map<std::string, json::RawValue> membersOf(json::RawValue object) {
  std::map<std::string, json::RawValue> members;
  require(json::ForEachMember(object, [&](std::string_view key, json::RawValue value) -> Status {
            members.insert_or_assign(std::string(key), value);
            return {};
          }).has_value());
  return members;
}

// Whether what the log holds is what was sent: the same structure and texts, and numbers
// that stand for the same number whatever their spelling.
bool sameValue(json::RawValue sent, json::RawValue stored) {
  if (sent.type != stored.type) return false;
  switch (sent.type) {
    case json::Type::Number: return canonicalNumber(sent.text) == canonicalNumber(stored.text);
    case json::Type::String: return json::DecodeString(sent) == json::DecodeString(stored);
    case json::Type::Array: {
      const auto a = elementsOf(sent), b = elementsOf(stored);
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameValue(a[i], b[i])) return false;
      }
      return true;
    }
    case json::Type::Object: {
      const auto a = membersOf(sent), b = membersOf(stored);
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a) {
        if (!b.contains(key) || !sameValue(value, b.at(key))) return false;
      }
      return true;
    }
    default: return sent.text == stored.text;
  }
}

// Whether path names a file in the scratch folder: a file elsewhere is never written, and
// may grow on its own.
bool insideScratch(const std::string& path) {
  if (path.empty()) return false;
  static const std::string root = std::filesystem::canonical(*scratch).string() + "/";
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return !error && resolved.string().starts_with(root);
}

// An append_audit_entry call as the tool reads its arguments.
struct AppendCall {
  std::string path, message, level;
  std::string attrs;  // raw JSON as sent; empty when not given
};

// The raw value of member raw of an object whose member named stands at name, as the
// server decodes them; none when the object does not decode or names something else.
std::optional<std::string> rawWhereNamed(std::string_view object, std::string_view named, std::string_view name,
                                         std::string_view raw) {
  std::string given, value;
  const std::string_view fields[] = {named, raw};
  auto decoded = json::DecodeObject(object, fields, [&](std::size_t field, json::RawValue member) -> Status {
    if (field == 0) return json::DecodeStringInto(member, given);
    value.assign(member.text);
    return {};
  });
  if (!decoded || given != name) return std::nullopt;
  return value;
}

std::optional<AppendCall> appendCallIn(std::string_view line) {
  auto params = rawWhereNamed(line, "method", "tools/call", "params");
  if (!params) return std::nullopt;
  auto arguments = rawWhereNamed(*params, "name", "append_audit_entry", "arguments");
  if (!arguments) return std::nullopt;
  AppendCall append;
  constexpr std::string_view kArguments[] = {"path", "message", "level", "attrs"};
  auto decoded = json::DecodeObject(*arguments, kArguments, [&](std::size_t field, json::RawValue value) -> Status {
    if (field == 3) {
      append.attrs.assign(value.text);
      return {};
    }
    return json::DecodeStringInto(value, field == 0 ? append.path : field == 1 ? append.message : append.level);
  });
  if (!decoded || !insideScratch(append.path)) return std::nullopt;
  return append;
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// What the log took from call, checked against what call asked for.
void requireStoredAsSent(const AppendCall& call, std::string_view line) {
  require(line.ends_with('\n') && line.find('\n') == line.size() - 1);
  auto entry = audit::ParseEntry(line.substr(0, line.size() - 1));
  require(entry.has_value());
  auto data = membersOf(json::Validate(entry->Data).value());
  require(data.contains("msg") && json::DecodeString(data.at("msg")) == call.message);
  std::string level = "INFO";
  if (!call.level.empty()) level = log::LevelText(vesk::LevelFromString(call.level).value());
  require(data.contains("level") && json::DecodeString(data.at("level")) == level);
  data.erase("msg");
  data.erase("level");
  std::map<std::string, json::RawValue> sent;
  if (auto attrs = json::Validate(call.attrs); attrs && attrs->type == json::Type::Object) sent = membersOf(*attrs);
  require(!sent.contains("msg") && !sent.contains("level"));
  require(sent.size() == data.size());
  for (const auto& [key, value] : sent) require(data.contains(key) && sameValue(value, data.at(key)));
}

bool answeredAsDone(std::string_view out) {
  return out.find(R"("isError":false)") != std::string_view::npos;
}

// Serves one request line and checks what it did to the log it names.
void serveLine(std::string_view line, std::size_t maxAnswer) {
  const std::optional<AppendCall> append = appendCallIn(line);
  const std::uintmax_t before = append ? sizeOf(append->path) : 0;
  io::StringReader in(line);
  io::StringWriter out;
  io::StringWriter err;
  const int status = serve(in, out, err, *scratch, maxAnswer);
  require(status != veskmcp::kExitInternalFault);
  requireJsonObjectLinesWithin(out.text(), maxAnswer);
  if (!append) return;
  const std::uintmax_t after = sizeOf(append->path);
  if (after == before) {
    require(!answeredAsDone(out.text()));
    return;
  }
  auto content = io::ReadWholeFile(append->path);
  require(content.has_value() && content->size() == after);
  requireStoredAsSent(*append, std::string_view(*content).substr(before));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  scratch = &fuzztest::enterScratchFolder(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFiles files = makeScratchFiles();
  fuzztest::emptyFolder(*scratch);
  writeFile("fuzz.key", files.privatePem);
  writeFile("fuzz.pub", files.publicPem);
  writeFile("fixed.log", files.log);
  writeFile("short.log", files.shortLog);
  writeFile("fixed.cp", files.checkpoint);
  // The input's length picks the bound, so that every seed meets each of them as it grows.
  constexpr std::size_t kMaxAnswers[] = {veskmcp::kMinMaxAnswerBytes, 65536, veskmcp::kDefaultMaxAnswerBytes};
  const std::size_t maxAnswer = kMaxAnswers[size % std::size(kMaxAnswers)];
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\n'), input.size() - 1);
    serveLine(input.substr(0, end + 1), maxAnswer);
    input.remove_prefix(end + 1);
  }
  return 0;
}
