// A log as it stood at one moment, for readers of a log that writers may be appending to.
//
// Writers append each entry under an exclusive advisory lock (file.h). TakeSnapshot takes
// that lock shared just long enough to learn the file's size, so the size never ends
// inside a line that is half written, and the reader then reads exactly those bytes:
// whatever is appended later lies beyond them. A write in progress is therefore never
// mistaken for a torn or tampered line. The snapshot holds the file open; readers share
// no state, so any number of snapshots of one log may be read at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"

namespace tarvel::audit {

struct Snapshot {
  io::File file;          // open for reading, at offset 0; only a regular file
  std::int64_t size = 0;  // the bytes that belong to the snapshot, from offset 0

  // A reader of exactly the snapshot's bytes, from the file's current offset (0 unless
  // the file was read before). It refers to file, so the snapshot must outlive it.
  io::LimitedReader Reader() { return io::LimitedReader(file, static_cast<std::uint64_t>(size)); }
};

// Opens the log at path for reading and takes its snapshot. A FIFO, device or socket is
// refused at once ("open PATH: not a regular file"); open, lock and size errors are
// returned unchanged.
[[nodiscard]] Result<Snapshot> TakeSnapshot(std::string_view path);

}  // namespace tarvel::audit
