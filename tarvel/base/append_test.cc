#include "tarvel/base/append.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvel {
namespace {

TEST(AppendAll, AppendsEveryPieceInOrderWhetherOrNotTheStringMustGrow) {
  std::string out = "start";
  AppendAll(out);
  EXPECT_EQ(out, "start");
  AppendAll(out, ' ', "key", "", std::string("="), std::string_view("\0!", 2));
  EXPECT_EQ(out, std::string("start key=\0!", 12));

  // Growing: the new size is exactly the pieces' total, not the grown capacity.
  std::string grown;
  std::string want;
  for (int i = 0; i < 200; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
    AppendAll(grown, piece, '|', piece);
    want += piece + "|" + piece;
    ASSERT_EQ(grown, want) << i;
  }

  // Room to spare: nothing moves.
  std::string roomy;
  roomy.reserve(100);
  roomy = "ab";
  const char* before = roomy.data();
  AppendAll(roomy, 'c', "de");
  EXPECT_EQ(roomy, "abcde");
  EXPECT_EQ(roomy.data(), before);
}

}  // namespace
}  // namespace tarvel
