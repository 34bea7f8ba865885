// Which paths the tools of vesk-mcp may touch. Started with -root DIR (any number of
// times), the server lets a tool use a path only when it resolves, symlinks followed, to a
// place inside one of those directories, or names a new file directly in a directory that
// does; everything else is refused before any file is opened, with one message whatever
// lies outside, so an agent learns nothing about files there. Without -root every path
// is allowed, as the tools have always taken them. A path with a NUL byte is refused
// either way: the system would see only its part before the NUL.
//
// A check and the open that follows it are two steps: someone who can change the
// directories inside a root in between (swap a name for a symlink) can still redirect
// the open. The tools themselves make only regular files, so an agent alone cannot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/lifecycle.h"
#include "tarvel/base/error.h"

namespace tarvel::veskmcp {

class PathPolicy {
 public:
  // Every path allowed.
  PathPolicy() = default;
  // Paths confined to these directories, each already resolved by ResolveRoot.
  explicit PathPolicy(std::vector<std::string> roots) : roots_(std::move(roots)) {}

  // The absolute, symlink-free form of a -root directory, or why it cannot be one.
  [[nodiscard]] static Result<std::string> ResolveRoot(std::string_view dir);

  // None when a tool may use path; otherwise the -32602 error that refuses it.
  std::optional<RpcError> Check(std::string_view path) const;

  bool confined() const { return !roots_.empty(); }

 private:
  bool allows(std::string_view path) const;
  bool isInside(std::string_view resolved) const;

  std::vector<std::string> roots_;
};

}  // namespace tarvel::veskmcp
