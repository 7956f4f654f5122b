// The keyed table of the kept copies: rows of any value come back as filed,
// and lists made apart and taken in order equal lists filed one by one.
#include "store/kept/keyed_row_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace nuvaro::store {
namespace {

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// Rows whose gaps take one byte, several, all ten, and cross zero.
const std::vector<std::int64_t> kRows = {kLowest, -300, -1, 0, 1, 2, 129, 16'384, 1'000'000'007, kHighest};

TEST(KeyedRowListsTest, RowsOfAnyValueComeBackAscendingAndARepeatOnce) {
  KeyedRowLists lists;
  for (const std::int64_t row : kRows) {
    lists.add(7, row);
    lists.add(7, row);  // the same row again is filed once
    if (row % 2 == 0) lists.add(std::uint64_t{1} << 63, row);
  }
  EXPECT_EQ(lists.rows(7), kRows);
  EXPECT_EQ(lists.rows(std::uint64_t{1} << 63), (std::vector<std::int64_t>{kLowest, -300, 0, 2, 16'384}));
  EXPECT_TRUE(lists.rows(8).empty());
  lists.trim();
  EXPECT_EQ(lists.rows(7), kRows);
}

TEST(KeyedRowListsTest, ListsMadeApartAndTakenInOrderEqualListsFiledOneByOne) {
  // Enough keys that the recent ones are pushed out and found in the table.
  constexpr std::uint64_t kKeys = 10'000;
  const auto file = [](KeyedRowLists& lists, std::int64_t from, std::int64_t to) {
    for (std::int64_t row = from; row < to; ++row) {
      for (std::uint64_t key = static_cast<std::uint64_t>(row) % 3; key < kKeys; key += 1 + key % 7) lists.add(key, row);
    }
  };
  for (const std::int64_t kept : {0, 5}) {
    SCOPED_TRACE(kept);
    KeyedRowLists oneByOne;
    file(oneByOne, 1, 40);
    KeyedRowLists taken;
    file(taken, 1, kept + 1);
    for (std::int64_t start = kept + 1; start < 40; start += 9) {
      KeyedRowLists apart;
      file(apart, start, std::min<std::int64_t>(start + 9, 40));
      taken.addCopy(std::move(apart));
    }
    taken.addCopy(KeyedRowLists());  // nothing to take
    // Filed after the copies: the recent keys still point into the table.
    oneByOne.add(3, 50);
    taken.add(3, 50);
    for (std::uint64_t key = 0; key < kKeys; ++key) ASSERT_EQ(taken.rows(key), oneByOne.rows(key)) << key;
  }
}

}  // namespace
}  // namespace nuvaro::store
