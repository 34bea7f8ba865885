// Where the library opens files: the whole file system (the default), or only beneath a
// few root directories opened once, at start-up. Confined, a path is matched to a root by
// its text and the rest of it is resolved by the kernel beneath that root's descriptor
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) in the very open that returns the
// file: ".." that climbs out, an absolute symlink, a relative one that leads out and the
// magic links of /proc all fail that open, so nothing can be swapped in between a check
// and the open. A regular file with other hard links is refused too, since one of them
// may stand outside. The whole file system behaves exactly as the functions of file.h.
// A FileSystem never changes once made; copies share the root descriptors, and any
// number of threads may use one at once.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/file.h"

namespace tarvel::io {

class FileSystem {
 public:
  // The whole file system.
  FileSystem() = default;

  // Confined to dirs, each an existing directory. A path is placed beneath a root whose
  // name leads it, the root as given, made absolute or with its symlinks resolved; a
  // relative path (and a relative root) is taken from the working directory of this
  // call. Fails when a directory cannot be opened, or when the kernel cannot resolve a
  // path beneath a directory (openat2 came with Linux 5.6).
  [[nodiscard]] static Result<FileSystem> Confined(std::span<const std::string> dirs);

  bool confined() const { return roots_ != nullptr; }

  // As the File functions of the same names. Confined, every refusal of the place is
  // "path outside the allowed directories: PATH" (sysErrno EXDEV), and a regular file
  // with more than one link is "open PATH: has other hard links" (EMLINK).
  [[nodiscard]] Result<File> OpenRegular(std::string_view path) const;
  [[nodiscard]] Result<File> OpenReadWrite(std::string_view path) const;
  [[nodiscard]] Result<File> CreateExclusive(std::string_view path, unsigned perm) const;
  [[nodiscard]] Result<std::string> ReadRegularFile(std::string_view path, std::size_t maxBytes) const;
  [[nodiscard]] Status SyncDirectoryOf(std::string_view path) const;
  [[nodiscard]] Status Remove(std::string_view path) const;

  // As File::OpenAppend, telling whether the file was made by this call. Confined, a new
  // file is only ever made as a new name (never through a symlink, dangling or not).
  struct Appending {
    File file;
    bool created = false;
  };
  [[nodiscard]] Result<Appending> OpenAppend(std::string_view path, unsigned perm) const;

  // What an open of path would meet, found by the same resolution without opening the
  // file for reading or writing (O_PATH), so that a caller can refuse a request before
  // anything is touched. Always Usable for the whole file system. NoSuchDirectory: path
  // names nothing, and the directory it would be made in does not exist.
  enum class Reach { Usable, Outside, NoSuchDirectory, HardLinked };
  Reach Check(std::string_view path) const;

 private:
  struct Roots;
  explicit FileSystem(std::shared_ptr<const Roots> roots) : roots_(std::move(roots)) {}

  std::shared_ptr<const Roots> roots_;
};

// The message of a path that a confined FileSystem refuses to reach.
std::string OutsideMessage(std::string_view path);

}  // namespace tarvel::io
