// ConnectionGrowth's session count: a ledger that has given every index a
// session can have takes no further session (the graph is then built
// again), so that counting them never overflows.
#include "core/connections/connection_growth.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(ConnectionGrowthTest, ASessionIsAddedOnlyBelowTheLastIndexASessionCanHave) {
  constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::int32_t count;
    bool added;
  } cases[] = {{0, true}, {kMost - 1, true}, {kMost, false}, {-1, false}};
  for (const auto& one : cases) {
    SCOPED_TRACE(one.count);
    ConnectionGraph::Parts graph;
    ConnectionLedger ledger;
    ledger.sessionCount = one.count;
    ConnectionGrowth growth(graph, ledger);
    EXPECT_EQ(growth.addSession({"S1", 1000, "Kickoff", "Acme"}), one.added);
    if (one.added) {
      EXPECT_EQ(ledger.sessionCount, one.count + 1);
      EXPECT_EQ(ledger.sessionIndex.at("S1"), one.count);
    }
  }
}

}  // namespace
}  // namespace nuvaro::core
