#include "tarvel/io/file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/io/internal/descriptor.h"

namespace tarvel::io {
namespace {

constexpr std::uint64_t kBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
// The kernel gives up a walk through ".." when a rename anywhere raced it (EAGAIN) rather
// than risk an escape; another try normally succeeds.
constexpr int kRaceRetries = 16;
// A name that is there yet opens as nothing (a dangling symlink) is created anew at most
// this often before the open gives up: a new file is never made through a link.
constexpr int kCreateAttempts = 3;

using Names = std::vector<std::string_view>;

// The names of an absolute path without empty ones and ".": "/a//b/./c/" gives a, b, c.
// ".." stays: only the kernel can say where it leads once symlinks are involved.
Names namesOf(std::string_view absolute) {
  Names names;
  for (std::size_t start = 0; start <= absolute.size();) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string_view::npos) end = absolute.size();
    const std::string_view name = absolute.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

// A path ending in a slash (or "/.") names a directory; the open must still see that.
bool namesADirectory(std::string_view path) {
  return path.ends_with('/') || path.ends_with("/.") || path == ".";
}

struct SplitPath {
  std::string parent;
  std::string_view name;
};

// The directory a name is looked up in, and the name, both by text alone.
SplitPath splitLast(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return {DirectoryOf(path), slash == std::string_view::npos ? path : path.substr(slash + 1)};
}

int openat2(int dirFd, const std::string& rest, std::uint64_t flags, unsigned perm) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & O_CREAT) != 0 ? perm : 0;
  how.resolve = kBeneath;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, rest.c_str(), &how, sizeof how));
}

Error outside(std::string_view path) { return Error(OutsideMessage(path), EXDEV); }

// A regular file opened beneath a root must have no name outside it: a hard link inside
// the root may stand for a file anywhere.
Result<File> singleLinked(int fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(internal::SystemError("stat", path, err));
  }
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    ::close(fd);
    return Fail(Error("open " + std::string(path) + ": has other hard links", EMLINK));
  }
  return internal::Adopt(fd, std::string(path));
}

Result<File> regularFile(Result<int> fd, std::string_view path) {
  if (!fd) return Fail(fd.error());
  auto regular = internal::KeepRegular(*fd, path);
  if (!regular) return Fail(regular.error());
  return singleLinked(*regular, path);
}

}  // namespace

std::string OutsideMessage(std::string_view path) {
  return "path outside the allowed directories: " + std::string(path);
}

struct FileSystem::Roots {
  struct Root {
    std::string given;     // as named at start-up, made absolute
    std::string resolved;  // with every symlink resolved
    int fd = -1;           // O_PATH descriptor of the directory
  };

  std::string workDir;  // what relative paths are taken from; empty when it was unknown
  std::vector<Root> roots;

  Roots() = default;
  Roots(const Roots&) = delete;
  Roots& operator=(const Roots&) = delete;
  ~Roots() {
    for (const Root& root : roots) ::close(root.fd);
  }

  // Where path may lie: a root's descriptor and the rest of path below it ("." for the
  // root itself), the deepest root first, for every root whose name leads path.
  struct Placement {
    std::size_t depth = 0;
    int fd = -1;
    std::string rest;
  };
  std::vector<Placement> place(std::string_view path) const {
    std::vector<Placement> found;
    if (!path.starts_with('/') && workDir.empty()) return found;
    const std::string absolute = path.starts_with('/') ? std::string(path) : workDir + "/" + std::string(path);
    const Names names = namesOf(absolute);
    for (const Root& root : roots) {
      for (const std::string* form : {&root.given, &root.resolved}) {
        const Names lead = namesOf(*form);
        if (lead.size() > names.size() || !std::equal(lead.begin(), lead.end(), names.begin())) continue;
        found.push_back({lead.size(), root.fd, restBelow(names, lead.size(), namesADirectory(path))});
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const Placement& a, const Placement& b) { return a.depth > b.depth; });
    return found;
  }

  static std::string restBelow(const Names& names, std::size_t depth, bool directory) {
    std::string rest;
    for (std::size_t i = depth; i < names.size(); ++i) {
      if (!rest.empty()) rest += '/';
      rest += names[i];
    }
    if (rest.empty()) return ".";
    if (directory) rest += '/';
    return rest;
  }

  // Opens path beneath the first root that holds it. A refusal by one root (the path
  // leaves it) tries the next; any other error is the answer.
  Result<int> open(std::string_view path, std::uint64_t flags, unsigned perm) const {
    if (path.find('\0') != std::string_view::npos) return Fail(internal::SystemError("open", path, EINVAL));
    for (const Placement& candidate : place(path)) {
      int fd = -1;
      for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
        fd = openat2(candidate.fd, candidate.rest, flags, perm);
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      }
      if (fd >= 0) return fd;
      // EXDEV: it climbs out, or through an absolute symlink; ELOOP: a magic link, or a
      // loop of links, which resolves nowhere.
      if (errno != EXDEV && errno != ELOOP && errno != EAGAIN) return Fail(internal::SystemError("open", path, errno));
    }
    return Fail(outside(path));
  }
};

Result<FileSystem> FileSystem::Confined(std::span<const std::string> dirs) {
  auto roots = std::make_shared<Roots>();
  if (char* cwd = ::getcwd(nullptr, 0)) {
    roots->workDir = cwd;
    std::free(cwd);
  }
  for (const std::string& dir : dirs) {
    auto resolved = RealPath(dir);
    if (!resolved) return Fail(resolved.error());
    const int fd = ::open(resolved->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(errno == ENOTDIR ? Error("not a directory", ENOTDIR) : internal::SystemError("open", dir, errno));
    const std::string given = dir.starts_with('/') ? dir : roots->workDir + "/" + dir;
    roots->roots.push_back({given, *resolved, fd});
    // Without openat2 nothing could keep an open beneath its root: refuse to confine at all.
    const int probe = openat2(fd, ".", O_PATH, 0);
    if (probe >= 0) {
      ::close(probe);
    } else if (errno == ENOSYS || errno == EPERM) {
      return Fail(Error("this kernel cannot open files beneath a directory (openat2, Linux 5.6 or later)", errno));
    }
  }
  return FileSystem(std::move(roots));
}

Result<File> FileSystem::OpenRegular(std::string_view path) const {
  if (!roots_) return File::OpenRegular(path);
  return regularFile(roots_->open(path, O_RDONLY | O_NONBLOCK, 0), path);
}

Result<File> FileSystem::OpenReadWrite(std::string_view path) const {
  if (!roots_) return File::OpenReadWrite(path);
  return regularFile(roots_->open(path, O_RDWR | O_NONBLOCK, 0), path);
}

Result<File> FileSystem::CreateExclusive(std::string_view path, unsigned perm) const {
  if (!roots_) return File::CreateExclusive(path, perm);
  auto fd = roots_->open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
  if (!fd) return Fail(fd.error());
  return internal::Adopt(*fd, std::string(path));
}

Result<FileSystem::Appending> FileSystem::OpenAppend(std::string_view path, unsigned perm) const {
  if (!roots_) {
    // Another process may create the file in between; then that process syncs the directory.
    const bool created = !Exists(path);
    auto file = File::OpenAppend(path, perm);
    if (!file) return Fail(file.error());
    return Appending{std::move(*file), created};
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    auto existing = roots_->open(path, O_RDWR | O_APPEND | O_NONBLOCK, 0);
    if (existing) {
      auto file = regularFile(existing, path);
      if (!file) return Fail(file.error());
      return Appending{std::move(*file), false};
    }
    if (existing.error().sysErrno() != ENOENT) return Fail(existing.error());
    auto made = roots_->open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK, perm);
    if (made) {
      auto file = regularFile(made, path);
      if (!file) return Fail(file.error());
      return Appending{std::move(*file), true};
    }
    if (made.error().sysErrno() != EEXIST) return Fail(made.error());
  }
  return Fail(outside(path));
}

Result<std::string> FileSystem::ReadRegularFile(std::string_view path, std::size_t maxBytes) const {
  if (!roots_) return io::ReadRegularFile(path, maxBytes);
  auto file = OpenRegular(path);
  if (!file) return Fail(file.error());
  return internal::ReadToEnd(*file, maxBytes);
}

Status FileSystem::SyncDirectoryOf(std::string_view path) const {
  if (!roots_) return io::SyncDirectoryOf(path);
  const std::string dir = DirectoryOf(path);
  auto fd = roots_->open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return Fail(fd.error());
  return internal::SyncDirectory(*fd, dir);
}

Status FileSystem::Remove(std::string_view path) const {
  if (!roots_) return io::Remove(path);
  const SplitPath split = splitLast(path);
  if (split.name.empty() || split.name == "." || split.name == "..") return Fail(outside(path));
  auto dir = roots_->open(split.parent, O_PATH | O_DIRECTORY, 0);
  if (!dir) return Fail(dir.error());
  const int rc = ::unlinkat(*dir, std::string(split.name).c_str(), 0);
  const int err = errno;
  ::close(*dir);
  if (rc != 0) return Fail(internal::SystemError("remove", path, err));
  return {};
}

FileSystem::Reach FileSystem::Check(std::string_view path) const {
  if (!roots_) return Reach::Usable;
  auto fd = roots_->open(path, O_PATH, 0);
  if (fd) {
    auto file = singleLinked(*fd, path);
    return file ? Reach::Usable : Reach::HardLinked;
  }
  const int err = fd.error().sysErrno();
  if (err == EXDEV || err == EINVAL) return Reach::Outside;
  // Anything else the open itself reports, to the tool that asked.
  if (err != ENOENT && err != ENOTDIR) return Reach::Usable;
  // A name that is there but resolves to nothing: a dangling symlink, which a create
  // would follow.
  if (auto link = roots_->open(path, O_PATH | O_NOFOLLOW, 0)) {
    ::close(*link);
    return Reach::Outside;
  }
  const SplitPath split = splitLast(path);
  if (split.name.empty() || split.name == "." || split.name == "..") return Reach::Outside;
  auto dir = roots_->open(split.parent, O_PATH | O_DIRECTORY, 0);
  if (dir) {
    ::close(*dir);
    return Reach::Usable;
  }
  const int dirErr = dir.error().sysErrno();
  if (dirErr == EXDEV) return Reach::Outside;
  return dirErr == ENOENT || dirErr == ENOTDIR ? Reach::NoSuchDirectory : Reach::Usable;
}

}  // namespace tarvel::io
