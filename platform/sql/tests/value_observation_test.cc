/*
 * Exercises a value observation end to end against a fresh SQLite file per test. Deliveries happen
 * on the observation's own executor thread; the tests pass them into an AsyncStream and take them
 * with the blocking next(), so they wait for a value instead of sleeping. The shared read counter
 * shows whether a query still ran after the observation was cancelled or had failed.
 */
#include "platform/sql/value_observation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "platform/sql/database_pool.h"
#include "platform/testing/temporary_folder.h"
#include "platform/tasks/async_stream.h"

namespace nuvaro::platform {
namespace {

class ValueObservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = DatabasePool::open(folder / "db.sqlite").value();
    ASSERT_TRUE(pool->write([](Connection& c) {
      return c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (1, 0)");
    }));
  }

  std::expected<void, SqlError> setValue(std::int64_t v) {
    return pool->write([v](Connection& c) { return c.run("UPDATE t SET v = ? WHERE id = 1", v); });
  }

  // Reads the observed value, counting the reads.
  ValueObservation<std::int64_t> observation() {
    return ValueObservation<std::int64_t>([this](Connection& c) -> std::expected<std::int64_t, SqlError> {
      ++reads;
      auto statement = c.prepare("SELECT v FROM t WHERE id = 1");
      if (!statement) return std::unexpected(statement.error());
      auto row = statement->fetchOne([](Statement& r) { return r.int64("v"); });
      if (!row) return std::unexpected(row.error());
      // -1 marks a missing row 1, which keeps an empty table apart from a failed read, since a
      // failure ends the observation.
      return row->value_or(-1);
    });
  }

  // Members are destroyed in reverse order, so the pool goes before the folder that holds its
  // file.
  platform::testing::TemporaryFolder folder;
  std::unique_ptr<DatabasePool> pool;
  // Atomic because the executor thread raises it while the test thread compares it.
  std::atomic<int> reads = 0;
};

TEST_F(ValueObservationTest, DeliversTheFirstValueThenChangedValuesInOrder) {
  AsyncStream<std::int64_t> values;
  auto token = observation().start(*pool, [producer = values.continuation()](const std::int64_t& v) { producer.yield(v); });
  EXPECT_EQ(values.next(), 0);  // without any write

  ASSERT_TRUE(setValue(0));  // a write that leaves the value as it was
  ASSERT_TRUE(pool->write([](Connection& c) { return c.run("INSERT INTO t VALUES (2, 99)"); }));
  ASSERT_TRUE(setValue(1));
  EXPECT_EQ(values.next(), 1);  // the unchanged writes delivered nothing

  // A commit that arrives while a refresh is already queued adds no other, so the stream may carry
  // 2, 7, 20. The refresh clears its flag before it reads, so the last commit is still seen and
  // the loop below reaches 20.
  for (int v = 2; v <= 20; ++v) ASSERT_TRUE(setValue(v));
  // Values may be skipped while writes come quickly, but never repeat or go back.
  std::int64_t last = 1;
  while (last != 20) {
    auto v = values.next();
    ASSERT_TRUE(v);
    EXPECT_GT(*v, last);
    last = *v;
  }
  EXPECT_EQ(values.tryNext(), std::nullopt);
}

TEST_F(ValueObservationTest, CancellingStopsReadsAndDeliveries) {
  AsyncStream<std::int64_t> values;
  std::optional<ObservationToken> token =
      observation().start(*pool, [producer = values.continuation()](const std::int64_t& v) { producer.yield(v); });
  EXPECT_EQ(values.next(), 0);
  ASSERT_TRUE(setValue(5));
  EXPECT_EQ(values.next(), 5);

  token.reset();  // returns after any read in progress
  const int readsAtCancel = reads;
  ASSERT_TRUE(setValue(6));
  ASSERT_TRUE(setValue(7));
  EXPECT_EQ(reads, readsAtCancel);
  EXPECT_EQ(values.tryNext(), std::nullopt);
}

TEST_F(ValueObservationTest, AFailedReadReportsOnceAndEndsTheObservation) {
  AsyncStream<std::int64_t> values;
  std::promise<SqlError> failure;
  std::atomic<int> failures = 0;
  // Declared after the promise and the counter, the token is destroyed first and waits for a
  // running error handler, which uses both by reference.
  auto token = observation().start(
      *pool, [producer = values.continuation()](const std::int64_t& v) { producer.yield(v); },
      [&](const SqlError& error) {
        // A second set_value would throw, so a repeated report only raises the count checked at
        // the end.
        if (++failures == 1) failure.set_value(error);
      });
  EXPECT_EQ(values.next(), 0);
  ASSERT_TRUE(pool->write([](Connection& c) { return c.execute("DROP TABLE t"); }));
  EXPECT_EQ(failure.get_future().get().kind, SqlErrorKind::other);  // no such table
  const int readsAfterFailure = reads;
  ASSERT_TRUE(pool->write([](Connection& c) { return c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"); }));
  EXPECT_EQ(reads, readsAfterFailure);
  EXPECT_EQ(failures, 1);
}

TEST_F(ValueObservationTest, ADeliveryMayCancelItsOwnObservation) {
  // The stream's end cancels the observation, as a consumer that stops would.
  auto values = std::make_unique<AsyncStream<std::int64_t>>();
  // The termination handler is set before the observation exists, so it shares a holder that is
  // filled in afterwards. Finishing only on 3, which is written after that assignment, means the
  // handler finds the token there.
  auto token = std::make_shared<std::optional<ObservationToken>>();
  std::promise<void> cancelled;
  values->setOnTermination([token, &cancelled] {
    token->reset();
    cancelled.set_value();
  });
  *token = observation().start(*pool, [producer = values->continuation()](const std::int64_t& v) {
    producer.yield(v);
    if (v == 3) producer.finish();  // on the observation's own executor
  });
  EXPECT_EQ(values->next(), 0);
  ASSERT_TRUE(setValue(3));
  cancelled.get_future().wait();
  EXPECT_EQ(values->next(), 3);
  EXPECT_EQ(values->next(), std::nullopt);
  const int readsAtCancel = reads;
  ASSERT_TRUE(setValue(4));
  EXPECT_EQ(reads, readsAtCancel);
}

}  // namespace
}  // namespace nuvaro::platform
