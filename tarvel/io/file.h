// The one place that talks to the operating system about files: opening with permission
// bits, reading at offsets, appending, truncating, advisory locks, syncing to disk and
// status lookups. Everything else goes through these functions, so that porting to
// another system touches only file.cc. Error texts name the operation, the path and the
// system's reason ("open missing.log: no such file or directory").
// A File is owned by one thread at a time; it closes itself when destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/reader.h"

namespace tarvel::io {

// Which file a name or a descriptor stands for: the same for two names of one file,
// different once a name has been moved away and a new file made under it.
class File;
namespace internal {
File Adopt(int fd, std::string name);
}  // namespace internal

// How long a caller that must answer waits for another process's lock by default.
inline constexpr std::chrono::milliseconds kDefaultLockWait{10'000};

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class File final : public Reader, public Writer {
 public:
  // Read only. Anything that can be read: a pipe or a device too.
  [[nodiscard]] static Result<File> OpenRead(std::string_view path);
  // Read only, and only a regular file: a FIFO, device, socket or directory is refused at
  // once ("open PATH: not a regular file"), never waited on or read without end.
  [[nodiscard]] static Result<File> OpenRegular(std::string_view path);
  // Read and write, every write going to the end, created with perm when absent. Only a
  // regular file: anything else is refused at once, as by OpenRegular.
  [[nodiscard]] static Result<File> OpenAppend(std::string_view path, unsigned perm);
  // Read and write, only an existing regular file (never created); anything else is
  // refused at once, as by OpenRegular. For repairs that cut a file back in place.
  [[nodiscard]] static Result<File> OpenReadWrite(std::string_view path);
  // Write only, created with perm when absent, truncated when present.
  [[nodiscard]] static Result<File> CreateTruncate(std::string_view path, unsigned perm);
  // Write only, always a new file with perm: fails (EEXIST) when anything of that name
  // exists, a symlink included, even a dangling one, so no link is ever followed.
  [[nodiscard]] static Result<File> CreateExclusive(std::string_view path, unsigned perm);
  // Wraps a descriptor this process already has open (standard streams); not closed.
  static File Borrow(int fd, std::string name);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File() override;

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // A regular file always is; a pipe, terminal or socket when bytes, its end or an error
  // are there now (asked of the system without waiting).
  bool ReadReady() override;
  // Reads up to buffer.size() bytes at offset; fewer only at the end of the file.
  [[nodiscard]] Result<std::size_t> ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset);
  Status Write(std::string_view bytes) override;
  [[nodiscard]] Result<std::int64_t> Size() const;
  [[nodiscard]] Result<FileIdentity> Identity() const;
  // Moves the position that Read goes on from to offset bytes from the start.
  [[nodiscard]] Status Seek(std::int64_t offset);
  [[nodiscard]] Status Truncate(std::int64_t size);
  // Clears every permission bit of the file that allowed does not hold (a secret written
  // into a file that already existed must not stay readable by others).
  [[nodiscard]] Status RestrictPermissions(unsigned allowed);
  // Flushes the file's data to stable storage.
  [[nodiscard]] Status Sync();
  // Exclusive advisory lock on the whole file, waiting for other holders; and its release.
  [[nodiscard]] Status Lock();
  // Shared advisory lock: waits while a writer holds the exclusive one, so that a reader
  // can take the size of a file at a moment when no append is half done.
  [[nodiscard]] Status LockShared();
  // The same, waiting at most wait: anyone who may open the file may hold its lock for
  // ever, so a caller that must answer bounds its wait. Afterwards it fails with sysErrno
  // EWOULDBLOCK ("lock PATH: held by another process").
  [[nodiscard]] Status Lock(std::chrono::milliseconds wait);
  [[nodiscard]] Status LockShared(std::chrono::milliseconds wait);
  [[nodiscard]] Status Unlock();
  [[nodiscard]] Status Close();

  const std::string& name() const { return name_; }

 private:
  friend File internal::Adopt(int fd, std::string name);
  File(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  Error sysError(std::string_view op) const;

  int fd_ = -1;
  std::string name_;
  bool owned_ = true;
};

// The whole content of the file at path.
[[nodiscard]] Result<std::string> ReadWholeFile(std::string_view path);

// The whole content of the regular file at path, which may hold at most maxBytes bytes.
// Anything else fails at once: "open PATH: not a regular file" for a pipe or a device,
// and for a larger file an error with sysErrno EFBIG, so that callers can name the limit.
[[nodiscard]] Result<std::string> ReadRegularFile(std::string_view path, std::size_t maxBytes);

// The identity of the file that path names now, following symlinks; fails with sysErrno
// ENOENT when there is none.
[[nodiscard]] Result<FileIdentity> IdentityOf(std::string_view path);

// True when anything of that name exists, a symlink included (dangling or not).
bool Exists(std::string_view path);

// A new file beside path (same directory, so that a rename onto path is atomic), created
// exclusively with perm from the start; its name is path followed by ".tmp-" and a suffix.
struct TemporaryFile {
  File file;
  std::string path;
};
[[nodiscard]] Result<TemporaryFile> CreateTemporaryBeside(std::string_view path, unsigned perm);

// Renames from onto to, replacing to (never following a symlink at to: the link itself
// is replaced). Atomic within one file system.
[[nodiscard]] Status Rename(std::string_view from, std::string_view to);
// Removes the name path (a symlink itself, not its target).
[[nodiscard]] Status Remove(std::string_view path);

// The absolute path with every symlink, "." and ".." resolved; path must exist.
[[nodiscard]] Result<std::string> RealPath(std::string_view path);

// The directory that holds path's last name, by its text alone: "a/b" gives "a", "b"
// gives "." and "/b" gives "/".
std::string DirectoryOf(std::string_view path);

// Flushes the directory that holds path to stable storage, so that a file just created
// there survives a crash together with the data synced into it.
[[nodiscard]] Status SyncDirectoryOf(std::string_view path);

// A standard descriptor (0, 1, 2) that is closed when a program starts is the number the
// next open returns, so the first file the program opens would become its "standard
// output". This parks /dev/null on each closed one, opened so that every use fails as on a
// closed stream (write-only for input, read-only for the outputs). Call it first in main.
void ReserveStandardDescriptors();

}  // namespace tarvel::io
