// Log replay: turns input lines into rendered output. Each line is dropped unless it
// holds the -grep text (raw bytes, before decoding), decoded into a record when it is a
// JSON object (or copied unchanged when it is not), dropped below the -level minimum and
// handed to the pretty handler. Lines are handled one at a time, in input order; output
// is flushed whenever the input has nothing more ready, so a live pipe shows each line
// at once while a file is written in large blocks.
// A line longer than kMaxLineBytes is not decoded: it is copied unchanged as it arrives
// (in both modes), in memory bounded by the reader's buffer, and the notice "vesk: line N
// is longer than 1048575 bytes; shown as is" follows it on the error stream. -grep looks
// for its text in the line's first kMaxLineBytes + 1 bytes only (all that is buffered
// when the line proves too long); a line without it there is dropped, without notice.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/vesk/cli.h"
#include "cmd/vesk/decode.h"
#include "cmd/vesk/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/log/handler.h"
#include "tarvel/log/record.h"

namespace tarvel::veskcmd {

// The longest line that is decoded, not counting its line feed.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024 - 1;

// Replays in to its end: 0 at the end of the input, 1 after a read error (reported on
// err; the lines before it have been processed).
int streamReader(io::Reader& in, Output& out, log::LogHandler& handler, const config& cfg, Output& err);

// Called by followFile whenever it has reached the end of the file; it returns after the
// pause before the next read, or false to stop following. The program pauses 200 ms and
// never stops; tests use it to change the file between reads.
using FollowWait = std::function<bool()>;

// Replays the file at path and then whatever is appended to it, reading on from where it
// stopped (it never reopens or rewinds the file). Returns 1 after an open or read error,
// reported on err; otherwise runs until wait returns false (then 0).
int followFile(std::string_view path, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
               const FollowWait& wait = {});
// Like followFile, but follows the name rather than the file it stood for at the start
// (io::NameFollower): after a rotation that moves the file away and makes a new one, or
// replaces it by a rename, the old file is shown to its end and then the new one from its
// start; after a truncation, the file from its new start. Each change is announced on err
// ("vesk: PATH: file replaced; following the new file", "vesk: PATH: file truncated;
// reading from its start") before the first line read after it. Only a regular file is
// followed; a name that comes to stand for anything else ends following with an error.
int followName(std::string_view path, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
               const FollowWait& wait = {});
// followFile after the open: follows an open file (or any reader whose reads return 0 at
// its current end).
int followReader(io::Reader& file, Output& out, log::LogHandler& handler, const config& cfg, Output& err,
                 const FollowWait& wait = {});

// Filters, decodes and renders or copies one line (without its line feed).
void processLine(std::string_view line, Output& out, log::LogHandler& handler, const config& cfg);

// bytes without one final line feed, if it has one.
std::string_view stripTrailingNewline(std::string_view bytes);

}  // namespace tarvel::veskcmd
