// Which paths the tools of vesk-mcp may touch. Started with -root DIR (any number of
// times), the server opens every file of every tool beneath one of those directories,
// through an io::FileSystem confined to them: a path is placed beneath a root by its
// text, and the kernel resolves the rest beneath that root's descriptor, in the very open
// that returns the file, so no symlink, renamed folder, ".." or /proc link swapped in
// between can lead the open out. A symlink inside a root works when it is relative and
// stays inside; an absolute one is refused, as is a regular file with other hard links.
// Without -root every path is allowed, as the tools have always taken them. A path with
// a NUL byte is refused either way: the system would see only its part before the NUL.
//
// Check answers a call before any file is touched, by the same resolution, with one
// message whatever lies outside, so an agent learns nothing about files there; the open
// itself enforces it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/vesk-mcp/lifecycle.h"
#include "tarvel/base/error.h"
#include "tarvel/io/file_system.h"

namespace tarvel::veskmcp {

class PathPolicy {
 public:
  // Every path allowed.
  PathPolicy() = default;
  // Paths confined to the roots of files.
  explicit PathPolicy(io::FileSystem files) : files_(std::move(files)) {}

  // The absolute, symlink-free form of a -root directory, or why it cannot be one.
  [[nodiscard]] static Result<std::string> ResolveRoot(std::string_view dir);

  // None when a tool may use path; otherwise the -32602 error that refuses it: "path
  // outside the allowed directories: PATH", "no such directory: DIR" (the folder a new
  // file would be made in), or "path has other hard links: PATH".
  std::optional<RpcError> Check(std::string_view path) const;

  bool confined() const { return files_.confined(); }
  // Where the tools open their files.
  const io::FileSystem& files() const { return files_; }

 private:
  io::FileSystem files_;
};

}  // namespace tarvel::veskmcp
