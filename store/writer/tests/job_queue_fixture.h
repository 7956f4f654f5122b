// A store on a fresh database file with helpers to seed rows and read them
// back, shared by the queue, event, enrichment and capture tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/segment.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/tests/schema_reading.h"
#include "platform/testing/temporary_folder.h"
#include "store/writer/store.h"

namespace nuvaro::store::testing {

// 2026-01-01T00:00:00Z as the core's seconds since 2001 and as stored milliseconds.
inline constexpr platform::Date kNow = 788'918'400.0;
inline constexpr std::int64_t kNowMilliseconds = 1'767'225'600'000;

// What a failed write says, for test failure messages.
template <class E>
std::string failureText(const E& error) {
  if constexpr (std::is_same_v<E, platform::SqlError>) {
    return platform::describe(error);
  } else if constexpr (requires { error.sql; }) {
    return "operation failed: kind " + std::to_string(static_cast<int>(error.kind)) + " " +
           (error.sql ? platform::describe(*error.sql) : std::string());
  } else {
    return "operation failed: kind " + std::to_string(static_cast<int>(error.kind));
  }
}

// The value of a result that should have succeeded (a default one, with the
// test failed, when it did not).
template <class T, class E>
T valueOf(std::expected<T, E> result) {
  if (!result) {
    ADD_FAILURE() << failureText(result.error());
    if constexpr (!std::is_void_v<T>) return T{};
    else return;
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(folder_ / "nuvaro.sqlite");
    ASSERT_TRUE(opened.has_value());
    store_ = std::move(*opened);
  }

  Store& store() { return *store_; }
  // The data folder: the folder of the database file.
  const std::filesystem::path& dataFolder() const { return folder_.path(); }

  // Runs fixed SQL (several statements allowed) in one write transaction.
  void exec(const std::string& sql) {
    auto done = store_->write([&](platform::Connection& db) { return db.execute(sql); });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error()) << "\n" << sql;
  }

  // The first column of every row of `sql`, as text.
  std::vector<std::string> texts(const std::string& sql) {
    return valueOf(store_->read([&](platform::Connection& db) { return namesOf(db, sql); }));
  }
  // The one integer `sql` selects.
  std::int64_t count(const std::string& sql) {
    return valueOf(store_->read([&](platform::Connection& db) { return countOf(db, sql); }));
  }

  // A session from `startMinutes` to `endMinutes` (none: still open) after kNow.
  void addSession(const std::string& id, std::int64_t startMinutes, std::optional<std::int64_t> endMinutes) {
    auto done = store_->write([&](platform::Connection& db) {
      return db.run("INSERT INTO sessions (id, started_at, ended_at) VALUES (?, ?, ?)", id,
                    kNowMilliseconds + startMinutes * 60'000,
                    endMinutes ? std::optional(kNowMilliseconds + *endMinutes * 60'000) : std::nullopt);
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }
  // A segment of `session` with `text`, returning its seq.
  std::int64_t addSegment(const std::string& id, const std::string& session, const std::string& text,
                          std::int64_t startMinutes = 0) {
    auto seq = store_->write([&](platform::Connection& db) -> std::expected<std::int64_t, platform::SqlError> {
      auto inserted = db.run(
          "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) "
          "VALUES (?, ?, ?, ?, 'mic', ?)",
          id, session, kNowMilliseconds + startMinutes * 60'000, kNowMilliseconds + startMinutes * 60'000 + 1000, text);
      if (!inserted) return std::unexpected(inserted.error());
      return db.lastInsertRowID();
    });
    return valueOf(std::move(seq));
  }
  void addJob(const std::string& id, const std::string& type, const std::string& target,
              const std::string& status = "pending", std::int64_t attempts = 0) {
    auto done = store_->write([&](platform::Connection& db) {
      return db.run("INSERT INTO jobs (id, type, target_id, status, attempts, updated_at) VALUES (?, ?, ?, ?, ?, 0)",
                    id, type, target, status, attempts);
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }
  // "type|target|status|attempts" of every job, in insertion order.
  std::vector<std::string> jobs() {
    return texts("SELECT type || '|' || target_id || '|' || status || '|' || attempts FROM jobs ORDER BY rowid");
  }

 private:
  platform::testing::TemporaryFolder folder_;
  std::shared_ptr<Store> store_;
};

}  // namespace nuvaro::store::testing
