#include "tarvel/io/follow.h"

#include <cerrno>
#include <utility>

namespace tarvel::io {

Result<NameFollower> NameFollower::Open(std::string_view path, Notice notice) {
  auto file = File::OpenRegular(path);
  if (!file) return Fail(file.error());
  auto identity = file->Identity();
  if (!identity) return Fail(identity.error());
  return NameFollower(std::move(*file), *identity, std::string(path), std::move(notice));
}

NameFollower::NameFollower(File file, FileIdentity identity, std::string path, Notice notice)
    : file_(std::move(file)), identity_(identity), path_(std::move(path)), notice_(std::move(notice)) {}

Result<std::size_t> NameFollower::Read(std::span<std::uint8_t> buffer) {
  if (unannounced_) {
    if (notice_) notice_(*unannounced_);
    unannounced_.reset();
  }
  auto n = read(buffer);
  if (!n || *n > 0) return n;
  return lookAtName(buffer);
}

Result<std::size_t> NameFollower::read(std::span<std::uint8_t> buffer) {
  auto n = file_.Read(buffer);
  if (n) position_ += static_cast<std::int64_t>(*n);
  return n;
}

// At the end of the current file: has it been cut back, or does the name stand for
// another file now?
Result<std::size_t> NameFollower::lookAtName(std::span<std::uint8_t> buffer) {
  auto size = file_.Size();
  if (!size) return Fail(size.error());
  if (*size < position_) {
    if (auto rewound = file_.Seek(0); !rewound) return Fail(rewound.error());
    position_ = 0;
    unannounced_ = FollowChange::Truncated;
    return 0;
  }
  // A name that cannot be looked up now (moved away, the new file not yet made) keeps
  // the old file; it is looked at again at the next end.
  auto now = IdentityOf(path_);
  if (!now || *now == identity_) return 0;
  // The name was changed after the read above met the end: whatever was written to the
  // old file before that is there now, and goes out before the new file's first byte.
  if (auto n = read(buffer); !n || *n > 0) return n;
  if (auto switched = switchToNewFile(); !switched) return Fail(switched.error());
  return 0;
}

Status NameFollower::switchToNewFile() {
  auto next = File::OpenRegular(path_);
  if (!next) {
    // Gone again between the look and the open: the next end looks once more.
    if (next.error().sysErrno() == ENOENT) return {};
    return Fail(next.error());
  }
  auto identity = next->Identity();
  if (!identity) return Fail(identity.error());
  file_ = std::move(*next);
  identity_ = *identity;
  position_ = 0;
  unannounced_ = FollowChange::Replaced;
  return {};
}

}  // namespace tarvel::io
