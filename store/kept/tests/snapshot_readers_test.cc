// The connections beside a caller's: they share the caller's snapshot when
// no commit lands from the mark's reading to the last one's start, and are
// ended otherwise, wherever the commit falls.
#include <gtest/gtest.h>

#include <string>

#include "store/kept/commit_mark.h"
#include "store/kept/snapshot_readers.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

// The cases run one after another on the same database and the same set of connections, so each
// one also checks that the case before it left the connections fit for another start.
class SnapshotReadersTest : public testing::ReaderTest {
 protected:
  void commit() { addSession({.id = "S" + std::to_string(next_++), .startedAt = 1000}); }

  // A failed fetch and a result without a row both give -1, which no COUNT can equal.
  static std::int64_t sessionCount(platform::Connection& connection) {
    auto statement = connection.prepare("SELECT COUNT(*) FROM sessions");
    EXPECT_TRUE(statement.has_value());
    auto count = statement->fetchOne([](const platform::Statement& row) { return row.int64(0); });
    EXPECT_TRUE(count.has_value());
    return count.value_or(std::nullopt).value_or(-1);
  }

  int next_ = 0;
};

TEST_F(SnapshotReadersTest, TheyShareTheCallersSnapshotUnlessACommitLandsInBetween) {
  // Each value names a point in the loop below where one extra commit is made; only a commit that
  // the mark already covers leaves the snapshot shared.
  enum class CommitAt { nowhere, beforeTheMark, beforeTheCaller, afterTheFirst, afterTheLast };
  struct Case {
    const char* name;
    CommitAt at;
    bool shared;
  };
  const Case cases[] = {
      {"no commit", CommitAt::nowhere, true},
      {"a commit before the mark is read", CommitAt::beforeTheMark, true},
      {"a commit between the mark and the caller's start", CommitAt::beforeTheCaller, false},
      {"a commit after the first connection began", CommitAt::afterTheFirst, false},
      {"a commit after the last connection began", CommitAt::afterTheLast, false},
  };
  constexpr std::size_t kCount = 3;
  commit();
  auto beside = SnapshotReaders::open(databasePath(), kCount, 256);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->file(), databaseFileKey(databasePath()));
  StoreReader reader = openReader();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.at == CommitAt::beforeTheMark) commit();
    const auto before = commitState(reader);
    ASSERT_TRUE(before.has_value());
    if (test.at == CommitAt::beforeTheCaller) commit();
    auto checked = reader.read([&](platform::Connection& caller) -> std::expected<void, platform::SqlError> {
      const auto begun = beside->beginAt(*before, [&](std::size_t index) {
        // The callback gets the index of the connection that has just begun. With kCount at 3,
        // index 2 is the last, and a commit made there must still give false, so the deciding
        // check has to come after the final callback.
        if ((test.at == CommitAt::afterTheFirst && index == 0) ||
            (test.at == CommitAt::afterTheLast && index + 1 == kCount)) {
          commit();
        }
      });
      if (!begun) return std::unexpected(begun.error());
      EXPECT_EQ(*begun, test.shared);
      const std::int64_t own = sessionCount(caller);
      // What each reads holds while the writer goes on.
      commit();
      // The commit above came after `own` was counted. In the first case `own` is 1 and the table
      // now holds 2, so a connection that still counts 1 is reading the old snapshot. When nothing
      // is shared, the connections must be out of their transactions even before end() is called.
      for (platform::Connection* connection : beside->readers()) {
        EXPECT_EQ(connection->isInTransaction(), test.shared);
        if (test.shared) {
          EXPECT_EQ(sessionCount(*connection), own);
        }
      }
      beside->end();
      for (platform::Connection* connection : beside->readers()) EXPECT_FALSE(connection->isInTransaction());
      return {};
    });
    ASSERT_TRUE(checked.has_value()) << platform::describe(checked.error());
  }
}

}  // namespace
}  // namespace nuvaro::store
