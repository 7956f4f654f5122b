/*
 * Fills one PositionTable with 500 items and looks each up again. The table is given only hashes
 * and positions; the texts stay in `items`, and the caller's predicate decides whether a held
 * position is the wanted item.
 */
#include "core/connections/position_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(PositionTable, FindsEachItemAmongEqualHashesAndAfterGrowing) {
  // Four hashes for many items, so that most look-ups meet others of their
  // hash, and enough items that the table grows several times.
  std::vector<std::string> items;
  PositionTable table;
  // Repeats the remainder in the upper and lower 32 bits: item 6 gives 2, hence 0x200000002.
  auto hashOf = [](std::size_t item) { return static_cast<std::uint64_t>(item % 4) * 0x100000001ull; };
  for (std::size_t item = 0; item < 500; ++item) {
    items.push_back("item" + std::to_string(item));
    const auto [position, isNew] = table.findOrAdd(hashOf(item), static_cast<std::uint32_t>(item),
                                                   [&](std::uint32_t held) { return items[held] == items.back(); });
    ASSERT_TRUE(isNew);
    ASSERT_EQ(position, item);
  }
  for (std::size_t item = 0; item < items.size(); ++item) {
    const std::string& wanted = items[item];
    EXPECT_EQ(table.find(hashOf(item), [&](std::uint32_t held) { return items[held] == wanted; }), item);
    // 999 is no item's position, so getting `item` back shows that the held entry was kept.
    const auto [position, isNew] =
        table.findOrAdd(hashOf(item), 999, [&](std::uint32_t held) { return items[held] == wanted; });
    EXPECT_FALSE(isNew);
    EXPECT_EQ(position, item);
  }
  // The hash is present but each candidate is refused, so the search must still come to an end.
  EXPECT_EQ(table.find(hashOf(1), [](std::uint32_t) { return false; }), std::nullopt);
  EXPECT_EQ(PositionTable().find(0, [](std::uint32_t) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace nuvaro::core
