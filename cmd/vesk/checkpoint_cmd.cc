/*
 * Runs the checkpoint subcommand. checkpointCmd parses the flags into Settings, and usageProblem
 * rejects bad combinations; then either printVerifierKey or printCheckpoint runs. printCheckpoint
 * loads the optional signing key first, then the optional -prev checkpoint through loadPrev, and
 * hands both to audit::MakeCheckpoint, which checks the log and builds the note. A refusal is one
 * line on standard error with exit 1, and unreadable files or a bad command line give exit 2. Both
 * print paths end in finish, so output that fails to write also gives exit 2.
 */
#include "cmd/vesk/checkpoint_cmd.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/vesk/complaint.h"
#include "cmd/vesk/key_files.h"
#include "cmd/vesk/subcommand_flags.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/note.h"
#include "tarvel/base/quote.h"

namespace tarvel::veskcmd {
namespace {

// Printed before the flag descriptions on -h and after a command-line complaint, so it ends at
// "Flags:" and the flag set adds one entry per flag below it.
constexpr std::string_view kCheckpointUsage =
    "vesk checkpoint: print a checkpoint of an audit log, to keep away from the log\n"
    "\n"
    "Usage:\n"
    "  vesk checkpoint -origin name [-key audit.key] [-prev old.checkpoint [-prev-pubkey old.pub]] file\n"
    "  vesk checkpoint -vkey -origin name -pubkey audit.pub\n"
    "\n"
    "A checkpoint states how many entries the log has and the Merkle root over them, signed\n"
    "with -key (without it, the text alone). Keep it on another machine: \"vesk verify\n"
    "-checkpoint\" then fails a log that was cut short, emptied or rewritten since. The log\n"
    "must verify (chain only) and extend the -prev checkpoint: as many entries or more, the\n"
    "same root over its size. With -key, the -prev checkpoint must be signed by that key or\n"
    "by -prev-pubkey (the key before a rotation), so that no file anyone could write decides\n"
    "what gets signed. -vkey prints the verifier key of -pubkey under the origin's name, for\n"
    "tools that check signed notes, and then the key's fingerprint.\n"
    "\n"
    "Exit codes:\n"
    "  0  the checkpoint (or the verifier key) was printed\n"
    "  1  refused: the log does not verify, or does not extend the -prev checkpoint\n"
    "  2  a file could not be read or trusted, or the output written, or a bad command line\n"
    "\n"
    "Flags:\n";

// The command line of one run; the references point into the flag set.
struct Settings {
  // Settings is built before flags.parse runs, so these references hold the parsed values only
  // after parse. They stay valid only while the FlagSet in checkpointCmd lives.
  const std::string& origin;
  const std::string& key;
  const std::string& prev;
  const std::string& prevPubkey;
  const std::string& pubkey;
  const bool& vkey;
};

// The result of Write is dropped on purpose: a lost write is caught once, by finish, through
// out.Lost() after the flush.
void writeText(io::Output& output, const std::string& text) { (void)output.Write(text); }

// What is wrong with a command line that parsed, or none.
std::optional<std::string> usageProblem(const Settings& s, std::span<const std::string> files) {
  // The first problem found is the one reported, so the origin is checked before either mode. For
  // example, "-vkey" alone reports "needs -origin", not "needs -pubkey".
  if (s.origin.empty()) return "checkpoint needs -origin";
  if (!s.prevPubkey.empty() && s.prev.empty()) return "checkpoint -prev-pubkey goes with -prev";
  if (!audit::ValidKeyName(s.origin)) {
    return "-origin " + Quote(s.origin) + " is not a valid name (no spaces, \"+\" or control characters)";
  }
  // Checkpoint mode: -pubkey belongs only to -vkey, and exactly one log path is required, so
  // printCheckpoint can take Args().front().
  if (!s.vkey) {
    if (!s.pubkey.empty()) return "checkpoint -pubkey goes with -vkey";
    if (files.size() != 1) return "checkpoint needs exactly one file";
    return std::nullopt;
  }
  // -vkey mode reads no log and signs nothing. A -prev-pubkey given here is caught either above
  // (without -prev) or by the -prev test on the next line.
  if (s.pubkey.empty()) return "checkpoint -vkey needs -pubkey";
  if (!s.key.empty() || !s.prev.empty() || !files.empty()) return "checkpoint -vkey takes no -key, -prev or file";
  return std::nullopt;
}

// The output is the product: when it did not reach its destination, the run failed.
int finish(io::Output& out, io::Output& err) {
  // Flush first so that buffered text is actually written before Lost is asked; otherwise a failed
  // write could still be pending and go unseen.
  out.Flush();
  if (!out.Lost()) return 0;
  writeComplaint(err, "could not write to standard output");
  return 2;
}

// Both failures return 2 before anything reaches out. On success, two lines are printed: the
// verifier key under the origin's name, then "fingerprint " and the key's fingerprint.
int printVerifierKey(const Settings& s, io::Output& out, io::Output& err) {
  auto key = loadPublicKey(s.pubkey);
  if (!key) {
    writeComplaint(err, key.error().message());
    return 2;
  }
  auto verifier = audit::MakeNoteVerifier(s.origin, *key);
  if (!verifier) {
    writeComplaint(err, verifier.error().message());
    return 2;
  }
  writeText(out, audit::VerifierKeyText(*verifier) + "\n");
  writeText(out, "fingerprint " + audit::KeyFingerprint(*key) + "\n");
  return finish(out, err);
}

// The checkpoint that the -prev file holds, once signed by one of the keys that
// PrevCheckpointKeys names (with none, an unsigned output, it is only compared with).
Result<audit::Checkpoint> loadPrev(const Settings& s, const crypto::PrivateKey* signingKey) {
  // Holds at most one key, the one from -prev-pubkey, offered as the key that may have signed
  // -prev before a rotation.
  std::vector<crypto::PublicKey> given;
  if (!s.prevPubkey.empty()) {
    auto key = loadPublicKey(s.prevPubkey);
    if (!key) return Fail(key.error());
    given.push_back(*key);
  }
  // An empty list means -prev is only compared with the log. Giving -prev-pubkey is enough to make
  // it non-empty, even for unsigned output.
  const std::vector<crypto::PublicKey> trusted = audit::PrevCheckpointKeys(signingKey, given);
  // When any key is trusted, the file must be a signed note, so a bare text (which anyone could
  // write) fails as malformed before its size or root is compared.
  auto bytes = readCheckpoint(s.prev, trusted.empty() ? CheckpointForm::TextOrNote : CheckpointForm::SignedNote);
  if (!bytes) return Fail(bytes.error());
  auto prev = trustCheckpoint(s.prev, *bytes, trusted);
  if (!prev) return Fail(prev.error());
  return std::move(prev->checkpoint);
}

// The one line that says why: where the log broke, in the words of verify's FAIL line, or
// what else was wrong.
std::string refusal(const std::string& path, const audit::MadeCheckpoint& made) {
  std::string line = "checkpoint refused: ";
  // A negative BadSeq names no entry. For example, prev of 5 entries over a 4-entry log gives
  // "PATH, tampering detected at entry 4: log truncated: ...", while an origin mismatch has only
  // the reason.
  if (!made.report.OK && made.report.BadSeq >= 0) {
    line += path + ", tampering detected at entry " + std::to_string(made.report.BadSeq) + ": ";
  }
  return line + made.Reason;
}

int printCheckpoint(const Settings& s, const std::string& path, io::Output& out, io::Output& err) {
  // Starts as an unsigned checkpoint with no previous checkpoint to extend.
  audit::CheckpointRequest request{.Origin = s.origin, .Key = nullptr, .Prev = std::nullopt, .Verify = {}};
  std::optional<crypto::PrivateKey> key;
  if (!s.key.empty()) {
    auto loaded = loadPrivateKey(s.key);
    if (!loaded) {
      writeComplaint(err, loaded.error().message());
      return 2;
    }
    // request.Key points into key, which lives until this function returns, so the pointer stays
    // valid through loadPrev and MakeCheckpoint.
    request.Key = &key.emplace(*loaded);
  }
  // The signing key is loaded before -prev because loadPrev uses it to decide which keys -prev
  // must be signed by.
  if (!s.prev.empty()) {
    auto prev = loadPrev(s, request.Key);
    if (!prev) {
      writeComplaint(err, prev.error().message());
      return 2;
    }
    request.Prev = std::move(*prev);
  }
  // An error here means the log could not be read (exit 2, path prefixed). A result with OK false
  // is a refusal (exit 1). Nothing has reached out in either case.
  auto made = audit::MakeCheckpoint(path, request);
  if (!made) {
    writeComplaint(err, path + ": " + made.error().message());
    return 2;
  }
  if (!made->OK) {
    writeComplaint(err, refusal(path, *made));
    return 1;
  }
  // Note is the whole output: the checkpoint text, plus the signature line when -key was given.
  writeText(out, made->Note);
  return finish(out, err);
}

}  // namespace

int checkpointCmd(io::Output& out, io::Output& err, std::span<const std::string> args) {
  // SubcommandFlags writes parse complaints and the usage to err.
  SubcommandFlags flags("vesk checkpoint", kCheckpointUsage, err);
  flag::FlagSet& set = flags.set();
  const Settings s{
      .origin = set.String("origin", "", "the log's name, by convention a URL without scheme (example.com/app-audit)"),
      .key = set.String("key", "", "Ed25519 private key PEM that signs the checkpoint; without it, the text is unsigned"),
      .prev = set.String("prev", "", "the log's last checkpoint: refuse unless the log extends it (with -key, it must "
                                     "be signed by that key or -prev-pubkey)"),
      .prevPubkey = set.String("prev-pubkey", "", "Ed25519 public key PEM that may have signed -prev (the key before a "
                                                 "rotation)"),
      .pubkey = set.String("pubkey", "", "with -vkey: the Ed25519 public key PEM whose verifier key is printed"),
      .vkey = set.Bool("vkey", false, "print the verifier key of -pubkey and its fingerprint instead of a checkpoint"),
  };
  // parse returns an exit code when the run stops here, for example 0 after -h or 2 for an unknown
  // flag.
  if (auto stop = flags.parse(args)) return *stop;
  if (auto problem = usageProblem(s, set.Args())) {
    writeComplaint(err, *problem);
    set.PrintUsage();
    return 2;
  }
  // front() always has an element here: usageProblem required exactly one file outside -vkey.
  return s.vkey ? printVerifierKey(s, out, err) : printCheckpoint(s, set.Args().front(), out, err);
}

// Every error is prefixed "checkpoint PATH". ReadCheckpointFile refuses a path that is not a
// regular file, such as a FIFO or /dev/zero. For SignedNote the note must parse first.
// OpenCheckpoint with no keys then checks only the checkpoint text, and the raw bytes are returned
// for trustCheckpoint.
Result<std::string> readCheckpoint(std::string_view path, CheckpointForm form) {
  const std::string context = "checkpoint " + std::string(path);
  auto bytes = audit::ReadCheckpointFile(path);
  if (!bytes) return Fail(bytes.error().Wrap(context));
  if (form == CheckpointForm::SignedNote) {
    if (auto note = audit::ParseNote(*bytes); !note) return Fail(note.error().Wrap(context));
  }
  if (auto parsed = audit::OpenCheckpoint(*bytes, {}); !parsed) return Fail(parsed.error().Wrap(context));
  return std::move(*bytes);
}

// Opens the same bytes again, this time under the trusted keys; an empty span leaves signatures
// unchecked.
Result<audit::TrustedCheckpoint> trustCheckpoint(std::string_view path, std::string_view bytes,
                                                 std::span<const crypto::PublicKey> trusted) {
  auto checkpoint = audit::OpenCheckpoint(bytes, trusted);
  if (!checkpoint) return Fail(checkpoint.error().Wrap("checkpoint " + std::string(path)));
  return checkpoint;
}

}  // namespace tarvel::veskcmd
