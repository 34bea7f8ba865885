/*
 * Decides whether client-given paths may be used. ResolveRoot makes a root directory canonical and
 * confirms it is a directory. Check then screens each path a tool receives: it refuses NUL bytes
 * itself and turns each reach verdict from files_ into an invalid-params error with its own
 * message.
 */
#include "cmd/vesk-mcp/paths.h"

#include <cerrno>

#include "tarvel/io/file.h"

namespace tarvel::veskmcp {

Result<std::string> PathPolicy::ResolveRoot(std::string_view dir) {
  auto resolved = io::RealPath(dir);
  if (!resolved) return Fail(resolved.error());
  // Resolving a name below it succeeds only for a directory (and one we may search).
  if (auto below = io::RealPath(*resolved + "/."); !below) {
    // Resolving "dir/." fails with ENOTDIR when the root is not a directory; any other error is
    // passed on unchanged.
    return Fail(below.error().sysErrno() == ENOTDIR ? Error("not a directory") : below.error());
  }
  return resolved;
}

std::optional<RpcError> PathPolicy::Check(std::string_view path) const {
  // A NUL byte is refused here, before files_ ever sees the path.
  if (path.find('\0') != std::string_view::npos) return RpcError{kInvalidParams, "path contains a NUL byte"};
  switch (files_.Check(path)) {
    case io::FileSystem::Reach::Usable: return std::nullopt;
    case io::FileSystem::Reach::NoSuchDirectory:
      return RpcError{kInvalidParams, "no such directory: " + io::DirectoryOf(path)};
    case io::FileSystem::Reach::HardLinked:
      return RpcError{kInvalidParams, "path has other hard links: " + std::string(path)};
    // Outside breaks out so that its message is built after the switch.
    case io::FileSystem::Reach::Outside: break;
  }
  return RpcError{kInvalidParams, io::OutsideMessage(path)};
}

}  // namespace tarvel::veskmcp
