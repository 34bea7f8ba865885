#include "tarvel/audit/merkle.h"

#include <algorithm>
#include <array>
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

// Each hash's input goes to the digest in one call: a call into OpenSSL costs a good part
// of hashing these few bytes, and the tree hashes two nodes per entry.
Hash MerkleLeafHash(std::span<const std::uint8_t> leaf) {
  crypto::Sha256& sha = hasher();
  if (leaf.size() == sizeof(Hash)) {
    std::array<std::uint8_t, 1 + sizeof(Hash)> input;
    input[0] = kLeafPrefix;
    std::ranges::copy(leaf, input.begin() + 1);
    sha.Update(input);
  } else {
    sha.Update(std::span(&kLeafPrefix, 1));
    sha.Update(leaf);
  }
  return sha.Finish();
}

Hash MerkleNodeHash(const Hash& left, const Hash& right) {
  std::array<std::uint8_t, 1 + 2 * sizeof(Hash)> input;
  input[0] = kNodePrefix;
  std::ranges::copy(left, input.begin() + 1);
  std::ranges::copy(right, input.begin() + 1 + sizeof(Hash));
  crypto::Sha256& sha = hasher();
  sha.Update(input);
  return sha.Finish();
}

Hash EmptyTreeRoot() {
  return crypto::Sha256Of(std::string_view());
}

void MerkleTree::Append(std::span<const std::uint8_t> leaf) { AppendLeafHash(MerkleLeafHash(leaf)); }

// The new leaf completes one subtree for every trailing one bit of the old size: each of
// those merges with the subtree of the same size to its left.
void MerkleTree::AppendLeafHash(const Hash& leafHash) {
  Hash node = leafHash;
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
