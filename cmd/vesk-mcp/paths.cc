#include "cmd/vesk-mcp/paths.h"

#include <cerrno>

#include "tarvel/io/file.h"

namespace tarvel::veskmcp {
namespace {

struct Split {
  std::string parent;
  std::string_view name;
};

// The directory a new file would be made in, and the name it would get there.
Split splitLast(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), path.substr(slash + 1)};
}

}  // namespace

Result<std::string> PathPolicy::ResolveRoot(std::string_view dir) {
  auto resolved = io::RealPath(dir);
  if (!resolved) return Fail(resolved.error());
  // Resolving a name below it succeeds only for a directory (and one we may search).
  if (auto below = io::RealPath(*resolved + "/."); !below) {
    return Fail(below.error().sysErrno() == ENOTDIR ? Error("not a directory") : below.error());
  }
  return resolved;
}

std::optional<RpcError> PathPolicy::Check(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return RpcError{kInvalidParams, "path contains a NUL byte"};
  if (!confined() || allows(path)) return std::nullopt;
  return RpcError{kInvalidParams, "path outside the allowed directories: " + std::string(path)};
}

bool PathPolicy::allows(std::string_view path) const {
  if (auto resolved = io::RealPath(path)) return isInside(*resolved);
  // Something is there but does not resolve: a dangling symlink (which a create would
  // follow to wherever it points) or a loop.
  if (io::Exists(path)) return false;
  // A new file: it lands in its parent directory, unless its name climbs out of it.
  const Split split = splitLast(path);
  if (split.name.empty() || split.name == "." || split.name == "..") return false;
  auto parent = io::RealPath(split.parent);
  return parent && isInside(*parent);
}

bool PathPolicy::isInside(std::string_view resolved) const {
  for (const std::string& root : roots_) {
    if (resolved == root) return true;
    // "/srv/logs" holds "/srv/logs/a" but not "/srv/logs2"; the root "/" holds everything.
    if (resolved.starts_with(root) && (root.back() == '/' || resolved[root.size()] == '/')) return true;
  }
  return false;
}

}  // namespace tarvel::veskmcp
