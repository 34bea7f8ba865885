// Chain verification: reads an audit log from its first line to its end in one pass and
// reports the first entry that was edited, deleted, reordered, inserted or forged.
// Tampering is an outcome (a Report with OK false), not an error; an error means the log
// could not be read. Memory is one line buffer (64 KiB, growing to at most 4 MiB for long
// lines), whatever the length of the log. Any number of verifications may run at once,
// also while writers append to the log.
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
