// Blocks that cross the size where they move from malloc to a mapping of their
// own keep their bytes whichever way they grow or shrink.
#include "internal/sys/bigblock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace base {
namespace {

void fill(unsigned char* p, std::size_t n, std::uint32_t seed) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((i * 2654435761u + seed) >> 13);
}

bool same(const unsigned char* p, std::size_t n, std::uint32_t seed) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != static_cast<unsigned char>((i * 2654435761u + seed) >> 13)) return false;
  }
  return true;
}

TEST(BlockRealloc, KeepsTheBytesAcrossEverySizeChange) {
  constexpr std::size_t kSmall = 1000;
  constexpr std::size_t kBig = kBigBlock + 12345;
  constexpr std::size_t kBigger = 3 * kBigBlock + 7;
  struct Case {
    const char* name;
    std::size_t from, to;
  } cases[] = {
      {"small to small", kSmall, kSmall * 3},   {"small to big", kSmall, kBig},
      {"big to bigger", kBig, kBigger},         {"big within its mapping", kBig, kBig + 100},
      {"bigger to big", kBigger, kBig},         {"big to small", kBig, kSmall},
      {"just below to the threshold", kBigBlock - 1, kBigBlock},
  };
  for (const auto& c : cases) {
    auto* p = static_cast<unsigned char*>(BlockAlloc(c.from));
    ASSERT_NE(p, nullptr) << c.name;
    fill(p, c.from, 7);
    auto* q = static_cast<unsigned char*>(BlockRealloc(p, c.from, c.to));
    ASSERT_NE(q, nullptr) << c.name;
    const std::size_t kept = c.from < c.to ? c.from : c.to;
    EXPECT_TRUE(same(q, kept, 7)) << c.name;
    fill(q, c.to, 9);  // the whole new size is writable
    EXPECT_TRUE(same(q, c.to, 9)) << c.name;
    BlockFree(q, c.to);
  }
}

TEST(BlockAllocator, AVectorGrowsThroughTheThresholdWithItsElements) {
  std::vector<std::uint64_t, BlockAllocator<std::uint64_t>> v;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) v.push_back(i * 3);  // 8 MB, several reallocations
  bool ok = true;
  for (std::uint64_t i = 0; i < v.size(); ++i) ok = ok && v[i] == i * 3;
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace base
