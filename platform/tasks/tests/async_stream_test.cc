/*
 * Exercises a stream whose producers yield through continuations while one consumer takes values
 * out. The cases cover how it ends, by `finish` or by the stream being destroyed, and that the
 * termination handler runs once either way. One case uses real threads; the others run on the
 * test's own thread.
 */
#include "platform/tasks/async_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nuvaro::platform {
namespace {

TEST(AsyncStreamTest, FinishLetsTheConsumerDrainThenEnds) {
  AsyncStream<std::string> stream;
  int terminations = 0;
  stream.setOnTermination([&] { ++terminations; });
  auto producer = stream.continuation();
  EXPECT_TRUE(producer.yield("a"));
  EXPECT_TRUE(producer.yield("b"));
  producer.finish();
  producer.finish();
  EXPECT_FALSE(producer.yield("c"));
  EXPECT_TRUE(producer.isTerminated());
  EXPECT_EQ(stream.next(), "a");
  EXPECT_EQ(stream.next(), "b");
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(terminations, 1);
}

TEST(AsyncStreamTest, NextWaitsForProducersOnOtherThreads) {
  AsyncStream<int> stream;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each value encodes its producer and position: 2007 is producer 2's value 7. With `i` below
    // 250 the ranges never overlap, so division and remainder by 1000 recover both parts.
    producers.emplace_back([producer = stream.continuation(), p] {
      for (int i = 0; i < 250; ++i) producer.yield(p * 1000 + i);
    });
  }
  std::vector<int> lastPerProducer(4, -1);
  // Takes exactly the 4 × 250 values sent, since the stream is not finished yet and a further
  // `next` would wait.
  for (int received = 0; received < 1000; ++received) {
    auto value = stream.next();
    ASSERT_TRUE(value);
    int p = *value / 1000;
    EXPECT_GT(*value % 1000, lastPerProducer[p]);  // each producer's values keep their order
    lastPerProducer[p] = *value % 1000;
  }
  for (auto& producer : producers) producer.join();
  stream.finish();
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStreamTest, NewestOnlyBufferKeepsTheLatestValue) {
  AsyncStream<int> stream(1);
  stream.yield(1);
  stream.yield(2);
  stream.yield(3);
  EXPECT_EQ(stream.tryNext(), 3);
  EXPECT_EQ(stream.tryNext(), std::nullopt);
}

TEST(AsyncStreamTest, DroppingTheConsumerEndsTheStreamOnce) {
  int terminations = 0;
  std::optional<AsyncStream<int>::Continuation> producer;
  {
    AsyncStream<int> stream;
    stream.setOnTermination([&] { ++terminations; });
    producer = stream.continuation();
    producer->yield(1);
  }
  // The continuation outlives the stream and can still be asked about it; its late `finish` must
  // not raise this count.
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(producer->isTerminated());
  EXPECT_FALSE(producer->yield(2));
  producer->finish();
  EXPECT_EQ(terminations, 1);

  AsyncStream<int> ended;
  ended.finish();
  bool ranAtOnce = false;
  // A handler set after the end runs inside `setOnTermination` itself.
  ended.setOnTermination([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);
}

}  // namespace
}  // namespace nuvaro::platform
