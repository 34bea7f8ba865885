#include "tarvel/audit/verify.h"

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

Fault checkSignature(std::string_view sigHex, const Hash& hash, const crypto::PublicKey& key) {
  if (sigHex.empty()) return Fault::Unsigned;
  crypto::Signature sig;
  auto size = crypto::HexDecodeInto(sigHex, sig);
  if (!size || *size != sig.size()) return Fault::MalformedSig;
  return crypto::VerifySignature(key, hash, sig) ? Fault::None : Fault::BadSig;
}

// Checks one non-blank line. The hash is recomputed with the line's own prev: the link
// check makes sure that prev equals the previous entry's hash before this result counts.
LineCheck checkLine(std::string_view line, const crypto::PublicKey* key) {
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
  } else if (key != nullptr) {
    check.fault = checkSignature(e.Sig, check.hash, *key);
  }
  return check;
}

// The running state of one pass; the only part of verification that is sequential.
class Chain {
 public:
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

  Report Intact() const {
    return Report{.Entries = static_cast<std::int64_t>(expectedSeq_), .Signed = signed_, .OK = true, .BadSeq = -1, .Reason = {}};
  }

 private:
  static std::optional<std::string> entryFault(const LineCheck& check, const std::string& n) {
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
        return "entry " + n + " signature does not verify against the given key";
      default:
        return std::nullopt;
    }
  }
  static Report failure(std::int64_t badSeq, std::string reason) {
    return Report{.Entries = 0, .Signed = false, .OK = false, .BadSeq = badSeq, .Reason = std::move(reason)};
  }
  // BadSeq holds the unsigned sequence number reinterpreted as signed.
  static Report failure(std::string reason, std::uint64_t seq) {
    return failure(static_cast<std::int64_t>(seq), std::move(reason));
  }

  std::uint64_t expectedSeq_ = 0;
  Hash prevHash_ = kGenesis;
  bool signed_ = false;
};

}  // namespace

Result<Report> Verify(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey) {
  return VerifyEntries(input, publicKey, [](Entry&&) {});
}

Result<Report> VerifyEntries(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey,
                             FunctionRef<void(Entry&&)> onVerified) {
  const crypto::PublicKey* key = publicKey ? &*publicKey : nullptr;
  io::LineReader lines(input, kInitialBuffer, kMaxEntryLineBytes);
  Chain chain;
  std::int64_t lineNo = 0;
  for (;;) {
    auto line = lines.Next();
    if (!line) return Fail(line.error());
    if (!*line) return chain.Intact();
    ++lineNo;
    std::string_view trimmed = utf8::TrimSpace(**line);
    if (trimmed.empty()) continue;  // blank lines are not entries, but they are counted
    LineCheck check = checkLine(trimmed, key);
    if (auto failure = chain.Link(check, lineNo)) return *failure;
    onVerified(std::move(check.entry));
  }
}

Result<Report> VerifyFile(std::string_view path, const std::optional<crypto::PublicKey>& publicKey) {
  return VerifyFileEntries(path, publicKey, [](Entry&&) {});
}

Result<Report> VerifyFileEntries(std::string_view path, const std::optional<crypto::PublicKey>& publicKey,
                                 FunctionRef<void(Entry&&)> onVerified) {
  auto snapshot = TakeSnapshot(path);
  if (!snapshot) return Fail(snapshot.error());
  io::LimitedReader input = snapshot->Reader();
  return VerifyEntries(input, publicKey, onVerified);
}

}  // namespace tarvel::audit
