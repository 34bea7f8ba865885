// The "checkpoint" subcommand of vesk: prints the checkpoint of an audit log (its size
// and Merkle root, signed with -key), which the user keeps away from the log so that a
// later "vesk verify -checkpoint" catches a log cut short, emptied or rewritten; or, with
// -vkey, the verifier key of a public key for tools that check signed notes. It refuses
// (exit 1) a log that does not verify or does not extend the -prev checkpoint, so that
// one log never gets two checkpoints that contradict each other. Exit 2: a file could
// not be read, or a bad command line. Reads no standard input.
//
// Also the reading of checkpoint files that verify -checkpoint shares.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tarvel/io/output.h"
#include "tarvel/audit/checkpoint.h"
#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"

namespace tarvel::veskcmd {

// args are the arguments after "checkpoint".
int checkpointCmd(io::Output& out, io::Output& err, std::span<const std::string> args);

// What a checkpoint file must hold: a signed note when keys will check it, otherwise the
// note or its bare text.
enum class CheckpointForm { TextOrNote, SignedNote };

// The bytes of the checkpoint file at path, once they are known to hold a checkpoint in
// that form (its signatures not yet checked). Errors begin "checkpoint PATH: ".
[[nodiscard]] Result<std::string> readCheckpoint(std::string_view path, CheckpointForm form);

// The checkpoint that bytes (read from path) hold, checked against the trusted keys under
// its origin; with none, its signatures are not looked at. Errors begin
// "checkpoint PATH: ".
[[nodiscard]] Result<audit::TrustedCheckpoint> trustCheckpoint(std::string_view path, std::string_view bytes,
                                                               std::span<const crypto::PublicKey> trusted);

}  // namespace tarvel::veskcmd
