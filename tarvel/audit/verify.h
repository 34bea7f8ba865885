// Chain verification: reads an audit log from its first line to its end in one pass and
// reports the first entry that was edited, deleted, reordered, inserted or forged.
// Tampering is an outcome (a Report with OK false), not an error; an error means the log
// could not be read. Memory is one line buffer (64 KiB, growing to at most 4 MiB for long
// lines) and, with several threads, a few blocks of lines per thread (parallel_verify.h),
// whatever the length of the log. Any number of verifications may run at once, also
// while writers append to the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/merkle.h"
#include "tarvel/base/error.h"
#include "tarvel/base/function_ref.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/io/file_system.h"
#include "tarvel/io/reader.h"

namespace tarvel::audit {

struct Report {
  std::int64_t Entries = 0;  // entries verified; 0 unless OK
  bool Signed = false;       // with a key: at least one entry verified; without: some entry has a "sig"
  bool OK = false;
  std::int64_t BadSeq = -1;  // where verification stopped; -1 when OK
  std::string Reason;        // what is wrong; empty when OK

  friend bool operator==(const Report&, const Report&) = default;
};

// How a log is verified beyond its chain. The defaults verify the chain alone.
struct VerifyOptions {
  // Every entry must carry a signature that verifies under one of these keys, so that a
  // log keeps verifying across a key rotation (old entries under the old key, new ones
  // under the new). They are given in the order of the rotation: once an entry verifies
  // under a key, a later one that verifies only under keys given before it fails with
  // "entry N is signed by a retired key" (a key given again, k1 k2 k1, is in use again).
  // Empty: signatures are not looked at. With one key, the messages are those of Verify.
  std::vector<crypto::PublicKey> PublicKeys;
  // Every line must be exactly the bytes the writer makes of its entry (compact JSON,
  // members in their order, lowercase hex, no other members, nothing around the object
  // but its line feed, no blank lines), and its time and data those the writer makes of
  // their meaning (strict_form.h). The hash covers the entry's fields, not the line's
  // bytes, so without this a reader may be shown members that no hash covers.
  // The first line that is not fails with "entry N is not in canonical form" (BadSeq N),
  // after the checks of the chain and signatures on that line.
  bool Strict = false;
  // The log must extend this tree head (a checkpoint's): after every failure of the
  // chain and signatures, a log with fewer entries is "log truncated: checkpoint covers
  // N entries, log has M" (BadSeq M), and one whose first N entries do not hash to its
  // root is "log diverges from checkpoint: entries 0 to N-1 do not hash to its root"
  // (BadSeq N-1). A longer log whose first N entries match is intact.
  std::optional<TreeHead> Extends;
  // How many threads check lines: 0 for the CPUs this process may run on, 1 for a pass on
  // the calling thread alone. The outcome is the same for every count; at most
  // kMaxVerifyThreads are used.
  unsigned Threads = 0;
  // Whether the caller reads Verification::tree. Without it the Merkle tree is built only
  // as far as Extends needs (not at all without Extends), which spares three of the about
  // seven SHA-256 blocks an entry of a few hundred bytes costs. The report is the same.
  bool Tree = true;
  // Used by VerifyLogFile only: where the log is opened (the whole file system by
  // default), and how long it waits for a writer's lock before it reads the log only up
  // to its last line feed (Verification::inProgress).
  io::FileSystem Files{};
  std::chrono::milliseconds LockWait = io::kDefaultLockWait;
};

inline constexpr unsigned kMaxVerifyThreads = 256;

// All one verifying pass learns of a log.
struct Verification {
  Report report;
  TreeHead tree;   // size and Merkle root over the entries verified (when OK: all of them);
                   // empty unless options.Tree
  Hash head = kGenesis;  // the hash of the last entry verified
  // The bytes of an unterminated last line that VerifyLogFile left unread because a
  // writer held the log's lock for all of VerifyOptions::LockWait: in progress, not
  // tampering. 0 otherwise.
  std::int64_t inProgress = 0;
};

// What a verdict adds about a line in progress: "; a last line of N bytes is in progress"
// when inProgress bytes were left unread, else nothing.
std::string InProgressNote(std::int64_t inProgress);

// Verifies the log that input holds as options ask, handing each entry to onVerified as
// VerifyEntries does (always on the calling thread). The Merkle tree, when asked for, is
// built in the same pass, in O(log N) memory.
[[nodiscard]] Result<Verification> VerifyLog(io::Reader& input, const VerifyOptions& options,
                                             FunctionRef<void(Entry&&)> onVerified);
// VerifyLog over the log file at path as it stood when the call began (see VerifyFile),
// opened through options.Files. A log that ends before the size it had then was cut while
// it was read: that is tampering, "log shrank while it was read: N bytes expected, M
// read", whatever the pass said of the bytes it got (BadSeq where the pass stopped).
[[nodiscard]] Result<Verification> VerifyLogFile(std::string_view path, const VerifyOptions& options,
                                                 FunctionRef<void(Entry&&)> onVerified);

// Verifies the log that input holds. With a public key every entry must carry a valid
// Ed25519 signature; without one, signatures are not looked at.
[[nodiscard]] Result<Report> Verify(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey);

// Like Verify, and hands each entry to onVerified as soon as it has passed every check,
// in log order, so that a reader never sees an entry that was not verified, even when
// the file changes while it is read. Entries before a failure have been handed out
// too; the report says where the log broke.
[[nodiscard]] Result<Report> VerifyEntries(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey,
                                           FunctionRef<void(Entry&&)> onVerified);

// Verifies the log file at path as it stood when the call began: its snapshot
// (snapshot.h), so entries that writers append meanwhile, and a line they are in the
// middle of writing, are not read. Only a regular file is read; an open error is
// returned unchanged. The file is closed before the call returns.
[[nodiscard]] Result<Report> VerifyFile(std::string_view path, const std::optional<crypto::PublicKey>& publicKey);

// VerifyFile, handing each entry to onVerified as VerifyEntries does.
[[nodiscard]] Result<Report> VerifyFileEntries(std::string_view path, const std::optional<crypto::PublicKey>& publicKey,
                                               FunctionRef<void(Entry&&)> onVerified);

}  // namespace tarvel::audit
