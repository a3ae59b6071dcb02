// The view index's allocator for large arrays: mapped blocks hold what is written, grow with their contents, and
// a block freed and taken again for the same size is usable as a new one.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "platform/view/bigalloc.h"

namespace {

using zelto_platform::view::BigString;
using zelto_platform::view::BigVector;
using zelto_platform::view::kBigBlock;

TEST(ViewArrays, LargeArraysKeepTheirContentsThroughGrowthAndReuse) {
  for (int round = 0; round < 3; ++round) {
    BigVector<uint64_t> numbers;
    for (uint64_t i = 0; i < 600000; ++i) numbers.push_back(i * 3 + round);  // crosses the mapped sizes
    ASSERT_GE(numbers.capacity() * sizeof(uint64_t), kBigBlock);
    uint64_t sum = 0;
    for (size_t i = 0; i < numbers.size(); i += 997) sum += numbers[i] - (i * 3 + round);
    EXPECT_EQ(sum, 0u) << round;

    BigString text;
    for (int i = 0; i < 100000; ++i) text += "abcdefgh";
    EXPECT_EQ(text.size(), 800000u);
    EXPECT_EQ(text.compare(799992, 8, "abcdefgh"), 0);

    // A block of the same size again (kept from the round before), filled and read back.
    BigVector<uint32_t> same(400000, static_cast<uint32_t>(round + 1));
    EXPECT_EQ(std::accumulate(same.begin(), same.end(), uint64_t{0}), uint64_t{400000} * (round + 1));
  }
  BigVector<char> small(100, 'x');  // below the mapped size: from the heap
  EXPECT_EQ(small.back(), 'x');
}

}  // namespace
