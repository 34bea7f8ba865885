#include "cmd/vesk/audit_cmd.h"

#include <optional>
#include <ostream>

#include "cmd/vesk/subcommand_flags.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/flag/flag.h"
#include "tarvel/io/file.h"

namespace tarvel::veskcmd {
namespace {

constexpr std::string_view kVerifyUsage =
    "vesk verify: check the integrity of a hash-chained audit log\n"
    "\n"
    "Usage:\n"
    "  vesk verify [-pubkey audit.pub] [-quiet] file ...\n"
    "\n"
    "Exit codes:\n"
    "  0  every file is intact\n"
    "  1  a file was tampered with\n"
    "  2  a file could not be read, or the key could not be loaded\n"
    "\n"
    "Flags:\n";

constexpr std::string_view kKeygenUsage =
    "vesk keygen: generate an Ed25519 keypair for signing audit logs\n"
    "\n"
    "Usage:\n"
    "  vesk keygen [-out audit] [-force]\n"
    "\n"
    "Flags:\n";

// Permission bits requested for new key files: the private key stays with its owner.
constexpr unsigned kPrivateKeyPerm = 0600;
constexpr unsigned kPublicKeyPerm = 0644;

void writeText(Output& output, std::string text) { (void)output.Write(text); }

Result<crypto::PublicKey> loadPublicKey(std::string_view path) {
  auto pem = audit::ReadKeyFile(path);
  if (!pem) return Fail(pem.error());
  return audit::ParsePublicKeyPEM(*pem);
}

// The outcome of one file, in the order of precedence of the exit codes.
enum class Verdict { Intact, Error, Tampered };

Verdict verifyOne(const std::string& path, const std::optional<crypto::PublicKey>& key, bool quiet, Output& out,
                  Output& err) {
  auto report = audit::VerifyFile(path, key);
  if (!report) {
    if (!quiet) writeText(err, "vesk: " + path + ": " + report.error().message() + "\n");
    return Verdict::Error;
  }
  if (!report->OK) {
    if (!quiet) {
      writeText(out, "FAIL " + path + ", tampering detected at entry " + std::to_string(report->BadSeq) + ": " +
                         report->Reason + "\n");
    }
    return Verdict::Tampered;
  }
  if (!quiet) {
    writeText(out, "OK   " + path + ", " + std::to_string(report->Entries) + " entries intact (" +
                       std::string(modeLabel(key.has_value(), report->Signed)) + ")\n");
  }
  return Verdict::Intact;
}

// An existing file is rewritten in place. The private key file also loses any bit beyond
// 0600 before the key goes in: a key written over a world-readable file must not stay
// readable by everyone.
Status writeKeyFile(const std::string& path, std::string_view pem, unsigned perm) {
  auto file = io::File::CreateTruncate(path, perm);
  if (!file) return Fail(file.error());
  if (perm == kPrivateKeyPerm) {
    if (auto restricted = file->RestrictPermissions(perm); !restricted) return restricted;
  }
  if (auto written = file->Write(pem); !written) return written;
  return file->Close();
}

Status generateKeyFiles(const std::string& privatePath, const std::string& publicPath) {
  auto pair = audit::GenerateKey();
  if (!pair) return Fail(pair.error());
  auto privatePem = audit::MarshalPrivateKeyPEM(pair->privateKey.bytes());
  if (!privatePem) return Fail(privatePem.error());
  auto publicPem = audit::MarshalPublicKeyPEM(pair->publicKey);
  if (!publicPem) return Fail(publicPem.error());
  if (auto written = writeKeyFile(privatePath, *privatePem, kPrivateKeyPerm); !written) return written;
  return writeKeyFile(publicPath, *publicPem, kPublicKeyPerm);
}

}  // namespace

int verifyCmd(Output& out, Output& err, std::span<const std::string> args) {
  SubcommandFlags flags("vesk verify", kVerifyUsage, err);
  const std::string& pubkey =
      flags.set().String("pubkey", "", "Ed25519 public key PEM; when set, every entry must carry a valid signature");
  const bool& quiet = flags.set().Bool("quiet", false, "print nothing, rely on the exit code (0 ok, 1 tampered, 2 error)");
  if (auto stop = flags.parse(args)) return *stop;
  const std::vector<std::string>& files = flags.set().Args();
  if (files.empty()) {
    writeText(err, "vesk: verify needs at least one file\n");
    flags.set().PrintUsage();
    return 2;
  }
  std::optional<crypto::PublicKey> key;
  if (!pubkey.empty()) {
    auto loaded = loadPublicKey(pubkey);
    if (!loaded) {
      writeText(err, "vesk: " + loaded.error().message() + "\n");
      return 2;
    }
    key = *loaded;
  }
  Verdict worst = Verdict::Intact;
  for (const std::string& path : files) worst = std::max(worst, verifyOne(path, key, quiet, out, err));
  switch (worst) {
    case Verdict::Tampered: return 1;
    case Verdict::Error: return 2;
    case Verdict::Intact: break;
  }
  return 0;
}

int keygenCmd(Output& out, Output& err, std::span<const std::string> args) {
  SubcommandFlags flags("vesk keygen", kKeygenUsage, err);
  const std::string& base = flags.set().String("out", "audit", "base name for the key files (writes <out>.key and <out>.pub)");
  const bool& force = flags.set().Bool("force", false, "overwrite existing key files");
  if (auto stop = flags.parse(args)) return *stop;
  const std::string privatePath = base + ".key";
  const std::string publicPath = base + ".pub";
  if (!force) {
    for (const std::string& path : {privatePath, publicPath}) {
      if (io::Exists(path)) {
        writeText(err, "vesk: " + path + " already exists (use -force to overwrite)\n");
        return 2;
      }
    }
  }
  if (auto written = generateKeyFiles(privatePath, publicPath); !written) {
    writeText(err, "vesk: " + written.error().message() + "\n");
    return 1;
  }
  writeText(out, "wrote " + privatePath + " (private key, keep it secret and off the logging host)\n");
  writeText(out, "wrote " + publicPath + " (public key, share it with whoever verifies the log)\n");
  return 0;
}

std::string_view modeLabel(bool keyGiven, bool logSigned) {
  if (keyGiven) return "chain + signatures";
  if (logSigned) return "chain only; signatures present but unchecked, pass -pubkey to verify them";
  return "chain only; log is unsigned";
}

}  // namespace tarvel::veskcmd
