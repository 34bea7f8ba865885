// The Merkle tree hash of RFC 6962 over a log's entries, computed as the entries go by.
// Leaf i is the 32 raw bytes of entry i's hash. A leaf hashes as SHA-256(0x00 || leaf),
// an inner node as SHA-256(0x01 || left || right), the left subtree holding the largest
// power of two of leaves smaller than the node's count; the empty tree's root is
// SHA-256(""). A checkpoint (checkpoint.h) states a log's size and root: one 32-byte
// value that commits to every entry up to that size, in order.
//
// MerkleTree keeps only the roots of its complete subtrees, one per set bit of its size,
// so a pass over a log of N entries needs O(log N) memory and about two extra hashes per
// entry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tarvel/audit/chain.h"

namespace tarvel::audit {

// The size and root of a tree: what a checkpoint commits to.
struct TreeHead {
  std::uint64_t Size = 0;
  Hash Root{};

  friend bool operator==(const TreeHead&, const TreeHead&) = default;
};

// SHA-256(0x00 || leaf) and SHA-256(0x01 || left || right).
Hash MerkleLeafHash(std::span<const std::uint8_t> leaf);
Hash MerkleNodeHash(const Hash& left, const Hash& right);
// SHA-256(""): the root of the tree of no leaves.
Hash EmptyTreeRoot();

class MerkleTree {
 public:
  // Adds the next leaf (its data, which is hashed as a leaf).
  void Append(std::span<const std::uint8_t> leaf);
  // Adds the next leaf by its leaf hash (MerkleLeafHash of its data), which may have been
  // computed elsewhere (a verifying pass hashes leaves on its worker threads).
  void AppendLeafHash(const Hash& leafHash);
  std::uint64_t Size() const { return size_; }
  // The root over every leaf appended so far; EmptyTreeRoot() for none.
  Hash Root() const;
  TreeHead Head() const { return TreeHead{.Size = size_, .Root = Root()}; }

 private:
  std::vector<Hash> subtrees_;  // roots of the complete subtrees, largest (leftmost) first
  std::uint64_t size_ = 0;
};

}  // namespace tarvel::audit
