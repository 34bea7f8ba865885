// Replay with the per-line work spread over threads, for Options::Threads above 1. The
// calling thread reads the input in blocks of whole lines and writes the rendered blocks
// in input order; worker threads split their block into lines and render them. Only the
// calling thread touches in, out and err. The bytes written, the exit code and the moment
// output is flushed before a read that may wait are those of the sequential loop.
// Memory: about 2 × workers blocks in flight, each a block of input and its output.
#pragma once

#include <cstddef>

#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/replay/options.h"

namespace tarvel::replay {

// The input bytes a block gathers before it is handed to a worker.
inline constexpr std::size_t kReplayBlockBytes = 1024 * 1024;

// The block size for a replay on `workers` threads: kReplayBlockBytes, or less on a
// machine with many cores, so that the blocks alive stay within about 24 MiB.
std::size_t ReplayBlockBytes(unsigned workers);

// ReplayStream on `workers` threads (at least 1; Options::Threads is not looked at) over
// blocks of about blockBytes bytes (at least 1, at most kMaxLineBytes + 1), cut at the
// last line feed. A block that is all the input there is, or that must be shown before
// a read that may wait, is rendered by the calling thread, so a short log or a live pipe
// starts no thread. A line longer than kMaxLineBytes is copied by the calling thread in
// pieces, as the sequential loop does, after the blocks before it have been written.
int ReplayParallel(io::Reader& in, io::Output& out, io::Output& err, const Options& options, unsigned workers,
                   std::size_t blockBytes = kReplayBlockBytes);

}  // namespace tarvel::replay
