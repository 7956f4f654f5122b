// The graph cache as servers leave it beside the database: a session that
// makes one graph call and closes at once leaves it whole, two servers
// ending at once leave one of theirs, and a server's start sweeps the
// temporary file of a write a killed server left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "mcp/server/tests/e2e_client.h"
#include "store/graph/graph_cache.h"
#include "store/kept/commit_mark.h"
#include "store/writer/graph_cache_files.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {
namespace {

std::filesystem::path cacheOf(const DataHome& home) { return home.dataFolder() / store::kGraphCacheFileName; }

// Whether the home holds a cache that a server reads in place of a build.
bool holdsWholeCache(const DataHome& home) {
  const auto file = store::databaseFileKey(home.database());
  return file && store::readGraphCache(cacheOf(home), *file).has_value();
}

// The arguments of a connections call for a counterpart of the fixture.
json connectionsArguments(Client& client) {
  const json sessions = structured(client.call("nuvaro_list_sessions"));
  EXPECT_FALSE(sessions["items"].empty());
  return {{"name", sessions["items"][0].value("counterpart", "")}};
}

TEST(E2EGraphCacheTest, ASessionThatClosesAtOnceAfterAGraphCallLeavesTheCache) {
  DataHome home;
  json arguments;
  {
    Client setup(home.path());
    setup.initialize();
    arguments = connectionsArguments(setup);
    EXPECT_EQ(setup.finish(), 0);
  }
  std::filesystem::remove(cacheOf(home));
  Client first(home.path());
  first.initialize();
  const json made = withoutNow(first.call("nuvaro_get_connections", arguments));
  EXPECT_EQ(first.finish(), 0);
  ASSERT_TRUE(holdsWholeCache(home));
  // The next server answers from it as the first did.
  Client next(home.path());
  next.initialize();
  EXPECT_EQ(withoutNow(next.call("nuvaro_get_connections", arguments)), made);
  EXPECT_EQ(next.finish(), 0);
}

TEST(E2EGraphCacheTest, TwoServersEndingAtOnceLeaveOneWholeCache) {
  DataHome home;
  Client one(home.path());
  Client other(home.path());
  one.initialize();
  other.initialize();
  const json arguments = connectionsArguments(one);
  EXPECT_EQ(withoutNow(one.call("nuvaro_get_connections", arguments)),
            withoutNow(other.call("nuvaro_get_connections", arguments)));
  one.closeInput();
  other.closeInput();
  EXPECT_EQ(one.finish(), 0);
  EXPECT_EQ(other.finish(), 0);
  EXPECT_TRUE(holdsWholeCache(home));
}

TEST(E2EGraphCacheTest, AServersStartSweepsTheTemporaryOfAKilledServersWrite) {
  DataHome home;
  // As a server killed in the middle of its write leaves it: its lock went
  // with its process.
  const std::filesystem::path left = home.dataFolder() / store::newGraphCacheTemporaryName();
  std::ofstream(left) << "a session's title";
  ASSERT_TRUE(std::filesystem::exists(left));
  Client server(home.path());
  server.initialize();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
