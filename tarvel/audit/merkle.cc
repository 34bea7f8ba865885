#include "tarvel/audit/merkle.h"

#include <bit>

#include "tarvel/crypto/sha256.h"

namespace tarvel::audit {
namespace {

constexpr std::uint8_t kLeafPrefix = 0x00;
constexpr std::uint8_t kNodePrefix = 0x01;

// One digest context per thread, as for entry hashes: a pass over a log hashes about
// two tree nodes per entry, and an OpenSSL context per node would cost more than them.
crypto::Sha256& hasher() {
  thread_local crypto::Sha256 sha;
  return sha;
}

}  // namespace

Hash MerkleLeafHash(std::span<const std::uint8_t> leaf) {
  crypto::Sha256& sha = hasher();
  sha.Update(std::span(&kLeafPrefix, 1));
  sha.Update(leaf);
  return sha.Finish();
}

Hash MerkleNodeHash(const Hash& left, const Hash& right) {
  crypto::Sha256& sha = hasher();
  sha.Update(std::span(&kNodePrefix, 1));
  sha.Update(left);
  sha.Update(right);
  return sha.Finish();
}

Hash EmptyTreeRoot() {
  return crypto::Sha256Of(std::string_view());
}

// The new leaf completes one subtree for every trailing one bit of the old size: each of
// those merges with the subtree of the same size to its left.
void MerkleTree::Append(std::span<const std::uint8_t> leaf) {
  Hash node = MerkleLeafHash(leaf);
  for (int merges = std::countr_one(size_); merges > 0; --merges) {
    node = MerkleNodeHash(subtrees_.back(), node);
    subtrees_.pop_back();
  }
  subtrees_.push_back(node);
  ++size_;
}

// An incomplete tree's right edge holds the smaller subtrees; folding from the right
// makes each of them the right child of the next larger one, as RFC 6962 splits.
Hash MerkleTree::Root() const {
  if (subtrees_.empty()) return EmptyTreeRoot();
  Hash root = subtrees_.back();
  for (auto it = subtrees_.rbegin() + 1; it != subtrees_.rend(); ++it) root = MerkleNodeHash(*it, root);
  return root;
}

}  // namespace tarvel::audit
