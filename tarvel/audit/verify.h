// Chain verification: reads an audit log from its first line to its end in one pass and
// reports the first entry that was edited, deleted, reordered, inserted or forged.
// Tampering is an outcome (a Report with OK false), not an error; an error means the log
// could not be read. Memory is one line buffer (64 KiB, growing to at most 4 MiB for long
// lines), whatever the length of the log. Any number of verifications may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/audit/chain.h"
#include "tarvel/base/error.h"
#include "tarvel/base/function_ref.h"
#include "tarvel/crypto/ed25519.h"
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

// The longest line the verifier reads, not counting its line feed.
inline constexpr std::size_t kMaxEntryLineBytes = 4 * 1024 * 1024 - 1;

// Verifies the log that input holds. With a public key every entry must carry a valid
// Ed25519 signature; without one, signatures are not looked at.
[[nodiscard]] Result<Report> Verify(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey);

// Like Verify, and hands each entry to onVerified as soon as it has passed every check,
// in log order, so that a reader never sees an entry that was not verified, even when
// the file changes while it is read. Entries before a failure have been handed out
// too; the report says where the log broke.
[[nodiscard]] Result<Report> VerifyEntries(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey,
                                           FunctionRef<void(Entry&&)> onVerified);

// Opens the file at path for reading, verifies it and closes it. An open error is
// returned unchanged.
[[nodiscard]] Result<Report> VerifyFile(std::string_view path, const std::optional<crypto::PublicKey>& publicKey);

}  // namespace tarvel::audit
