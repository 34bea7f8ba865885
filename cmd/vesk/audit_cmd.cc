#include "cmd/vesk/audit_cmd.h"

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

// One key file of the pair: its name, its PEM text and the permission bits it is made with.
struct KeyFile {
  std::string path;
  std::string pem;
  unsigned perm;
};

std::string alreadyExists(const std::string& path) { return path + " already exists (use -force to overwrite)"; }

// Files this run has made and not yet handed over: removed if the run fails, so that
// neither a half pair nor a temporary file is left behind.
class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    for (const std::string& path : paths_) (void)io::Remove(path);
  }
  void add(std::string path) { paths_.push_back(std::move(path)); }
  void handOver(const std::string& path) { std::erase(paths_, path); }

 private:
  std::vector<std::string> paths_;
};

// The bytes reach the disk before the file counts as written.
Status writeDurably(io::File& file, std::string_view bytes) {
  if (auto written = file.Write(bytes); !written) return written;
  if (auto synced = file.Sync(); !synced) return synced;
  return file.Close();
}

// Without -force only new files are made: the exclusive create fails on any name that
// exists, a symlink included (dangling or not), and never follows one, so a key lands in
// a file of this run's own making. A name that appeared since the check is reported as
// existing, like one that was there before it.
Status createKeyFiles(std::span<const KeyFile> keys) {
  Leftovers made;
  for (const KeyFile& key : keys) {
    auto file = io::File::CreateExclusive(key.path, key.perm);
    if (!file && file.error().sysErrno() == EEXIST) return Fail(Error(alreadyExists(key.path), EEXIST));
    if (!file) return Fail(file.error());
    made.add(key.path);
    if (auto written = writeDurably(*file, key.pem); !written) return written;
  }
  for (const KeyFile& key : keys) made.handOver(key.path);
  return io::SyncDirectoryOf(keys.front().path);
}

// With -force each key goes into a new temporary file beside its name, reaches the disk,
// and only then is renamed over the old name. The rename replaces whatever the name is,
// a symlink itself rather than its target, and a crash leaves each name with its old
// file or its new one, never with a truncated one.
Status replaceKeyFiles(std::span<const KeyFile> keys) {
  Leftovers made;
  std::vector<std::string> temporaries;
  for (const KeyFile& key : keys) {
    auto temporary = io::CreateTemporaryBeside(key.path, key.perm);
    if (!temporary) return Fail(temporary.error());
    made.add(temporary->path);
    temporaries.push_back(temporary->path);
    if (auto written = writeDurably(temporary->file, key.pem); !written) return written;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (auto renamed = io::Rename(temporaries[i], keys[i].path); !renamed) return renamed;
    made.handOver(temporaries[i]);
  }
  return io::SyncDirectoryOf(keys.front().path);
}

Result<std::vector<KeyFile>> generateKeyFiles(const std::string& privatePath, const std::string& publicPath) {
  auto pair = audit::GenerateKey();
  if (!pair) return Fail(pair.error());
  auto privatePem = audit::MarshalPrivateKeyPEM(pair->privateKey.bytes());
  if (!privatePem) return Fail(privatePem.error());
  auto publicPem = audit::MarshalPublicKeyPEM(pair->publicKey);
  if (!publicPem) return Fail(publicPem.error());
  return std::vector<KeyFile>{{privatePath, std::move(*privatePem), kPrivateKeyPerm},
                              {publicPath, std::move(*publicPem), kPublicKeyPerm}};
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
        writeText(err, "vesk: " + alreadyExists(path) + "\n");
        return 2;
      }
    }
  }
  auto keys = generateKeyFiles(privatePath, publicPath);
  if (!keys) {
    writeText(err, "vesk: " + keys.error().message() + "\n");
    return 1;
  }
  if (auto written = force ? replaceKeyFiles(*keys) : createKeyFiles(*keys); !written) {
    writeText(err, "vesk: " + written.error().message() + "\n");
    return !force && written.error().sysErrno() == EEXIST ? 2 : 1;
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
