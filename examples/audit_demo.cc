// Makes a key pair, writes a small signed audit log, verifies it, then verifies a copy in
// which one entry was edited. Usage: audit_demo DIR (DIR must exist).
#include <iostream>
#include <string>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/file.h"

using namespace tarvel;

namespace {

Status writeFile(const std::string& path, std::string_view content, unsigned perm) {
  auto file = io::File::CreateTruncate(path, perm);
  if (!file) return Fail(file.error());
  return file->Write(content);
}

std::string signedLog(const crypto::PrivateKey& key) {
  const char* messages[] = {"service started", "user alice logged in", "config changed", "user alice logged out"};
  std::string log;
  audit::Hash prev = audit::kGenesis;
  std::uint64_t seq = 0;
  for (const char* msg : messages) {
    audit::Entry e{.Seq = seq, .Time = "2026-12-16T10:00:0" + std::to_string(seq) + "Z",
                   .Prev = crypto::HexEncode(prev),
                   .Data = std::string(R"({"level":"INFO","msg":")") + msg + "\"}", .Hash = {}, .Sig = {}};
    prev = audit::entryHash(e.Seq, e.Time, e.Data, prev);
    e.Hash = crypto::HexEncode(prev);
    e.Sig = crypto::HexEncode(crypto::Sign(key, prev));
    log += audit::EntryLine(e);
    ++seq;
  }
  return log;
}

void show(const std::string& path, const crypto::PublicKey& key) {
  auto report = audit::VerifyFile(path, key);
  if (!report) {
    std::cout << "ERROR " << path << ": " << report.error().message() << "\n";
  } else if (report->OK) {
    std::cout << "OK   " << path << ", " << report->Entries << " entries intact (chain + signatures)\n";
  } else {
    std::cout << "FAIL " << path << ", tampering detected at entry " << report->BadSeq << ": " << report->Reason
              << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: audit_demo DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  auto pair = audit::GenerateKey();
  if (!pair) return std::cerr << pair.error().message() << "\n", 1;
  auto pub = audit::MarshalPublicKeyPEM(pair->publicKey).value();
  if (!writeFile(dir + "/audit.key", audit::MarshalPrivateKeyPEM(pair->privateKey.bytes()).value(), 0600) ||
      !writeFile(dir + "/audit.pub", pub, 0644)) {
    return std::cerr << "could not write the key files\n", 1;
  }
  std::cout << "wrote " << dir << "/audit.key and " << dir << "/audit.pub\n" << pub;

  std::string log = signedLog(pair->privateKey);
  std::cout << "\n" << log << "\n";
  std::string tampered = log;
  tampered.replace(tampered.find("config changed"), 14, "config CHANGED");
  if (!writeFile(dir + "/audit.log", log, 0600) || !writeFile(dir + "/tampered.log", tampered, 0600)) {
    return std::cerr << "could not write the logs\n", 1;
  }
  auto key = audit::ParsePublicKeyPEM(io::ReadWholeFile(dir + "/audit.pub").value()).value();
  show(dir + "/audit.log", key);
  show(dir + "/tampered.log", key);
  return 0;
}
