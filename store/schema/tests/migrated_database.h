// A test fixture holding a fresh database in a temporary folder, migrated to
// the current schema.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/sql/connection.h"
#include "store/schema/store_migrator.h"
#include "store/schema/tests/schema_reading.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::store::testing {

class MigratedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::Connection::open(folder_ / "nuvaro.sqlite", platform::OpenMode::readWriteCreate);
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    expectOk(makeStoreMigrator().migrate(*db_));
  }

  platform::testing::TemporaryFolder folder_;
  std::optional<platform::Connection> db_;
};

}  // namespace nuvaro::store::testing
