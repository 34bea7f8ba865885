/*
 * Wraps POSIX descriptors in File: opens with close-on-exec and EINTR retries, whole and
 * positioned reads, full writes, fstat queries, permission narrowing, data sync, flock locks with
 * an optional time limit, and a close that frees only owned descriptors. Free functions build on
 * it to read whole files with a limit, compare identities, create exclusive temporaries beside a
 * path, rename, remove, resolve paths and sync directories. Every system failure becomes an Error
 * via SystemError, worded "op path: reason" and keeping errno. A moved-from File holds -1, so its
 * destructor does nothing.
 */
#include "tarvel/io/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "tarvel/io/internal/descriptor.h"

namespace tarvel::io {
namespace {

// op begins the error text; O_CLOEXEC is added to every open, so the descriptor does not pass into
// programs the process executes.
Result<int> openPath(std::string_view op, std::string_view path, int flags, unsigned perm) {
  // The system would see the path only up to its first NUL and open another file than
  // the one named.
  if (path.find('\0') != std::string_view::npos) return Fail(internal::SystemError(op, path, EINVAL));
  // The copy supplies the NUL terminator the system call needs.
  std::string cpath(path);
  int fd;
  do {
    fd = ::open(cpath.c_str(), flags | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(internal::SystemError(op, path, errno));
  return fd;
}

// Opens without waiting (a FIFO with no writer would block the open itself), then keeps
// the descriptor only when it is a regular file.
Result<int> openRegular(std::string_view path, int flags, unsigned perm) {
  auto fd = openPath("open", path, flags | O_NONBLOCK, perm);
  if (!fd) return fd;
  // KeepRegular closes the descriptor on every failure, so nothing leaks here.
  return internal::KeepRegular(*fd, path);
}

// Blocks until the lock is granted; only EINTR is retried.
Status lockFile(int fd, int operation, std::string_view op, const std::string& name) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(internal::SystemError(op, name, errno));
  return {};
}

// Polls with a pause that grows to kLongestPause: flock itself cannot time out, and a
// timer signal would reach into the caller's signal handling.
Status lockWithin(int fd, int operation, std::chrono::milliseconds wait, const std::string& name) {
  // The pause doubles from 250 µs: 250, 500, 1000, 2000, 4000, 8000, 16000, then 20000 µs from
  // there on.
  constexpr auto kLongestPause = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::microseconds pause(250);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fail(internal::SystemError("lock", name, errno));
    const auto now = std::chrono::steady_clock::now();
    // The timeout keeps EWOULDBLOCK as its errno, the same one a refused nonblocking flock
    // reports.
    if (now >= deadline) return Fail(Error("lock " + name + ": held by another process", EWOULDBLOCK));
    // Never sleeps past the deadline, so the last try comes at about the deadline itself.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
  }
}

}  // namespace

namespace internal {

Error SystemError(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  std::string reason = std::strerror(err);
  // Lowers the first letter only when the second is not an uppercase letter or punctuation: "No
  // such file or directory" becomes "no such file or directory", while "I/O error" stays as it is.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  message += reason;
  return Error(std::move(message), err);
}

// Takes ownership of fd: it is closed on every failure, and errno is saved first because close may
// change it.
Result<int> KeepRegular(int fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(SystemError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error("open " + std::string(path) + ": not a regular file", EINVAL));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

File Adopt(int fd, std::string name) { return File(fd, std::move(name), true); }

// Closes fd in every case; errno is read before close so the sync's own error is the one reported.
Status SyncDirectory(int fd, std::string_view dir) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(SystemError("sync", dir, err));
  return {};
}

}  // namespace internal

// Any kind of file is accepted, and the open may block, on a FIFO for example; OpenRegular opens
// without waiting and refuses anything but a regular file.
Result<File> File::OpenRead(std::string_view path) {
  auto fd = openPath("open", path, O_RDONLY, 0);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

Result<File> File::OpenRegular(std::string_view path) {
  auto fd = openRegular(path, O_RDONLY, 0);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

// Creates the file with perm when missing; the descriptor is kept only if it is a regular file.
Result<File> File::OpenAppend(std::string_view path, unsigned perm) {
  auto fd = openRegular(path, O_RDWR | O_APPEND | O_CREAT, perm);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

Result<File> File::OpenReadWrite(std::string_view path) {
  auto fd = openRegular(path, O_RDWR, 0);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

Result<File> File::CreateTruncate(std::string_view path, unsigned perm) {
  auto fd = openPath("open", path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

Result<File> File::CreateExclusive(std::string_view path, unsigned perm) {
  // With O_EXCL and O_NOFOLLOW any existing name, a symbolic link included, fails with EEXIST
  // instead of being followed.
  auto fd = openPath("open", path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path), true);
}

// Not owned: Close forgets the descriptor but leaves it open.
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

// A close error is lost here; call Close to see it.
File::~File() { (void)Close(); }

// Reads errno when called, so it must follow the failed call with nothing between that could
// change errno.
Error File::sysError(std::string_view op) const { return internal::SystemError(op, name_, errno); }

Result<std::size_t> File::Read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // May return fewer bytes than asked for; zero means the end.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(sysError("read"));
  }
}

bool File::ReadReady() {
  // A zero timeout: answers at once and never waits.
  pollfd poller{.fd = fd_, .events = POLLIN, .revents = 0};
  int rc;
  do {
    rc = ::poll(&poller, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // POLLHUP, POLLERR and POLLNVAL count too: a read returns at once with the end or an error.
  return rc > 0;
}

// Loops until the buffer is full or the file ends, so a short count means the end; pread leaves
// the file offset where it was.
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
    // A partial write leaves the rest for the next turn of the loop.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::int64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(sysError("stat"));
  return static_cast<std::int64_t>(st.st_size);
}

namespace {

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<FileIdentity> File::Identity() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(sysError("stat"));
  return identityOf(st);
}

Status File::Seek(std::int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Fail(sysError("seek"));
  return {};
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
  // All 07777 bits count, set-id and sticky included. Bits are only removed: mode 0640 with
  // allowed 0600 becomes 0600, and when nothing needs removing no chmod is made.
  const mode_t bits = st.st_mode & 07777;
  if ((bits & ~static_cast<mode_t>(allowed)) == 0) return {};
  if (::fchmod(fd_, bits & static_cast<mode_t>(allowed)) != 0) return Fail(sysError("chmod"));
  return {};
}

Status File::Sync() {
  int rc;
  do {
    // fdatasync flushes the data and the metadata needed to read it back, not every attribute.
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(sysError("sync"));
  return {};
}

Status File::Lock() { return lockFile(fd_, LOCK_EX, "lock", name_); }

Status File::LockShared() { return lockFile(fd_, LOCK_SH, "lock", name_); }

Status File::Lock(std::chrono::milliseconds wait) { return lockWithin(fd_, LOCK_EX, wait, name_); }

Status File::LockShared(std::chrono::milliseconds wait) { return lockWithin(fd_, LOCK_SH, wait, name_); }

Status File::Unlock() {
  if (::flock(fd_, LOCK_UN) != 0) return Fail(sysError("unlock"));
  return {};
}

Status File::Close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the close, so a second Close or the destructor does nothing.
  int fd = std::exchange(fd_, -1);
  if (!owned_) return {};
  // The descriptor is gone after close even when it reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Fail(internal::SystemError("close", name_, errno));
  return {};
}

namespace internal {

Result<std::string> ReadToEnd(File& file, std::size_t maxBytes) {
  std::string content;
  if (auto size = file.Size(); size && *size > 0) {
    // The reservation is capped at maxBytes; a file that grows while being read is still read to
    // its end, up to the limit.
    content.reserve(std::min(static_cast<std::size_t>(*size), maxBytes));
  }
  std::uint8_t chunk[65536];
  for (;;) {
    auto n = file.Read(chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) return content;
    // Written as a subtraction, so nothing overflows when maxBytes is the largest size_t. With
    // maxBytes 100, 90 bytes held and a 20-byte chunk: 20 > 10, so it fails; content never exceeds
    // maxBytes.
    if (*n > maxBytes - content.size()) {
      return Fail(Error("read " + file.name() + ": file too large (more than " + std::to_string(maxBytes) + " bytes)",
                        EFBIG));
    }
    content.append(reinterpret_cast<const char*>(chunk), *n);
  }
}

}  // namespace internal

Result<std::string> ReadWholeFile(std::string_view path) {
  auto file = File::OpenRead(path);
  if (!file) return Fail(file.error());
  // No size limit and no file-type check.
  return internal::ReadToEnd(*file, std::numeric_limits<std::size_t>::max());
}

Result<std::string> ReadRegularFile(std::string_view path, std::size_t maxBytes) {
  auto file = File::OpenRegular(path);
  if (!file) return Fail(file.error());
  return internal::ReadToEnd(*file, maxBytes);
}

Result<FileIdentity> IdentityOf(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Fail(internal::SystemError("stat", path, EINVAL));
  struct stat st;
  // stat follows symbolic links, so this is the identity of the link's target.
  if (::stat(std::string(path).c_str(), &st) != 0) return Fail(internal::SystemError("stat", path, errno));
  return identityOf(st);
}

bool Exists(std::string_view path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

Result<TemporaryFile> CreateTemporaryBeside(std::string_view path, unsigned perm) {
  // Unpredictable enough that nobody plants a link there first; and should someone
  // manage it anyway, the exclusive create refuses the name and the next one is tried.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[40];
    // The suffix joins the process id, a counter and the low 40 bits of the steady clock, all in
    // hex.
    std::snprintf(suffix, sizeof suffix, ".tmp-%x%x%llx", static_cast<unsigned>(::getpid()), counter++,
                  static_cast<unsigned long long>(now) & 0xffffffffffULL);
    std::string name = std::string(path) + suffix;
    auto file = File::CreateExclusive(name, perm);
    if (file) return TemporaryFile{std::move(*file), std::move(name)};
    // Only a name already taken is retried: 101 tries in all, attempts 0 to 100; any other error
    // returns at once.
    if (file.error().sysErrno() != EEXIST || attempt >= 100) return Fail(file.error());
  }
}

Status Rename(std::string_view from, std::string_view to) {
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    // Both paths go into the message, separated by a space.
    return Fail(internal::SystemError("rename", std::string(from) + " " + std::string(to), errno));
  }
  return {};
}

Status Remove(std::string_view path) {
  if (::unlink(std::string(path).c_str()) != 0) return Fail(internal::SystemError("remove", path, errno));
  return {};
}

Result<std::string> RealPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Fail(internal::SystemError("resolve", path, EINVAL));
  char* resolved = ::realpath(std::string(path).c_str(), nullptr);
  if (resolved == nullptr) return Fail(internal::SystemError("resolve", path, errno));
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// "a/b" gives "a", "b" gives ".", "/b" gives "/", and "a/" gives "a".
std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

Status SyncDirectoryOf(std::string_view path) {
  const std::string dir = DirectoryOf(path);
  // O_DIRECTORY makes the open fail when the parent is not a directory.
  auto fd = openPath("open", dir, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return Fail(fd.error());
  return internal::SyncDirectory(*fd, dir);
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only descriptors reported as closed (EBADF) are filled.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, and 0 to 2 are handled in order, so it lands on fd.
    // Standard input opens write-only and the others read-only, so reads from 0 and writes to 1 or
    // 2 fail instead of reaching a file that a later open would otherwise get.
    const int parked = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (parked >= 0 && parked != fd) ::close(parked);
  }
}

}  // namespace tarvel::io
