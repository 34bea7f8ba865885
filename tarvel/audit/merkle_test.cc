#include "tarvel/audit/merkle.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "tarvel/crypto/hex.h"

namespace tarvel::audit {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
  return crypto::HexDecode(text).value();
}

// The leaves of the standard RFC 6962 test sequence, and its roots over the first n of
// them, as computed independently (see the checkpoint vectors in docs).
constexpr std::string_view kLeaves[] = {"", "00", "10", "2021", "3031", "40414243", "5051525354555657",
                                        "606162636465666768696a6b6c6d6e6f"};
constexpr std::string_view kRoots[] = {
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
    "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
    "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
    "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
    "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
    "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
    "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
    "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328",
};

TEST(MerkleTree, RootsOfTheStandardSequenceMatchTheKnownAnswers) {
  MerkleTree tree;
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crypto::HexEncode(tree.Root()), kRoots[n]);
    EXPECT_EQ(tree.Size(), n);
    EXPECT_EQ(tree.Head(), (TreeHead{.Size = n, .Root = tree.Root()}));
    if (n == std::size(kLeaves)) break;
    tree.Append(hex(kLeaves[n]));
  }
  EXPECT_EQ(EmptyTreeRoot(), MerkleTree().Root());
}

// The definition itself, recursing over the whole list: the left subtree holds the
// largest power of two of leaves smaller than n.
Hash referenceRoot(std::span<const Bytes> leaves) {
  if (leaves.empty()) return crypto::Sha256Of(std::string_view());
  if (leaves.size() == 1) {
    Bytes input{0x00};
    input.insert(input.end(), leaves[0].begin(), leaves[0].end());
    return crypto::Sha256Of(input);
  }
  const std::size_t k = std::bit_floor(leaves.size() - 1);
  const Hash left = referenceRoot(leaves.first(k));
  const Hash right = referenceRoot(leaves.subspan(k));
  Bytes input{0x01};
  input.insert(input.end(), left.begin(), left.end());
  input.insert(input.end(), right.begin(), right.end());
  return crypto::Sha256Of(input);
}

TEST(MerkleTree, StreamingRootEqualsTheRecursiveDefinitionAtEverySize) {
  std::vector<Bytes> leaves;
  MerkleTree tree;
  MerkleTree hashedElsewhere;  // fed leaf hashes, as a verifier's worker threads make them
  auto checkUpTo = [&](std::size_t size, bool everyStep) {
    while (leaves.size() < size) {
      Hash leaf = crypto::Sha256Of(std::to_string(leaves.size()));  // 32 bytes, like an entry hash
      leaves.emplace_back(leaf.begin(), leaf.end());
      tree.Append(leaves.back());
      hashedElsewhere.AppendLeafHash(MerkleLeafHash(leaves.back()));
      if (everyStep || leaves.size() == size) {
        ASSERT_EQ(tree.Root(), referenceRoot(leaves)) << "size " << leaves.size();
        ASSERT_EQ(hashedElsewhere.Head(), tree.Head());
      }
    }
  };
  checkUpTo(70, true);
  for (std::size_t size : {127u, 128u, 129u, 1000u, 1023u, 1024u, 1025u, 4097u}) checkUpTo(size, false);
}

TEST(MerkleTree, NodeAndLeafHashesAreDomainSeparated) {
  // A leaf that is the concatenation of two child hashes must not hash like their node.
  const Hash a = MerkleLeafHash(hex("00"));
  const Hash b = MerkleLeafHash(hex("01"));
  Bytes joined(a.begin(), a.end());
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_NE(MerkleLeafHash(joined), MerkleNodeHash(a, b));
}

}  // namespace
}  // namespace tarvel::audit
