// The server's message loop on any standard input. The process works in a scratch folder
// that holds, at the start of every input, a key pair (fuzz.key, fuzz.pub), a signed log of
// three entries (fixed.log), its signed checkpoint (fixed.cp) and the log cut to two
// entries (short.log), so that checkpoints can be verified, extended and refused; nothing
// else; -root confines the tools to it, and the process may write nowhere outside it
// either (cmd/testing/fuzz_scratch.h). Every line the
// server writes is one JSON object, and no input makes it fail to encode its own answer.
#include <cstdint>
#include <cstdlib>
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
int serve(io::Reader& in, io::Writer& out, io::Writer& err, const std::string& root) {
  const std::vector<std::string> args = {"-root", root};
  return veskmcp::run(in, out, err, args);
}

void requireJsonObjectLines(std::string_view out) {
  require(out.empty() || out.back() == '\n');
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    auto message = json::Validate(out.substr(start, end - start));
    require(message.has_value() && message->type == json::Type::Object);
    start = end + 1;
  }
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
  io::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  io::StringWriter out;
  io::StringWriter err;
  const int status = serve(in, out, err, *scratch);
  require(status != veskmcp::kExitInternalFault);
  requireJsonObjectLines(out.text());
  return 0;
}
