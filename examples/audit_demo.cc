// Writes a small signed audit log through the logging front end, verifies it, then
// verifies a copy in which one entry was edited. Usage: audit_demo DIR (DIR must exist).
#include <iostream>
#include <string>

#include "tarvel/audit/file.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/io/file.h"
#include "tarvel/log/handler.h"

using namespace tarvel;

namespace {

Status writeLog(const std::string& path, const crypto::PrivateKey& key) {
  auto log = audit::OpenFile(path, audit::Options{.Signer = key, .Level = {}, .Seq = 0, .Prev = {}});
  if (!log) return Fail(log.error());
  log::Logger logger(log->handler);
  // Every call returns the handler's error: an entry that did not reach the file is never
  // mistaken for one that did.
  for (auto status : {logger.Info("service started", {log::Str("version", "0.3.0")}),
                      logger.Info("user logged in", {log::Str("user", "alice"), log::Int("session", 41)}),
                      logger.Warn("config changed", {log::Str("key", "retention"), log::Str("to", "30d")}),
                      logger.Info("user logged out", {log::Str("user", "alice")})}) {
    if (!status) return status;
  }
  if (auto synced = log->file->Sync(); !synced) return synced;
  return log->file->Close();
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
  const std::string logPath = dir + "/app-audit.log";
  if (auto written = writeLog(logPath, pair->privateKey); !written) {
    return std::cerr << "audit_demo: " << written.error().message() << "\n", 1;
  }
  auto log = io::ReadWholeFile(logPath).value();
  std::cout << log;
  show(logPath, pair->publicKey);

  log.replace(log.find("retention"), 9, "RETENTION");
  const std::string tamperedPath = dir + "/app-audit-tampered.log";
  if (auto file = io::File::CreateTruncate(tamperedPath, 0600); !file || !file->Write(log)) {
    return std::cerr << "audit_demo: could not write " << tamperedPath << "\n", 1;
  }
  show(tamperedPath, pair->publicKey);
  return 0;
}
