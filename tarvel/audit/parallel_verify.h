// Verification with the per-line work spread over threads. The calling thread reads the
// log, cuts it into blocks of whole lines and links the checked lines in order (sequence
// numbers, prev hashes, the Merkle tree, the checkpoint and the strict form); worker
// threads do everything a line can tell alone (parsing, hashing, signatures). The result
// is exactly that of the sequential pass for every log. Memory: a few blocks per worker.
#pragma once

#include <cstddef>

#include "tarvel/audit/verify.h"

namespace tarvel::audit {

// The bytes of lines that make up one block of work.
inline constexpr std::size_t kVerifyBlockBytes = 1024 * 1024;

// The most worker threads a pass starts, however many are asked for. Each keeps memory of
// its own (a stack, the allocator's arena, a checker's buffers), and the serial linking
// on the calling thread keeps up with about this many; the outcome is the same for any.
inline constexpr unsigned kMaxVerifyWorkers = 64;

// The block size for a pass on `workers` threads: kVerifyBlockBytes, or less on a machine
// with many cores, so that the blocks alive stay within about 24 MiB.
std::size_t VerifyBlockBytes(unsigned workers);

// VerifyLog with the per-line work on `workers` threads (at least 1, at most
// kMaxVerifyWorkers) over blocks of about blockBytes bytes or 4096 lines (a longer line
// grows its block). However long the lines, the blocks of a pass hold about 24 MiB in
// all, one block always allowed. options.Threads is not looked at. onVerified is called
// on the calling thread, in log order, for the entries that linked; lines after a failure
// may have been checked, never handed out.
[[nodiscard]] Result<Verification> VerifyLogParallel(io::Reader& input, const VerifyOptions& options,
                                                     FunctionRef<void(Entry&&)> onVerified, unsigned workers,
                                                     std::size_t blockBytes = kVerifyBlockBytes);

}  // namespace tarvel::audit
