#include "tarvel/audit/verify.h"

#include <algorithm>
#include <string>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/snapshot.h"
#include "tarvel/base/utf8.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/line_reader.h"

namespace tarvel::audit {
namespace {

constexpr std::size_t kInitialBuffer = 64 * 1024;

// What can be learnt about one entry from its line alone. Only the link to the entry
// before (sequence number and prev hash) needs the lines before it; keeping the rest
// free of shared state lets the per-line work run on any thread.
struct LineCheck {
  enum class Fault { None, NotAnEntry, MalformedPrev, MalformedHash, Modified, Unsigned, MalformedSig, BadSig };
  Fault fault = Fault::None;
  std::string detail;  // the reader's or decoder's error for NotAnEntry and the malformed hashes
  std::uint64_t seq = 0;
  Hash prev{};
  Hash hash{};  // the recomputed hash
  bool hasSig = false;
  Entry entry;  // the parsed line, handed on once the link to the entry before holds
};
using Fault = LineCheck::Fault;

// The keys that entries must be signed with. During a key rotation a log holds runs of
// entries under each key, so the key that verified the entry before is tried first and a
// long log costs about one signature check per entry. That hint changes the cost, never
// the outcome, so the check of a line still depends on the line alone.
class KeyRing {
 public:
  explicit KeyRing(std::span<const crypto::PublicKey> keys) : keys_(keys) {}
  bool Empty() const { return keys_.empty(); }

  Fault Check(std::string_view sigHex, const Hash& hash) {
    if (sigHex.empty()) return Fault::Unsigned;
    crypto::Signature sig;
    auto size = crypto::HexDecodeInto(sigHex, sig);
    if (!size || *size != sig.size()) return Fault::MalformedSig;
    if (crypto::VerifySignature(keys_[last_], hash, sig)) return Fault::None;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i != last_ && crypto::VerifySignature(keys_[i], hash, sig)) {
        last_ = i;
        return Fault::None;
      }
    }
    return Fault::BadSig;
  }

 private:
  std::span<const crypto::PublicKey> keys_;
  std::size_t last_ = 0;
};

Report failureReport(std::int64_t badSeq, std::string reason) {
  return Report{.Entries = 0, .Signed = false, .OK = false, .BadSeq = badSeq, .Reason = std::move(reason)};
}

// Checks one non-blank line. The hash is recomputed with the line's own prev: the link
// check makes sure that prev equals the previous entry's hash before this result counts.
LineCheck checkLine(std::string_view line, KeyRing& keys) {
  LineCheck check;
  auto entry = ParseEntry(line);
  if (!entry) {
    check.fault = Fault::NotAnEntry;
    check.detail = entry.error().message();
    return check;
  }
  check.entry = std::move(*entry);
  const Entry& e = check.entry;
  check.seq = e.Seq;
  check.hasSig = !e.Sig.empty();
  auto prev = decodeHash(e.Prev);
  if (!prev) {
    check.fault = Fault::MalformedPrev;
    check.detail = prev.error().message();
    return check;
  }
  check.prev = *prev;
  check.hash = entryHash(e.Seq, e.Time, e.Data, check.prev);
  auto stored = decodeHash(e.Hash);
  if (!stored) {
    check.fault = Fault::MalformedHash;
    check.detail = stored.error().message();
  } else if (*stored != check.hash) {
    check.fault = Fault::Modified;
  } else if (!keys.Empty()) {
    check.fault = keys.Check(e.Sig, check.hash);
  }
  return check;
}

// The running state of one pass; the only part of verification that is sequential.
class Chain {
 public:
  explicit Chain(bool severalKeys) : severalKeys_(severalKeys) {}

  // Applies one checked line. Returns the failure report when the pass must stop here.
  std::optional<Report> Link(const LineCheck& check, std::int64_t lineNo) {
    const std::string n = std::to_string(check.seq);
    if (check.fault == Fault::NotAnEntry) {
      return failure(static_cast<std::int64_t>(expectedSeq_),
                     "line " + std::to_string(lineNo) + " is not a valid entry: " + check.detail);
    }
    if (check.seq != expectedSeq_) {
      return failure("sequence out of order at line " + std::to_string(lineNo) + ": expected seq " +
                         std::to_string(expectedSeq_) + ", got " + n,
                     check.seq);
    }
    if (check.fault == Fault::MalformedPrev) {
      return failure("entry " + n + " has a malformed prev hash: " + check.detail, check.seq);
    }
    if (check.prev != prevHash_) {
      return failure("broken chain at entry " + n +
                         ": prev hash does not match the previous entry (a line was edited, deleted, "
                         "reordered, or inserted)",
                     check.seq);
    }
    if (auto reason = entryFault(check, n)) return failure(*reason, check.seq);
    prevHash_ = check.hash;
    signed_ = signed_ || check.hasSig;
    ++expectedSeq_;
    return std::nullopt;
  }

  std::uint64_t ExpectedSeq() const { return expectedSeq_; }

  Report Intact() const {
    return Report{.Entries = static_cast<std::int64_t>(expectedSeq_), .Signed = signed_, .OK = true, .BadSeq = -1, .Reason = {}};
  }

 private:
  std::optional<std::string> entryFault(const LineCheck& check, const std::string& n) const {
    switch (check.fault) {
      case Fault::MalformedHash:
        return "entry " + n + " has a malformed hash: " + check.detail;
      case Fault::Modified:
        return "entry " + n + " was modified: recomputed hash does not match";
      case Fault::Unsigned:
        return "entry " + n + " is not signed but a public key was provided";
      case Fault::MalformedSig:
        return "entry " + n + " has a malformed signature";
      case Fault::BadSig:
        return "entry " + n + " signature does not verify against " +
               (severalKeys_ ? "any of the given keys" : "the given key");
      default:
        return std::nullopt;
    }
  }
  static Report failure(std::int64_t badSeq, std::string reason) { return failureReport(badSeq, std::move(reason)); }
  // BadSeq holds the unsigned sequence number reinterpreted as signed.
  static Report failure(std::string reason, std::uint64_t seq) {
    return failure(static_cast<std::int64_t>(seq), std::move(reason));
  }

  std::uint64_t expectedSeq_ = 0;
  Hash prevHash_ = kGenesis;
  bool signed_ = false;
  bool severalKeys_;
};

// One verifying pass: the chain, the Merkle tree over the entries it has linked, and the
// root over the first entries that the head to extend covers, caught when the tree
// reaches its size.
class Pass {
 public:
  enum class Step { Blank, Verified, Stopped };

  explicit Pass(const VerifyOptions& options)
      : options_(options), keys_(options.PublicKeys), chain_(options.PublicKeys.size() > 1) {
    if (options_.Extends && options_.Extends->Size == 0) extendsRoot_ = EmptyTreeRoot();
  }

  // One line as read, before trimming; exact when it ended in a line feed alone.
  Step Line(std::string_view line, bool exact, std::int64_t lineNo) {
    const std::string_view trimmed = utf8::TrimSpace(line);
    if (trimmed.empty()) {
      // Blank lines are not entries, but they are counted; the writer never writes one.
      return options_.Strict ? stop(notCanonical(chain_.ExpectedSeq())) : Step::Blank;
    }
    check_ = checkLine(trimmed, keys_);
    if (auto failure = chain_.Link(check_, lineNo)) return stop(std::move(*failure));
    if (options_.Strict && !(exact && isCanonical(line))) return stop(notCanonical(check_.seq));
    tree_.Append(check_.hash);
    if (options_.Extends && tree_.Size() == options_.Extends->Size) extendsRoot_ = tree_.Root();
    head_ = check_.hash;
    return Step::Verified;
  }

  Entry TakeEntry() { return std::move(check_.entry); }

  Verification Finish() const {
    return Verification{.report = failure_ ? *failure_ : againstExtends(), .tree = tree_.Head(), .head = head_};
  }

 private:
  Step stop(Report failure) {
    failure_ = std::move(failure);
    return Step::Stopped;
  }

  // The writer's bytes for the entry's fields. The entry keeps its hex fields as read,
  // so their form is checked apart: lowercase, and a signature of the right length even
  // when no key looks at it.
  bool isCanonical(std::string_view line) {
    const Entry& e = check_.entry;
    if (!isLowerHex(e.Prev, 2 * sizeof(Hash)) || !isLowerHex(e.Hash, 2 * sizeof(Hash))) return false;
    if (!e.Sig.empty() && !isLowerHex(e.Sig, 2 * crypto::kSignatureSize)) return false;
    canonical_.clear();
    AppendEntryJson(canonical_, e);
    return line == canonical_;
  }

  static bool isLowerHex(std::string_view text, std::size_t digits) {
    return text.size() == digits &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }

  static Report notCanonical(std::uint64_t seq) {
    return failureReport(static_cast<std::int64_t>(seq), "entry " + std::to_string(seq) + " is not in canonical form");
  }

  // Checked only once the whole log has linked: a broken chain or signature anywhere is
  // the stronger finding, and names its entry.
  Report againstExtends() const {
    if (!options_.Extends) return chain_.Intact();
    const std::uint64_t covered = options_.Extends->Size;
    if (tree_.Size() < covered) {
      return failureReport(static_cast<std::int64_t>(tree_.Size()),
                           "log truncated: checkpoint covers " + std::to_string(covered) + " entries, log has " +
                               std::to_string(tree_.Size()));
    }
    if (extendsRoot_ != options_.Extends->Root) {
      // One root cannot tell which of the entries differs, so the message names them all.
      return failureReport(static_cast<std::int64_t>(covered - 1),
                           "log diverges from checkpoint: entries 0 to " + std::to_string(covered - 1) +
                               " do not hash to its root");
    }
    return chain_.Intact();
  }

  const VerifyOptions& options_;
  KeyRing keys_;
  Chain chain_;
  MerkleTree tree_;
  std::optional<Hash> extendsRoot_;
  Hash head_ = kGenesis;
  LineCheck check_;
  std::optional<Report> failure_;
  std::string canonical_;  // reused, so that strict reading allocates once
};

VerifyOptions withKey(const std::optional<crypto::PublicKey>& publicKey) {
  VerifyOptions options;
  if (publicKey) options.PublicKeys.push_back(*publicKey);
  return options;
}

Result<Report> reportOf(Result<Verification> verification) {
  if (!verification) return Fail(verification.error());
  return std::move(verification->report);
}

}  // namespace

Result<Verification> VerifyLog(io::Reader& input, const VerifyOptions& options, FunctionRef<void(Entry&&)> onVerified) {
  io::LineReader lines(input, kInitialBuffer, kMaxEntryLineBytes);
  Pass pass(options);
  for (std::int64_t lineNo = 1;; ++lineNo) {
    auto line = lines.Next();
    if (!line) return Fail(line.error());
    if (!*line) break;
    const bool exact = lines.EndedInLineFeed() && !lines.DroppedCarriageReturn();
    const Pass::Step step = pass.Line(**line, exact, lineNo);
    if (step == Pass::Step::Stopped) break;
    if (step == Pass::Step::Verified) onVerified(pass.TakeEntry());
  }
  return pass.Finish();
}

Result<Verification> VerifyLogFile(std::string_view path, const VerifyOptions& options,
                                   FunctionRef<void(Entry&&)> onVerified) {
  auto snapshot = TakeSnapshot(path);
  if (!snapshot) return Fail(snapshot.error());
  io::LimitedReader input = snapshot->Reader();
  return VerifyLog(input, options, onVerified);
}

Result<Report> Verify(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey) {
  return VerifyEntries(input, publicKey, [](Entry&&) {});
}

Result<Report> VerifyEntries(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey,
                             FunctionRef<void(Entry&&)> onVerified) {
  return reportOf(VerifyLog(input, withKey(publicKey), onVerified));
}

Result<Report> VerifyFile(std::string_view path, const std::optional<crypto::PublicKey>& publicKey) {
  return VerifyFileEntries(path, publicKey, [](Entry&&) {});
}

Result<Report> VerifyFileEntries(std::string_view path, const std::optional<crypto::PublicKey>& publicKey,
                                 FunctionRef<void(Entry&&)> onVerified) {
  return reportOf(VerifyLogFile(path, withKey(publicKey), onVerified));
}

}  // namespace tarvel::audit
