#include "retrieval/tools/call_reads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "store/reader/found.h"

namespace nuvaro::retrieval {
namespace {

using Rows = store::Found<int>;
using RowsResult = std::expected<Rows, std::string>;

// An ordered statement over `table` that counts how often it runs.
struct CountedRead {
  std::vector<int> table;
  int runs = 0;

  RowsResult operator()(std::int64_t limit) {
    ++runs;
    Rows rows;
    for (int row : table) {
      if (std::cmp_greater_equal(rows.items.size(), limit)) break;
      rows.items.push_back(row);
    }
    return rows;
  }
};

TEST(CallReadsTest, ASmallerLimitTakesTheFirstRowsOfAFullRead) {
  CallReads reads;
  CountedRead read{{1, 2, 3, 4, 5, 6, 7, 8}};
  const auto run = [&](std::int64_t limit) { return reads.rows("site", limit, [&](std::int64_t l) { return read(l); }); };

  EXPECT_EQ(run(6)->items, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(run(6)->items, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(run(3)->items, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(run(0)->items, (std::vector<int>{}));
  EXPECT_EQ(read.runs, 1);
}

TEST(CallReadsTest, ReadsAgainWhenTheKeptReadCannotStandForTheSmallerOne) {
  // Fewer rows than the limit: rows may have been left out as undecodable,
  // so the first ones are not known to be those of the smaller read.
  CallReads reads;
  CountedRead read{{1, 2, 3, 4}};
  const auto run = [&](std::int64_t limit) { return reads.rows("site", limit, [&](std::int64_t l) { return read(l); }); };
  EXPECT_EQ(run(6)->items, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(run(6)->items, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(read.runs, 1);
  EXPECT_EQ(run(3)->items, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(read.runs, 2);
  // The read at 3 is kept now: it was full, so 2 comes from it.
  EXPECT_EQ(run(2)->items, (std::vector<int>{1, 2}));
  EXPECT_EQ(read.runs, 2);
  // A larger limit than the kept one is always read.
  EXPECT_EQ(run(5)->items, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(read.runs, 3);
}

TEST(CallReadsTest, AReadThatCountsItsStatementRowsServesSmallerLimitsUnlessARowWasLeftOut) {
  // The table's negative rows do not decode: the statement gives them, the
  // read leaves them out.
  struct CountingRead {
    std::vector<int> table;
    int runs = 0;
    RowsResult operator()(std::int64_t limit) {
      ++runs;
      Rows rows;
      rows.statementRows = 0;
      for (int row : table) {
        if (*rows.statementRows >= limit) break;
        ++*rows.statementRows;
        if (row >= 0) rows.items.push_back(row);
      }
      return rows;
    }
  };
  const auto runOn = [](CallReads& reads, CountingRead& read) {
    return [&](std::int64_t limit) { return reads.rows("site", limit, [&](std::int64_t l) { return read(l); }); };
  };

  // Fewer rows than the limit, none left out: the statement ran out.
  CallReads ranOut;
  CountingRead shortRead{{1, 2, 3, 4}};
  const auto shortRun = runOn(ranOut, shortRead);
  EXPECT_EQ(shortRun(6)->items, (std::vector<int>{1, 2, 3, 4}));
  // What separate reads at the smaller limits give, statement counts included.
  CountingRead fresh{{1, 2, 3, 4}};
  EXPECT_EQ(*shortRun(5), *fresh(5));
  EXPECT_EQ(*shortRun(3), *fresh(3));
  EXPECT_EQ(shortRead.runs, 1);

  // A row left out: the smaller read may reach rows the kept one holds in
  // other places, so it is read again.
  CallReads leftOut;
  CountingRead damaged{{1, -1, 2, 3}};
  const auto damagedRun = runOn(leftOut, damaged);
  EXPECT_EQ(damagedRun(6)->items, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(damagedRun(2)->items, (std::vector<int>{1}));
  EXPECT_EQ(damaged.runs, 2);
}

TEST(CallReadsTest, SitesAreKeptApartAndVectorsArePrefixedToo) {
  CallReads reads;
  int vectorRuns = 0;
  const auto vectorRead = [&](std::int64_t limit) -> std::expected<std::vector<int>, std::string> {
    ++vectorRuns;
    return std::vector<int>(static_cast<std::size_t>(limit), 9);
  };
  CountedRead read{{1, 2, 3}};
  EXPECT_EQ(reads.rows("numbers", 3, [&](std::int64_t l) { return read(l); })->items, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*reads.rows("nines", 4, vectorRead), (std::vector<int>{9, 9, 9, 9}));
  EXPECT_EQ(*reads.rows("nines", 2, vectorRead), (std::vector<int>{9, 9}));
  EXPECT_EQ(reads.rows("numbers", 1, [&](std::int64_t l) { return read(l); })->items, (std::vector<int>{1}));
  EXPECT_EQ(vectorRuns, 1);
  EXPECT_EQ(read.runs, 1);
}

TEST(CallReadsTest, SharedRowsAreTheKeptReadAtItsLimitAndAPrefixBelowIt) {
  CallReads reads;
  CountedRead read{{1, 2, 3, 4}};
  const auto shared = [&](std::int64_t limit) {
    return readSharedRows(&reads, "site", limit, [&](std::int64_t l) { return read(l); });
  };
  const auto first = shared(4);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(shared(4).value(), *first);  // the same value, not a copy
  EXPECT_EQ(shared(2).value()->items, (std::vector<int>{1, 2}));
  EXPECT_EQ(reads.rows("site", 3, [&](std::int64_t l) { return read(l); })->items, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(read.runs, 1);
  // Without a caller's reads each request reads, and failures pass through.
  EXPECT_EQ(readSharedRows(nullptr, "site", 1, [&](std::int64_t l) { return read(l); }).value()->items,
            (std::vector<int>{1}));
  EXPECT_EQ(read.runs, 2);
  const auto failing = [](std::int64_t) -> RowsResult { return std::unexpected("no store"); };
  EXPECT_EQ(readSharedRows(nullptr, "other", 1, failing).error(), "no store");
  EXPECT_EQ(readSharedRows(&reads, "other", 1, failing).error(), "no store");
}

TEST(CallReadsTest, OnceKeepsSuccessesOnly) {
  CallReads reads;
  int runs = 0;
  const auto failing = [&]() -> std::expected<std::string, int> {
    ++runs;
    return std::unexpected(7);
  };
  EXPECT_EQ(reads.once("site", failing), std::unexpected(7));
  const auto working = [&]() -> std::expected<std::string, int> {
    ++runs;
    return "value";
  };
  EXPECT_EQ(reads.once("site", working), "value");
  EXPECT_EQ(reads.once("site", working), "value");
  EXPECT_EQ(runs, 2);

  // Without a caller's reads every request reads.
  EXPECT_EQ(readOnce(nullptr, "site", working), "value");
  CountedRead read{{1, 2}};
  EXPECT_EQ(readRows(nullptr, "site", 1, [&](std::int64_t l) { return read(l); })->items, (std::vector<int>{1}));
  EXPECT_EQ(readRows(nullptr, "site", 1, [&](std::int64_t l) { return read(l); })->items, (std::vector<int>{1}));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(read.runs, 2);
}

}  // namespace
}  // namespace nuvaro::retrieval
