// Log replay: turns input lines into rendered output. Each line is dropped unless it
// holds the -grep text (raw bytes, before decoding), decoded into a record when it is a
// JSON object (or copied unchanged when it is not), dropped below the minimum level and
// rendered by the pretty handler (line.h). Lines are handled in input order; output is
// flushed whenever the input has nothing more ready, so a live pipe shows each line at
// once while a file is written in large blocks.
// A line longer than kMaxLineBytes is not decoded: it is copied unchanged as it arrives
// (in both modes), in memory bounded by the reader's buffer, and the notice "vesk: line N
// is longer than 1048575 bytes; shown as is" follows it on the error stream. The -grep
// text is looked for in the line's first kMaxLineBytes + 1 bytes only (all that is
// buffered when the line proves too long); a line without it there is dropped, without
// notice.
// Messages on err carry the program's prefix ("vesk: "), because they are the program's
// own; the paths they name are written as safe names (tarvel/base/terminal_text.h).
// With Options::Threads above 1 (0: the CPUs of the process), ReplayStream and
// ReplayFiles render on worker threads (pipeline.h), at most one per CPU, and write
// exactly the same bytes, corrupt compressed input included; only the calling thread
// touches the input and the outputs, and every thread has ended when a call returns.
// Follow mode runs on the calling thread alone.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/replay/options.h"

namespace tarvel::replay {

// The longest line that is decoded, not counting its line feed.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024 - 1;

// Replays in to its end: 0 at the end of the input, 1 after a read error (reported on
// err; the lines before it have been shown).
int ReplayStream(io::Reader& in, io::Output& out, io::Output& err, const Options& options);

// Replays each file in turn: 0 when all could be read, else 1 (each open or read error is
// reported on err, and the next file is read). A file whose content starts with the gzip
// or zstd magic is decompressed as it is read (io::DecompressingReader); bad compressed
// data is a read error where it is found, after the lines before it.
int ReplayFiles(std::span<const std::string> paths, io::Output& out, io::Output& err, const Options& options);

// Called by the follow modes whenever they have reached the end of the file; it returns
// after the pause before the next read, or false to stop following. The program pauses
// 200 ms and never stops; tests use it to change the file between reads.
using FollowWait = std::function<bool()>;

// Follow mode: the present content, then whatever is appended, read on from where it
// stopped. Whole lines show as they arrive; a last line without its line feed is held
// back until the line feed comes (a writer may put one line out in several writes), or
// until the file has not grown for a second, or until its content ends (rotation or
// truncation), and is then shown as it is, whatever completes it later being a line of
// its own; one that grows past kMaxLineBytes is shown in parts as it arrives. When
// following stops, what is held is shown. A file cut back, or found at the next read to
// hold other bytes than it did where reading stopped (truncated and written again), is
// read from its new start, announced on err ("vesk: PATH: file truncated; reading from
// its start") before the first line read after it.
// FollowFile follows the file that path names when it starts (it never reopens it); a
// FIFO or device there is read as it comes. Returns 1 after an open or read error,
// reported on err; otherwise runs until wait returns false (then 0).
int FollowFile(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait = {});
// Like FollowFile, but follows the name rather than the file it stood for at the start
// (io::Follower): after a rotation that moves the file away and makes a new one, or
// replaces it by a rename, the old file is shown to its end and then the new one from its
// start, announced as "vesk: PATH: file replaced; following the new file". Only a regular
// file is followed; a name that comes to stand for anything else ends following with an
// error.
int FollowName(std::string_view path, io::Output& out, io::Output& err, const Options& options,
               const FollowWait& wait = {});
// Follow mode over an open reader whose reads return 0 at its current end (no truncation
// is looked for).
int FollowReader(io::Reader& file, io::Output& out, io::Output& err, const Options& options,
                 const FollowWait& wait = {});

}  // namespace tarvel::replay
