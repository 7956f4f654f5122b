#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/reader/store_reader.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using testing::dateAt;

// Counts the reads of an observation and can hold the next one until
// released, so that a test knows every earlier read and delivery is done.
class ReadGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++reads_;
    if (!holdRequested_) return;
    holdRequested_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }
  // The next read to start waits in enter() until released.
  void hold() {
    std::lock_guard lock(mutex_);
    holdRequested_ = true;
  }
  void waitUntilHeldThenRelease() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
    held_ = false;
    changed_.notify_all();
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdRequested_ = false;
  bool held_ = false;
  int reads_ = 0;
};

class ObservationTest : public testing::ReaderTest {
 protected:
  StoreReader reader() { return StoreReader(store_); }

  // Titles of all sessions, by id; each read passes the gate.
  platform::AsyncStream<std::vector<std::string>> observeTitles() {
    auto gate = gate_;
    return reader().observe<std::vector<std::string>>(
        [gate](Connection& connection) -> std::expected<std::vector<std::string>, SqlError> {
          gate->enter();
          auto statement = connection.prepare("SELECT COALESCE(title, '') FROM sessions ORDER BY id");
          if (!statement) return std::unexpected(statement.error());
          return statement->fetchAll([](platform::Statement& row) { return row.text(0); });
        });
  }

  // Returns once every read and delivery started before now has finished:
  // a write the read does not select makes the observation read again, and
  // that read is held until the one before it has delivered.
  void settle() {
    for (int round = 0; round < 2; ++round) {
      gate_->hold();
      run("INSERT OR REPLACE INTO settings (key, value) VALUES ('unrelated', ?)", std::to_string(++unrelated_));
      gate_->waitUntilHeldThenRelease();
    }
  }

  std::shared_ptr<ReadGate> gate_ = std::make_shared<ReadGate>();
  int unrelated_ = 0;
};

TEST_F(ObservationTest, FirstValueOnceThenOnlyChangedValues) {
  addSession({.id = "a", .startedAt = 0, .title = "one"});
  auto stream = observeTitles();
  EXPECT_EQ(stream.next(), (std::vector<std::string>{"one"}));

  settle();  // writes that leave the value as it was
  EXPECT_EQ(stream.tryNext(), std::nullopt);
  EXPECT_GE(gate_->reads(), 3);

  run("UPDATE sessions SET title = 'two' WHERE id = 'a'");
  EXPECT_EQ(stream.next(), (std::vector<std::string>{"two"}));
}

TEST_F(ObservationTest, SlowConsumerSeesOnlyTheNewestValue) {
  addSession({.id = "a", .startedAt = 0, .title = "one"});
  auto stream = observeTitles();
  run("UPDATE sessions SET title = 'two' WHERE id = 'a'");
  run("UPDATE sessions SET title = 'three' WHERE id = 'a'");
  settle();
  EXPECT_EQ(stream.tryNext(), (std::vector<std::string>{"three"}));
  EXPECT_EQ(stream.tryNext(), std::nullopt);
}

TEST_F(ObservationTest, CancellingTheStreamStopsReading) {
  auto stream = observeTitles();
  EXPECT_TRUE(stream.next());
  stream.cancel();
  int reads = gate_->reads();
  addSession({.id = "a", .startedAt = 0, .title = "one"});
  EXPECT_EQ(gate_->reads(), reads);
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST_F(ObservationTest, FailingReadLogsItsTypeAndEndsTheStream) {
  auto stream = reader().observe<std::int64_t>([](Connection& connection) -> std::expected<std::int64_t, SqlError> {
    auto statement = connection.prepare("SELECT COUNT(*) FROM session_topics");
    if (!statement) return std::unexpected(statement.error());
    auto count = statement->fetchOne([](platform::Statement& row) { return row.int64(0); });
    if (!count) return std::unexpected(count.error());
    return count->value_or(0);
  });
  EXPECT_EQ(stream.next(), 0);
  ::testing::internal::CaptureStderr();
  run("DROP TABLE session_topics");
  EXPECT_EQ(stream.next(), std::nullopt);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("app.nuvaro[StoreReader] error: observation failed: SqlError\n"), std::string::npos) << log;
}

TEST_F(ObservationTest, SessionsStreamFollowsTheInterval) {
  auto stream = reader().sessionsStream(core::DateInterval{dateAt(1000), dateAt(2000)});
  EXPECT_EQ(stream.next(), std::vector<core::Session>{});
  addSession({.id = "outside", .startedAt = 5000});
  addSession({.id = "inside", .startedAt = 1500});
  auto sessions = stream.next();
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().id, "inside");
}

}  // namespace
}  // namespace nuvaro::store
