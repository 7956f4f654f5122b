#include "platform/tasks/ordered_batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace nuvaro::platform {
namespace {

// Later batches finish first (the early ones sleep longer), yet each result
// is taken in the order its batch was given, with the batch it was made of.
TEST(OrderedBatchesTest, ResultsAreTakenInTheOrderTheBatchesCameWhateverFinishesFirst) {
  for (const std::size_t workers : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(workers);
    std::vector<int> taken;
    OrderedBatches<std::vector<int>, int> batches(
        workers,
        [](const std::vector<int>& batch) {
          std::this_thread::sleep_for(std::chrono::microseconds(50 * (40 - batch.front())));
          int sum = 0;
          for (int value : batch) sum += value;
          return sum;
        },
        [&](std::vector<int>& batch, int& sum) {
          EXPECT_EQ(sum, batch.front() * 2 + 1);
          taken.push_back(batch.front());
        });
    // More batches than are ever held at once.
    for (int first = 0; first < 40; ++first) batches.add({first, first + 1});
    batches.finish();
    std::vector<int> expected;
    for (int first = 0; first < 40; ++first) expected.push_back(first);
    EXPECT_EQ(taken, expected);
  }
}

// Left without finish (a read that failed half-way), it waits for the
// batches still being worked on, which read what the caller gave them.
TEST(OrderedBatchesTest, GoneBeforeFinishWaitsForItsWorkers) {
  std::vector<int> source(1000, 1);
  int taken = 0;
  {
    OrderedBatches<int, int> batches(
        2, [&](const int& index) { return source[static_cast<std::size_t>(index)]; },
        [&](int&, int& value) { taken += value; });
    for (int index = 0; index < 100; ++index) batches.add(index);
  }
  EXPECT_LE(taken, 100);
  using Batches = OrderedBatches<int, int>;
  EXPECT_LE(Batches::workersBeside(4), std::size_t{4});
}

}  // namespace
}  // namespace nuvaro::platform
