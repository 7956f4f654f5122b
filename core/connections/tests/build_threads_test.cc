#include "core/connections/build_threads.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// Slices sorted on threads and merged give the order of one stable sort,
// equal keys in position order, however many parts there are; lists
// shorter than the parts and empty ones included.
TEST(BuildThreads, AStableOrderOnThreadsIsTheOrderOfOneStableSort) {
  std::mt19937 random(20261228);
  for (const std::size_t count : {0u, 1u, 2u, 7u, 1000u, 20000u}) {
    // Few distinct keys, so that most keys are shared by many positions.
    std::vector<std::string> keys(count);
    for (std::string& key : keys) key = "key-" + std::to_string(random() % 37);
    std::vector<std::uint32_t> expected(count);
    for (std::size_t index = 0; index < count; ++index) expected[index] = static_cast<std::uint32_t>(index);
    auto less = [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
    std::ranges::stable_sort(expected, less);
    for (const std::size_t parts : {1u, 2u, 3u, 5u, 8u}) {
      SCOPED_TRACE(std::to_string(count) + " items in " + std::to_string(parts) + " parts");
      EXPECT_EQ(stableOrder(count, less, parts), expected);
    }
  }
}

TEST(BuildThreads, AnOrderIsAppliedInPlace) {
  std::vector<std::string> list{"c", "a", "d", "b", "e"};
  applyOrder(list, {1, 3, 0, 2, 4});
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(BuildThreads, PartsCoverEveryItemOnceAndAFailureComesBack) {
  for (const std::size_t count : {0u, 5u, 8193u, 100000u}) {
    const std::size_t parts = buildParts(count, 4096);
    EXPECT_GE(parts, 1u);
    EXPECT_LE(parts, kMostBuildThreads);
    std::vector<int> seen(count, 0);
    onBuildThreads(parts, [&](std::size_t part) {
      const auto [begin, end] = partRange(count, parts, part);
      for (std::size_t index = begin; index < end; ++index) ++seen[index];
    });
    EXPECT_TRUE(std::ranges::all_of(seen, [](int times) { return times == 1; })) << count;
  }
  EXPECT_THROW(onBuildThreads(3,
                              [](std::size_t part) {
                                if (part == 2) throw std::runtime_error("part 2");
                              }),
               std::runtime_error);
}

}  // namespace
}  // namespace nuvaro::core
