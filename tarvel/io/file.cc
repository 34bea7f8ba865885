#include "tarvel/io/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvel::io {
namespace {

// "op path: reason", with the system's reason in lower case as messages here are.
Error systemError(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  message += reason;
  return Error(std::move(message), err);
}

Result<int> openPath(std::string_view op, std::string_view path, int flags, unsigned perm) {
  std::string cpath(path);
  int fd;
  do {
    fd = ::open(cpath.c_str(), flags | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(systemError(op, path, errno));
  return fd;
}

}  // namespace

Result<File> File::OpenRead(std::string_view path) {
  auto fd = openPath("open", path, O_RDONLY, 0);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

Result<File> File::OpenAppend(std::string_view path, unsigned perm) {
  auto fd = openPath("open", path, O_RDWR | O_APPEND | O_CREAT, perm);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

Result<File> File::CreateTruncate(std::string_view path, unsigned perm) {
  auto fd = openPath("open", path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

File File::Borrow(int fd, std::string name) { return File(fd, std::move(name), false); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), owned_(other.owned_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    owned_ = other.owned_;
  }
  return *this;
}

File::~File() { (void)Close(); }

Error File::sysError(std::string_view op) const { return systemError(op, name_, errno); }

Result<std::size_t> File::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(sysError("read"));
  }
}

Result<std::size_t> File::ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("read"));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("write"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::int64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(sysError("stat"));
  return static_cast<std::int64_t>(st.st_size);
}

Status File::Truncate(std::int64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(sysError("truncate"));
  return {};
}

Status File::RestrictPermissions(unsigned allowed) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(sysError("stat"));
  const mode_t bits = st.st_mode & 07777;
  if ((bits & ~static_cast<mode_t>(allowed)) == 0) return {};
  if (::fchmod(fd_, bits & static_cast<mode_t>(allowed)) != 0) return Fail(sysError("chmod"));
  return {};
}

Status File::Sync() {
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(sysError("sync"));
  return {};
}

Status File::Lock() {
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(sysError("lock"));
  return {};
}

Status File::Unlock() {
  if (::flock(fd_, LOCK_UN) != 0) return Fail(sysError("unlock"));
  return {};
}

Status File::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  if (!owned_) return {};
  // The descriptor is gone after close even when it reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Fail(systemError("close", name_, errno));
  return {};
}

Result<std::string> ReadWholeFile(std::string_view path) {
  auto file = File::OpenRead(path);
  if (!file) return Fail(file.error());
  std::string content;
  if (auto size = file->Size(); size && *size > 0) content.reserve(static_cast<std::size_t>(*size));
  std::uint8_t chunk[65536];
  for (;;) {
    auto n = file->Read(chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    content.append(reinterpret_cast<const char*>(chunk), *n);
  }
  return content;
}

bool Exists(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

Status SyncDirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
  auto fd = openPath("open", dir, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return Fail(fd.error());
  int rc;
  do {
    rc = ::fsync(*fd);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(*fd);
  if (rc != 0) return Fail(systemError("sync", dir, err));
  return {};
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int parked = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (parked >= 0 && parked != fd) ::close(parked);
  }
}

}  // namespace tarvel::io
