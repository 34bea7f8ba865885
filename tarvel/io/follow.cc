#include "tarvel/io/follow.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvel::io {

Result<Follower> Follower::Open(std::string_view path, Track track, Notice notice) {
  auto file = File::OpenRegular(path);
  if (!file) return Fail(file.error());
  auto identity = file->Identity();
  if (!identity) return Fail(identity.error());
  return Follower(std::move(*file), *identity, std::string(path), track, std::move(notice));
}

Follower::Follower(File file, FileIdentity identity, std::string path, Track track, Notice notice)
    : file_(std::move(file)), identity_(identity), path_(std::move(path)), track_(track), notice_(std::move(notice)) {}

Result<std::size_t> Follower::Read(std::span<std::uint8_t> buffer) {
  if (unannounced_) {
    if (notice_) notice_(*unannounced_);
    unannounced_.reset();
  }
  // A writer that starts the file over during the pause may have written past the old end
  // by now: reading on would go on in the middle of its new content.
  if (std::exchange(atEnd_, false)) {
    auto changed = rewritten();
    if (!changed) return Fail(changed.error());
    if (*changed) return startOver();
  }
  auto n = read(buffer);
  if (!n || *n > 0) return n;
  return lookAtEnd(buffer);
}

Result<std::size_t> Follower::read(std::span<std::uint8_t> buffer) {
  auto n = file_.Read(buffer);
  if (!n) return n;
  position_ += static_cast<std::int64_t>(*n);
  remember(buffer.first(*n));
  return n;
}

void Follower::remember(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kTailBytes) {
    std::memcpy(tail_.data(), bytes.data() + bytes.size() - kTailBytes, kTailBytes);
    tailSize_ = kTailBytes;
    return;
  }
  const std::size_t kept = std::min(tailSize_, kTailBytes - bytes.size());
  std::memmove(tail_.data(), tail_.data() + tailSize_ - kept, kept);
  if (!bytes.empty()) std::memcpy(tail_.data() + kept, bytes.data(), bytes.size());
  tailSize_ = kept + bytes.size();
}

// Whether the file no longer holds what was read from it: cut back below it, or the last
// bytes read differ now.
Result<bool> Follower::rewritten() {
  auto size = file_.Size();
  if (!size) return Fail(size.error());
  if (*size < position_) return true;
  if (tailSize_ == 0) return false;
  std::array<std::uint8_t, kTailBytes> now;
  auto n = file_.ReadAt(std::span(now).first(tailSize_), position_ - static_cast<std::int64_t>(tailSize_));
  if (!n) return Fail(n.error());
  return *n != tailSize_ || !std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(tailSize_), tail_.begin());
}

Result<std::size_t> Follower::startOver() {
  if (auto rewound = file_.Seek(0); !rewound) return Fail(rewound.error());
  position_ = 0;
  tailSize_ = 0;
  unannounced_ = FollowChange::Truncated;
  return 0;
}

// At the end of the current file: has it been cut back, or does the name stand for
// another file now?
Result<std::size_t> Follower::lookAtEnd(std::span<std::uint8_t> buffer) {
  auto size = file_.Size();
  if (!size) return Fail(size.error());
  if (*size < position_) return startOver();
  if (track_ == Track::Name) return lookAtName(buffer);
  atEnd_ = true;
  return 0;
}

Result<std::size_t> Follower::lookAtName(std::span<std::uint8_t> buffer) {
  // A name that cannot be looked up now (moved away, the new file not yet made) keeps
  // the old file; it is looked at again at the next end.
  auto now = IdentityOf(path_);
  if (!now || *now == identity_) {
    atEnd_ = true;
    return 0;
  }
  // The name was changed after the read above met the end: whatever was written to the
  // old file before that is there now, and goes out before the new file's first byte.
  if (auto n = read(buffer); !n || *n > 0) return n;
  if (auto switched = switchToNewFile(); !switched) return Fail(switched.error());
  atEnd_ = !unannounced_;
  return 0;
}

Status Follower::switchToNewFile() {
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
  tailSize_ = 0;
  unannounced_ = FollowChange::Replaced;
  return {};
}

}  // namespace tarvel::io
