#include "core/intelligence/supersede_chains.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

SavedEvent event(std::string id, Date saidAt, std::optional<std::string> supersedes = std::nullopt) {
  SavedEvent e;
  e.id = std::move(id);
  e.sessionID = "S";
  e.text = "t";
  e.saidAt = saidAt;
  e.supersedes = std::move(supersedes);
  return e;
}

using Changes = std::vector<SupersedeChange>;

TEST(SupersedeChainTest, NoAcceptedPairsGiveNoCorrections) {
  const std::vector<SavedEvent> events{event("A", 1), event("B", 2, "A"), event("C", 3)};
  EXPECT_EQ(SupersedeChain::chains(events, {}), Changes{});
  // The later event named as the older one, an unknown id, a pair with itself.
  const std::vector<SupersedePair> skipped{{"A", "B"}, {"C", "X"}, {"X", "A"}, {"B", "B"}};
  EXPECT_EQ(SupersedeChain::chains(events, skipped), Changes{});
}

TEST(SupersedeChainTest, PairsBuildAChainInTimeOrder) {
  const std::vector<SavedEvent> events{event("A", 1), event("B", 2), event("C", 3)};
  const std::vector<SupersedePair> pairs{{"B", "A"}, {"C", "B"}};
  EXPECT_EQ(SupersedeChain::chains(events, pairs), (Changes{{"B", "A"}, {"C", "B"}}));
}

TEST(SupersedeChainTest, EqualTimesOrderByID) {
  const std::vector<SavedEvent> events{event("B", 5), event("A", 5)};
  EXPECT_EQ(SupersedeChain::chains(events, std::vector<SupersedePair>{{"A", "B"}}), Changes{});
  EXPECT_EQ(SupersedeChain::chains(events, std::vector<SupersedePair>{{"B", "A"}}), (Changes{{"B", "A"}}));
}

TEST(SupersedeChainTest, ATouchedStoredChainIsPutInTimeOrder) {
  // Stored A <- C <- B, said in the order A, B, C; a pair D -> A touches it.
  const std::vector<SavedEvent> events{event("A", 1), event("B", 2, "C"), event("C", 3, "A"), event("D", 4)};
  EXPECT_EQ(SupersedeChain::chains(events, std::vector<SupersedePair>{{"D", "A"}}),
            (Changes{{"B", "A"}, {"C", "B"}, {"D", "C"}}));
  // An accepted pair that is already true touches the chain as well.
  const std::vector<SavedEvent> stored{event("A", 1), event("B", 2, "C"), event("C", 3, "A")};
  EXPECT_EQ(SupersedeChain::chains(stored, std::vector<SupersedePair>{{"C", "A"}}), (Changes{{"B", "A"}, {"C", "B"}}));
}

TEST(SupersedeChainTest, AWholeChainPassedInKeepsItsLinks) {
  const std::vector<SavedEvent> whole{event("A", 1), event("B", 2, "A"), event("C", 3, "B"), event("D", 4)};
  EXPECT_TRUE(SupersedeChain::unresolvedLinks(whole).empty());
  EXPECT_EQ(SupersedeChain::chains(whole, std::vector<SupersedePair>{{"D", "C"}}), (Changes{{"D", "C"}}));
}

TEST(SupersedeChainTest, APartialChainLosesTheLinkOfItsEarliestEvent) {
  // A is left out: B's stored link to it joins nothing, and B heads the
  // touched chain, so its link is cleared. unresolvedLinks names A.
  const std::vector<SavedEvent> partial{event("B", 2, "A"), event("C", 3, "B"), event("D", 4)};
  EXPECT_EQ(SupersedeChain::unresolvedLinks(partial), std::vector<std::string>{"A"});
  EXPECT_EQ(SupersedeChain::chains(partial, std::vector<SupersedePair>{{"D", "C"}}),
            (Changes{{"B", std::nullopt}, {"D", "C"}}));
}

TEST(SupersedeChainTest, UnrelatedGroupsComeOutByTheirSmallestIDs) {
  const std::vector<SavedEvent> events{event("Y", 1), event("Z", 2), event("B", 3), event("M", 4)};
  const std::vector<SupersedePair> pairs{{"Z", "Y"}, {"M", "B"}};
  EXPECT_EQ(SupersedeChain::chains(events, pairs), (Changes{{"M", "B"}, {"Z", "Y"}}));
}

TEST(SupersedeChainTest, RepeatedIDsUseTheFirstEvent) {
  const std::vector<SavedEvent> events{event("A", 1), event("B", 2), event("A", 9)};
  EXPECT_EQ(SupersedeChain::chains(events, std::vector<SupersedePair>{{"B", "A"}}), (Changes{{"B", "A"}}));
}

TEST(SavedEventTest, OrdersByTimeThenID) {
  EXPECT_TRUE(event("B", 1).isBefore(event("A", 2)));
  EXPECT_TRUE(event("A", 2).isBefore(event("B", 2)));
  EXPECT_FALSE(event("B", 2).isBefore(event("A", 2)));
  EXPECT_FALSE(event("A", 2).isBefore(event("A", 2)));
}

}  // namespace
}  // namespace nuvaro::core
