#include "tarvel/crypto/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace tarvel::crypto {
namespace {

// Two 32-byte draws agree, or one stays all zero, with probability 2^-256: either means
// the source was never asked.
TEST(RandomBytes, TwoDrawsDiffer) {
  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  ASSERT_TRUE(RandomBytes(first).has_value());
  ASSERT_TRUE(RandomBytes(second).has_value());
  EXPECT_NE(first, second);
  EXPECT_NE(first, decltype(first){});
}

TEST(RandomBytes, WritesOnlyTheGivenRange) {
  constexpr std::uint8_t kGuard = 0xee;
  std::array<std::uint8_t, 48> buffer;
  buffer.fill(kGuard);
  const std::span<std::uint8_t> inner = std::span(buffer).subspan(8, 32);
  ASSERT_TRUE(RandomBytes(inner).has_value());
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8, [](auto b) { return b == kGuard; }));
  EXPECT_TRUE(std::all_of(buffer.end() - 8, buffer.end(), [](auto b) { return b == kGuard; }));
  EXPECT_FALSE(std::all_of(inner.begin(), inner.end(), [](auto b) { return b == kGuard; }));
  EXPECT_TRUE(RandomBytes({}).has_value());
}

}  // namespace
}  // namespace tarvel::crypto
