// The pieces of one verifying pass, shared by the sequential and the parallel reader (not
// installed for users of the library). CheckLine is everything a line can tell alone and
// may run on any thread; Pass links the checked lines in log order and is sequential.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/merkle.h"
#include "tarvel/audit/strict_form.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/ed25519.h"

namespace tarvel::audit::pass {

// What can be learnt about one line from its bytes alone.
struct LineCheck {
  enum class Fault { None, NotAnEntry, MalformedPrev, MalformedHash, Modified, Unsigned, MalformedSig, BadSig };
  bool blank = false;      // nothing but white space: no entry
  Fault fault = Fault::None;
  std::string detail;      // the reader's or decoder's error for NotAnEntry and the malformed hashes
  std::uint64_t seq = 0;
  Hash prev{};
  Hash hash{};             // the recomputed hash
  Hash leaf{};             // its Merkle leaf hash, when the line has no fault of its own
                           // and the tree takes its seq (LeavesWanted)
  bool hasSig = false;
  std::uint32_t keyId = 0;  // which of the distinct keys (KeyRotation) verified the signature
  bool canonical = false;  // the line is exactly the writer's bytes (looked at in strict mode only)
  Entry entry;             // the parsed line, handed on once the link to the entry before holds
};

// How many leaves of the Merkle tree the pass builds: every entry's when the caller reads
// the tree, else those that the head to extend covers. Entry seq is leaf seq, so a worker
// can tell from a line alone whether to hash its leaf.
std::uint64_t LeavesWanted(const VerifyOptions& options);

// The keys of a rotation in the order they were given: each distinct key once, and the
// places where it was given (a key given twice, as in k1 k2 k1, stands at both).
struct KeyRotation {
  std::vector<crypto::PublicKey> distinct;
  std::vector<std::vector<std::size_t>> places;  // per distinct key, ascending
};
KeyRotation RotationOf(std::span<const crypto::PublicKey> keys);

// The keys that entries must be signed with. During a key rotation a log holds runs of
// entries under each key, so the key that verified the entry before is tried first and a
// long log costs about one signature check per entry. That hint changes the cost, never
// the outcome (no signature verifies under two distinct keys), so every thread keeps its
// own ring. Whether a key was still in use is for the link to decide, in log order.
class KeyRing {
 public:
  explicit KeyRing(std::span<const crypto::PublicKey> keys) : keys_(RotationOf(keys).distinct) {}
  bool Empty() const { return keys_.empty(); }
  // Sets keyId to the distinct key that verifies the signature, if one does.
  LineCheck::Fault Check(std::string_view sigHex, const Hash& hash, std::uint32_t& keyId);

 private:
  std::vector<crypto::PublicKey> keys_;
  std::size_t last_ = 0;
};

// The per-line work of one thread: its key ring and reused buffers for strict reading.
class LineChecker {
 public:
  explicit LineChecker(const VerifyOptions& options)
      : keys_(options.PublicKeys), strict_(options.Strict), leaves_(LeavesWanted(options)) {}
  // Checks one line as read, before trimming; exact when it ended in a line feed alone.
  void Check(std::string_view line, bool exact, LineCheck& check);

 private:
  bool isCanonical(std::string_view line, const Entry& e);

  KeyRing keys_;
  bool strict_;
  std::uint64_t leaves_;
  DataFormChecker dataForm_;
};

// One verifying pass: the chain, the Merkle tree over the entries it has linked, and the
// root over the first entries that the head to extend covers, caught when the tree
// reaches its size.
class Pass {
 public:
  enum class Step { Blank, Verified, Stopped };

  explicit Pass(const VerifyOptions& options);

  // Links one checked line, the lineNo-th of the log. After Verified, check.entry may be
  // moved out; after Stopped no more lines may be linked.
  Step Link(const LineCheck& check, std::int64_t lineNo);

  Verification Finish() const;

 private:
  std::optional<Report> link(const LineCheck& check, std::int64_t lineNo);
  std::optional<std::string> entryFault(const LineCheck& check, const std::string& n) const;
  std::optional<std::size_t> keyPlaceFor(const LineCheck& check) const;
  Step stop(Report failure);
  Report intact() const;
  Report againstExtends() const;

  const VerifyOptions& options_;
  KeyRotation rotation_;
  // Where the rotation stands: the place of the key that verified the last entry. A key
  // given only before it is retired.
  std::size_t keyPlace_ = 0;
  std::uint64_t leaves_;
  std::uint64_t expectedSeq_ = 0;
  Hash prevHash_ = kGenesis;
  bool signed_ = false;
  MerkleTree tree_;
  std::optional<Hash> extendsRoot_;
  std::optional<Report> failure_;
};

}  // namespace tarvel::audit::pass
