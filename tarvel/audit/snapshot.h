// A log as it stood at one moment, for readers of a log that writers may be appending to.
//
// Writers append each entry under an exclusive advisory lock (file.h). TakeSnapshot takes
// that lock shared just long enough to learn the file's size, so the size never ends
// inside a line that is half written, and the reader then reads exactly those bytes:
// whatever is appended later lies beyond them. A write in progress is therefore never
// mistaken for a torn or tampered line. Anyone who may read the log may hold its lock,
// so the wait for it is bounded; after that the snapshot ends at the log's last line feed
// and an unterminated last line is left out as in progress. The snapshot holds the file
// open; readers share no state, so any number of snapshots of one log may be read at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/file.h"
#include "tarvel/io/file_system.h"
#include "tarvel/io/reader.h"

namespace tarvel::audit {

// Reads exactly a snapshot's bytes from the file's current offset, and tells whether the
// file ended before them: a log only ever grows, so one that did was cut while it was read.
class SnapshotReader final : public io::Reader {
 public:
  SnapshotReader(io::File& file, std::int64_t size) : file_(file), left_(size) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  bool ReadReady() override { return true; }

  std::int64_t bytesRead() const { return read_; }
  bool endedShort() const { return endedShort_; }

 private:
  io::File& file_;
  std::int64_t left_;
  std::int64_t read_ = 0;
  bool endedShort_ = false;
};

struct Snapshot {
  io::File file;          // open for reading, at offset 0; only a regular file
  std::int64_t size = 0;  // the bytes that belong to the snapshot, from offset 0
  // The bytes after the last line feed that were left out because a writer held the lock
  // for all of the wait: a line that may still be being written. 0 otherwise.
  std::int64_t inProgress = 0;

  // A reader of exactly the snapshot's bytes. It refers to file, so the snapshot must
  // outlive it.
  SnapshotReader Reader() { return SnapshotReader(file, size); }
};

// Opens the log at path for reading through files and takes its snapshot, waiting at most
// lockWait for a writer's lock. A FIFO, device or socket is refused at once ("open PATH:
// not a regular file"); open, lock and size errors are returned unchanged.
[[nodiscard]] Result<Snapshot> TakeSnapshot(std::string_view path, const io::FileSystem& files = {},
                                            std::chrono::milliseconds lockWait = io::kDefaultLockWait);

}  // namespace tarvel::audit
