// A store in a temporary folder with helpers that build memory sources and
// read memory rows back, for the memory writer's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/brain_source.h"
#include "platform/sql/connection.h"
#include "platform/testing/temporary_folder.h"
#include "platform/time/date.h"
#include "store/memory/brain_importer.h"
#include "store/reader/store_reader.h"
#include "store/writer/store.h"

namespace nuvaro::store::testing {

// 2026-06-01 00:00:00 UTC as a date.
inline constexpr platform::Date kNow = 1780272000.0 - platform::kSecondsFrom1970To2001;
inline constexpr double kDay = 86400;

// The current time. The request box takes a request's modification time as
// its receipt time, which must not lie in the future of the pass, so tests
// of the box run at the real time of day.
inline platform::Date realNow() {
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since1970).count() - platform::kSecondsFrom1970To2001;
}

// A standing claim by the user on `topic`.
inline core::BrainClaim claim(std::string statement, std::string topic = "返信",
                              core::BrainAppliesTo appliesTo = core::BrainAppliesTo::global) {
  core::BrainClaim result;
  result.kind = core::BrainKind::decision;
  result.actor = core::BrainActor::self;
  result.statement = std::move(statement);
  result.topic = std::move(topic);
  result.durability = core::BrainDurability::standing;
  result.appliesTo = appliesTo;
  return result;
}

// A source of `service`/`externalID` at `version` with `claims`.
inline core::BrainSource source(std::string externalID, std::vector<core::BrainClaim> claims, std::int64_t version = 1,
                                std::string hash = "hash", platform::Date occurredAt = kNow - kDay,
                                std::string service = "codex") {
  core::BrainSource result;
  result.origin = {std::move(service), std::move(externalID), version, occurredAt, false};
  result.summary = "summary";
  result.claims = std::move(claims);
  result.contentHash = std::move(hash) + std::to_string(version);
  return result;
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(folder_ / "nuvaro.sqlite");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
  }

  BrainImport imported(const core::BrainSource& brainSource, platform::Date now = kNow) {
    auto result = importBrainSource(*store_, brainSource, now);
    EXPECT_TRUE(result.has_value());
    return result.value_or(BrainImport{});
  }

  // One text column of item `id`.
  std::optional<std::string> column(const platform::UUID& id, const std::string& name) {
    auto value = store_->read([&](platform::Connection& db) -> std::expected<std::optional<std::string>, platform::SqlError> {
      auto statement = db.prepare("SELECT CAST(" + name + " AS TEXT) FROM brain_items WHERE id = ?", id.text());
      if (!statement) return std::unexpected(statement.error());
      auto text = statement->fetchOne([](platform::Statement& row) { return row.optionalText(0); });
      if (!text) return std::unexpected(text.error());
      return text->value_or(std::nullopt);
    });
    return value.value_or(std::nullopt);
  }

  std::int64_t count(const std::string& sql) {
    auto value = store_->read([&](platform::Connection& db) -> std::expected<std::int64_t, platform::SqlError> {
      auto statement = db.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      auto number = statement->fetchOne([](platform::Statement& row) { return row.int64(0); });
      if (!number) return std::unexpected(number.error());
      return number->value_or(0);
    });
    return value.value_or(-1);
  }

  StoreReader reader() const { return StoreReader(store_); }

  platform::testing::TemporaryFolder folder_;
  std::shared_ptr<Store> store_;
};

}  // namespace nuvaro::store::testing
