/*
 * Runs bindArguments against a real SQLite statement: one test binds a mixed list from index 2 and
 * reads the values back through a SELECT, the other gives a statement one argument too many. Each
 * test works on its own database file, opened in SetUp.
 */
#include "store/schema/sql_condition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::store {
namespace {

class SqlConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::Connection::open(folder_ / "bind.sqlite", platform::OpenMode::readWriteCreate);
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
  }

  // Declared before the connection: members are destroyed in reverse order, so the connection goes
  // before the folder that holds its file.
  platform::testing::TemporaryFolder folder_;
  std::optional<platform::Connection> db_;
};

TEST_F(SqlConditionTest, BindsEachKindOfArgumentInOrderFromTheFirstIndex) {
  auto statement = db_->prepare("SELECT ?, typeof(?), ?, ?, ?");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->bind(1, std::string("before")));
  const std::vector<SqlArgument> arguments{nullptr, std::int64_t{7}, 2.5, std::string("it's")};
  auto next = bindArguments(*statement, arguments, 2);
  ASSERT_TRUE(next);
  // Four arguments from index 2 fill 2 to 5, so the next free index is 6.
  EXPECT_EQ(*next, 6);
  ASSERT_TRUE(statement->step().value_or(false));
  EXPECT_EQ(statement->text(0).value_or(""), "before");
  EXPECT_EQ(statement->text(1).value_or(""), "null");
  EXPECT_EQ(statement->int64(2).value_or(0), 7);
  EXPECT_EQ(statement->real(3).value_or(0), 2.5);
  EXPECT_EQ(statement->text(4).value_or(""), "it's");
}

TEST_F(SqlConditionTest, MoreArgumentsThanPlaceholdersIsMisuse) {
  auto statement = db_->prepare("SELECT ?");
  ASSERT_TRUE(statement);
  const SqlCondition condition{"?", {std::int64_t{1}, std::int64_t{2}}};
  auto bound = bindArguments(*statement, condition.arguments);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().kind, platform::SqlErrorKind::misuse);
  // With nothing to bind, the first index comes back unchanged.
  EXPECT_EQ(bindArguments(*statement, {}, 1).value_or(0), 1);
}

}  // namespace
}  // namespace nuvaro::store
