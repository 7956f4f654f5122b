/*
 * Checks when a kept text may be handed back. `find` must return the very pointer given to `keep`
 * when the node, its whole record and the calendar's zone match, and null otherwise. Each
 * expectation compares shared pointers, so an equal text built anew would not pass. The first test
 * varies one part of the key at a time; the second covers replacement within a node and the drop
 * once many nodes are kept.
 */
#include "mcp/server/kept_item_texts.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace nuvaro::mcp {
namespace {

// Each call builds a separate record, equal to another made from the same arguments, so a hit
// shows comparison by value.
retrieval::ConnectionItemRecord item(std::string nodeID, std::int64_t count) {
  retrieval::ConnectionItemRecord record;
  record.node.id = std::move(nodeID);
  record.node.kind = "person";
  record.node.name = "Tanaka";
  record.links = {"spoke"};
  record.count = count;
  record.evidence = {{"S1", "g1", std::nullopt, std::nullopt, std::nullopt, 100}};
  record.latest = 100;
  return record;
}

TEST(KeptItemTextsTest, AnEqualRecordInTheSameZoneTakesTheKeptText) {
  const platform::Calendar utc = platform::Calendar::utc();
  const platform::Calendar tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");
  KeptItemTexts kept;
  const auto text = std::make_shared<const MeasuredText>("{\"count\":1}");
  EXPECT_EQ(kept.find(item("a", 1), utc), nullptr);
  kept.keep(item("a", 1), utc, text);

  EXPECT_EQ(kept.find(item("a", 1), utc), text);
  EXPECT_EQ(kept.find(item("a", 2), utc), nullptr);  // the record changed
  auto moved = item("a", 1);
  // Count and `latest` stay the same, so only a comparison that reaches into the evidence notices
  // 101 against 100.
  moved.evidence.front().at = 101;
  EXPECT_EQ(kept.find(moved, utc), nullptr);
  EXPECT_EQ(kept.find(item("b", 1), utc), nullptr);
  EXPECT_EQ(kept.find(item("a", 1), tokyo), nullptr);  // its dates read otherwise there

  // A text kept in another zone drops those of the first.
  kept.keep(item("b", 1), tokyo, text);
  EXPECT_EQ(kept.find(item("b", 1), tokyo), text);
  EXPECT_EQ(kept.find(item("a", 1), utc), nullptr);
  EXPECT_EQ(kept.find(item("a", 1), tokyo), nullptr);
}

TEST(KeptItemTextsTest, ANodeKeepsOnlyItsLastRecordAndManyNodesStartAfresh) {
  const platform::Calendar utc = platform::Calendar::utc();
  KeptItemTexts kept;
  const auto first = std::make_shared<const MeasuredText>("1");
  const auto second = std::make_shared<const MeasuredText>("2");
  kept.keep(item("a", 1), utc, first);
  kept.keep(item("a", 2), utc, second);
  EXPECT_EQ(kept.find(item("a", 1), utc), nullptr);
  EXPECT_EQ(kept.find(item("a", 2), utc), second);

  // With "a", 5001 distinct nodes are kept in turn, enough to reach the limit; the newest must
  // survive the drop.
  for (int node = 0; node < 5000; ++node) kept.keep(item("n" + std::to_string(node), 1), utc, first);
  EXPECT_EQ(kept.find(item("n4999", 1), utc), first);
  EXPECT_EQ(kept.find(item("a", 2), utc), nullptr);  // dropped with the others at the limit
}

}  // namespace
}  // namespace nuvaro::mcp
