#include "cmd/vesk/audit_cmd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/vesk/checkpoint_cmd.h"
#include "cmd/vesk/complaint.h"
#include "cmd/vesk/key_files.h"
#include "cmd/vesk/subcommand_flags.h"
#include "cmd/vesk/thread_flag.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/base/terminal_text.h"
#include "tarvel/flag/flag.h"
#include "tarvel/io/file.h"

namespace tarvel::veskcmd {
namespace {

constexpr std::string_view kVerifyUsage =
    "vesk verify: check the integrity of a hash-chained audit log\n"
    "\n"
    "Usage:\n"
    "  vesk verify [-pubkey audit.pub ...] [-checkpoint file [-checkpoint-pubkey k.pub ...]]\n"
    "              [-strict] [-quiet] [-j N] file ...\n"
    "\n"
    "Several -pubkey keys are those of a key rotation, in the order they were used: each\n"
    "entry must verify under the key of the entry before it or one given after that key,\n"
    "so a key rotated out cannot sign on. A log checked against a -checkpoint must hold at\n"
    "least the entries it covers, and they must hash to its root: a log cut short, emptied\n"
    "or rewritten since fails.\n"
    "\n"
    "Exit codes:\n"
    "  0  every file is intact\n"
    "  1  a file was tampered with\n"
    "  2  a file could not be read, or a key or the checkpoint could not be used\n"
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

void writeText(io::Output& output, std::string text) { (void)output.Write(text); }

// The outcome of one file, in the order of precedence of the exit codes.
enum class Verdict { Intact, Error, Tampered };

// How every log of one run is verified.
struct VerifyPlan {
  audit::VerifyOptions options;  // options.Extends is the checkpoint's tree head, when there is one
  std::optional<audit::TrustedCheckpoint> checkpoint;
  bool checkpointUnusable = false;  // its signature did not check: logs are only searched for tampering
  bool quiet = false;
};

// What the OK line adds about the checkpoint. Its origin came from a file that may not
// be signed by anyone trusted, so it reaches the terminal only in its terminal-safe form.
std::string checkpointLabel(const std::optional<audit::TrustedCheckpoint>& checkpoint) {
  if (!checkpoint) return "";
  std::string label = "; checkpoint ";
  AppendSafeName(label, checkpoint->checkpoint.Origin);
  label += " covers " + std::to_string(checkpoint->checkpoint.Tree.Size);
  if (!checkpoint->SignatureVerified) label += ", its signature not checked";
  return label;
}

// A file's name can hold anything, even what would make a terminal erase the FAIL line
// above it and show an OK line instead: every line shows it terminal-safe.
Verdict verifyOne(const std::string& path, const VerifyPlan& plan, io::Output& out, io::Output& err) {
  auto verified = audit::VerifyLogFile(path, plan.options, [](audit::Entry&&) {});
  if (!verified) {
    if (!plan.quiet) writeComplaint(err, path + ": " + verified.error().message());
    return Verdict::Error;
  }
  const audit::Report& report = verified->report;
  if (!report.OK) {
    if (!plan.quiet) {
      writeText(out, "FAIL " + SafeName(path) + ", tampering detected at entry " + std::to_string(report.BadSeq) +
                         ": " + SafeName(report.Reason) + "\n");
    }
    return Verdict::Tampered;
  }
  // Without its checkpoint the log was not checked as asked: no OK line may say otherwise.
  if (plan.checkpointUnusable) return Verdict::Error;
  if (!plan.quiet) {
    writeText(out, "OK   " + SafeName(path) + ", " + std::to_string(report.Entries) + " entries intact (" +
                       std::string(modeLabel(!plan.options.PublicKeys.empty(), report.Signed)) +
                       checkpointLabel(plan.checkpoint) + audit::InProgressNote(verified->inProgress) + ")\n");
  }
  return Verdict::Intact;
}

// The keys a repeatable flag names, one per occurrence; an empty value names none, as
// "-pubkey=" always has.
std::function<Status(std::string_view)> collectPaths(std::vector<std::string>& paths) {
  return [&paths](std::string_view path) -> Status {
    if (!path.empty()) paths.emplace_back(path);
    return {};
  };
}

// The command line of verify; the references point into the flag set.
struct VerifyFlags {
  std::vector<std::string> pubkeys, checkpointPubkeys;
  unsigned threads = 0;
  const bool* quiet = nullptr;
  const bool* strict = nullptr;
  const std::string* checkpoint = nullptr;
};

void defineVerifyFlags(flag::FlagSet& set, VerifyFlags& flags) {
  set.Func("pubkey",
           "Ed25519 public key PEM; when set, every entry must carry a valid signature (repeat it for the keys of a "
           "rotation, in the order they were used)",
           collectPaths(flags.pubkeys));
  flags.quiet = &set.Bool("quiet", false, "print nothing, rely on the exit code (0 ok, 1 tampered, 2 error)");
  flags.strict = &set.Bool("strict", false,
                           "every line must be exactly what the writer writes (for logs that only it writes)");
  flags.checkpoint = &set.String("checkpoint", "", "a checkpoint of the log (vesk checkpoint) that the log must extend");
  set.Func("checkpoint-pubkey", "Ed25519 public key PEM that must have signed the checkpoint (default: the -pubkey keys)",
           collectPaths(flags.checkpointPubkeys));
  set.Func("j", "threads that check lines (default: the CPUs this process may run on; 1: no other thread)",
           threadCount(flags.threads));
}

// The checkpoint as far as it can be used. A file that cannot be read or holds no
// checkpoint (or no signed note, when keys are to check it) ends the run, like a key
// that cannot be loaded. One whose signature does not
// check is reported and left out; the logs are still verified, because the tampering of
// a log outranks every error, and a forged checkpoint often comes with a forged log.
Result<std::optional<audit::TrustedCheckpoint>> openCheckpoint(const std::string& path,
                                                               std::span<const crypto::PublicKey> trusted,
                                                               io::Output& err) {
  auto bytes = readCheckpoint(path, trusted.empty() ? CheckpointForm::TextOrNote : CheckpointForm::SignedNote);
  if (!bytes) return Fail(bytes.error());
  auto checkpoint = trustCheckpoint(path, *bytes, trusted);
  if (checkpoint) return std::optional(std::move(*checkpoint));
  writeComplaint(err, checkpoint.error().message());
  return std::nullopt;
}

std::optional<std::string> verifyUsageProblem(const VerifyFlags& given, std::span<const std::string> files) {
  if (files.empty()) return "verify needs at least one file";
  if (!given.checkpointPubkeys.empty() && given.checkpoint->empty()) return "-checkpoint-pubkey goes with -checkpoint";
  return std::nullopt;
}

// What every log is checked with. A key or checkpoint that cannot be used at all is the
// error; a checkpoint whose signature does not check has been reported on err.
Result<VerifyPlan> makePlan(const VerifyFlags& given, io::Output& err) {
  VerifyPlan plan;
  plan.quiet = *given.quiet;
  plan.options.Strict = *given.strict;
  plan.options.Threads = given.threads;
  plan.options.Tree = false;  // only the report is printed
  auto keys = loadPublicKeys(given.pubkeys);
  if (!keys) return Fail(keys.error());
  plan.options.PublicKeys = std::move(*keys);
  if (given.checkpoint->empty()) return plan;
  auto checkpointKeys = given.checkpointPubkeys.empty() ? Result<std::vector<crypto::PublicKey>>(plan.options.PublicKeys)
                                                       : loadPublicKeys(given.checkpointPubkeys);
  if (!checkpointKeys) return Fail(checkpointKeys.error());
  auto checkpoint = openCheckpoint(*given.checkpoint, *checkpointKeys, err);
  if (!checkpoint) return Fail(checkpoint.error());
  plan.checkpoint = std::move(*checkpoint);
  plan.checkpointUnusable = !plan.checkpoint;
  if (plan.checkpoint) plan.options.Extends = plan.checkpoint->checkpoint.Tree;
  return plan;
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

// A fresh key pair: the files to write and the public key they hold.
struct NewKeys {
  std::vector<KeyFile> files;
  crypto::PublicKey publicKey;
};

Result<NewKeys> generateKeyFiles(const std::string& privatePath, const std::string& publicPath) {
  auto pair = audit::GenerateKey();
  if (!pair) return Fail(pair.error());
  auto privatePem = audit::MarshalPrivateKeyPEM(pair->privateKey.bytes());
  if (!privatePem) return Fail(privatePem.error());
  auto publicPem = audit::MarshalPublicKeyPEM(pair->publicKey);
  if (!publicPem) return Fail(publicPem.error());
  return NewKeys{.files = {{privatePath, std::move(*privatePem), kPrivateKeyPerm},
                           {publicPath, std::move(*publicPem), kPublicKeyPerm}},
                 .publicKey = pair->publicKey};
}

}  // namespace

int verifyCmd(io::Output& out, io::Output& err, std::span<const std::string> args) {
  SubcommandFlags flags("vesk verify", kVerifyUsage, err);
  VerifyFlags given;
  defineVerifyFlags(flags.set(), given);
  if (auto stop = flags.parse(args)) return *stop;
  if (auto problem = verifyUsageProblem(given, flags.set().Args())) {
    writeComplaint(err, *problem);
    flags.set().PrintUsage();
    return 2;
  }
  auto plan = makePlan(given, err);
  if (!plan) {
    writeComplaint(err, plan.error().message());
    return 2;
  }
  Verdict worst = plan->checkpointUnusable ? Verdict::Error : Verdict::Intact;
  for (const std::string& path : flags.set().Args()) worst = std::max(worst, verifyOne(path, *plan, out, err));
  switch (worst) {
    case Verdict::Tampered: return 1;
    case Verdict::Error: return 2;
    case Verdict::Intact: break;
  }
  return 0;
}

int keygenCmd(io::Output& out, io::Output& err, std::span<const std::string> args) {
  SubcommandFlags flags("vesk keygen", kKeygenUsage, err);
  const std::string& base = flags.set().String("out", "audit", "base name for the key files (writes <out>.key and <out>.pub)");
  const bool& force = flags.set().Bool("force", false, "overwrite existing key files");
  if (auto stop = flags.parse(args)) return *stop;
  const std::string privatePath = base + ".key";
  const std::string publicPath = base + ".pub";
  if (!force) {
    for (const std::string& path : {privatePath, publicPath}) {
      if (io::Exists(path)) {
        writeComplaint(err, alreadyExists(path));
        return 2;
      }
    }
  }
  auto keys = generateKeyFiles(privatePath, publicPath);
  if (!keys) {
    writeComplaint(err, keys.error().message());
    return 1;
  }
  if (auto written = force ? replaceKeyFiles(keys->files) : createKeyFiles(keys->files); !written) {
    writeComplaint(err, written.error().message());
    return !force && written.error().sysErrno() == EEXIST ? 2 : 1;
  }
  writeText(out, "wrote " + SafeName(privatePath) + " (private key, keep it secret and off the logging host)\n");
  writeText(out, "wrote " + SafeName(publicPath) + " (public key, share it with whoever verifies the log)\n");
  writeText(out, "fingerprint " + audit::KeyFingerprint(keys->publicKey) + "\n");
  return 0;
}

std::string_view modeLabel(bool keyGiven, bool logSigned) {
  if (keyGiven) return "chain + signatures";
  if (logSigned) return "chain only; signatures present but unchecked, pass -pubkey to verify them";
  return "chain only; log is unsigned";
}

}  // namespace tarvel::veskcmd
