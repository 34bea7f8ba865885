// Replay with the per-line work spread over threads, for Options::Threads above 1. The
// calling thread reads the input in blocks of whole lines and writes the rendered blocks
// in input order; worker threads split their block into lines and render them. Only the
// calling thread touches in, out and err. The bytes written, the exit code and the moment
// output is flushed before a read that may wait are those of the sequential loop.
// Memory is bounded whatever the number of workers and whatever the lines hold: the
// blocks handed out and not yet written hold at most kInFlightBytes of input (and at most
// 2 × workers blocks), each byte of which costs its output and, while it is rendered, the
// worker's record and lists; a worker lets go of what a huge line grew when its block is
// done.
#pragma once

#include <cstddef>

#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/replay/options.h"

namespace tarvel::replay {

// The input bytes a block gathers before it is handed to a worker, at most and at least
// (below that, handing a block over would cost more than the work in it).
inline constexpr std::size_t kReplayBlockBytes = 1024 * 1024;
inline constexpr std::size_t kSmallestReplayBlock = 64 * 1024;

// The input that the blocks handed out to workers and not yet written may hold in all. A
// byte of input may cost some ten times its size while it is rendered (a line of control
// characters shows each as four, a line of many short members makes a list entry of
// forty bytes for each), so this bounds the replay's memory on hostile input; a block of
// one long line may go beyond it alone.
inline constexpr std::size_t kInFlightBytes = 3 * 1024 * 1024;

// The block size for a replay on `workers` threads: kReplayBlockBytes, or less with more
// workers, so that each has two blocks within kInFlightBytes.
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
