/*
 * Tests the cache through what it leaves on disk: a second request must find the first folder
 * untouched, and a failed one must leave the cache folder empty.
 */
#include "bench/generator/store_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/temporary_folder.h"
#include "store/writer/store.h"

namespace nuvaro::bench {
namespace {

TEST(StoreCacheTest, GeneratesOnceAndReusesTheCompleteFolder) {
  platform::testing::TemporaryFolder cache;
  GeneratorOptions options;
  options.segmentCount = 5;
  auto first = cachedDataFolder(cache.path(), options);
  ASSERT_TRUE(first.has_value()) << first.error().detail;
  const auto database = *first / store::kDatabaseFileName;
  ASSERT_TRUE(std::filesystem::exists(database));
  // Rewriting the database would normally move this time, so an equal value after the second call
  // indicates that nothing was generated again.
  const auto written = std::filesystem::last_write_time(database);

  auto again = cachedDataFolder(cache.path(), options);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(std::filesystem::last_write_time(database), written);

  // The flag adds "-tools" to the folder name, so this request misses the first folder and
  // generates a second one.
  options.externalToolAccess = true;
  auto withTools = cachedDataFolder(cache.path(), options);
  ASSERT_TRUE(withTools.has_value());
  EXPECT_NE(*withTools, *first);

  // Only the two finished folders are left: no staging folder survives.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()), std::filesystem::directory_iterator()), 2);
}

TEST(StoreCacheTest, AFailedGenerationLeavesNothingBehind) {
  platform::testing::TemporaryFolder cache;
  GeneratorOptions options;
  options.segmentCount = 0;
  // The count of 0 makes the generator itself fail, which takes the path that removes the staging
  // folder and passes the error on.
  EXPECT_EQ(cachedDataFolder(cache.path(), options).error().kind, GenerateErrorKind::invalidOptions);
  EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
}

}  // namespace
}  // namespace nuvaro::bench
