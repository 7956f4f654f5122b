/*
 * Tests how a page is cut to a row limit and a cost budget, and how the cursor for the next page
 * is made and read. The row rule is checked from a table of costs, which also watches which costs
 * are asked for. The cursor tests go both ways: cursors made by the encoder must come back
 * unchanged, and hand-made ones that break a single rule must be refused. Position is the value
 * that links the two halves, since a page's last row becomes the start of the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/base64.h"
#include "retrieval/tools/budgeted_paging.h"

namespace nuvaro::retrieval {
namespace {

TEST(KeepRuleTest, KeepsALeadingRunUnderTheLimitAndTheBudget) {
  struct Case {
    std::vector<std::int64_t> costs;
    std::int64_t limit;
    std::int64_t budget;
    std::size_t kept;
  };
  // The results fit a cost capped at the budget. In {50, 0, 0, 1} with budget 8, the 50 counts as
  // 8, the zeros add nothing and the 1 would make 9, so 3 rows stay. In {3, 3, 5, 1} the running
  // sum is 3, 6, 11 and stops at 2 rows. The last case fills the budget to the 64-bit maximum,
  // where adding 1 to the sum would overflow.
  const std::vector<Case> cases{
      {{}, 5, 100, 0},
      {{1, 1, 1}, 3, 100, 3},                 // exactly L rows
      {{1, 1, 1, 1}, 3, 100, 3},              // L + 1 rows
      {{3, 3, 5, 1}, 10, 8, 2},               // stops at the first misfit, the smaller fourth is not tried
      {{50, 1}, 10, 8, 1},                    // a first row over the budget is kept alone
      {{50, 0, 0, 1}, 10, 8, 3},              // ...and rows of cost 0 still fit after it
      {{8, 0}, 10, 8, 2},                     // exactly the budget
      {{1, 1}, 0, 100, 0},                    // L = 0 keeps nothing
      {{1, 1}, -3, 100, 0},
      {{0, 0, 0}, 2, 0, 2},
      {{5, 5}, 10, -1, 2},                    // a negative budget counts as 0: every row costs 0
      {{std::numeric_limits<std::int64_t>::max(), 1}, 10, std::numeric_limits<std::int64_t>::max(), 1},
  };
  for (const auto& test : cases) {
    const auto kept = pageWithinBudget(test.costs, test.limit, test.budget, [](std::int64_t cost) { return cost; });
    EXPECT_EQ(kept.size(), test.kept) << "limit " << test.limit << " budget " << test.budget;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), test.costs.begin()));
    // Each cost is asked once, in order, up to the first row left out.
    std::vector<std::ptrdiff_t> asked;
    // The cost function must take its argument by reference: the index is worked out from the
    // element's address inside the vector.
    keptRowCount(test.costs, test.limit, test.budget, [&](const std::int64_t& value) {
      asked.push_back(&value - test.costs.data());
      return value;
    });
    // A row that does not fit has to be asked for its cost, but a row past the limit does not. {3,
    // 3, 5, 1} asks for indexes 0, 1 and 2, while {1, 1, 1, 1} with limit 3 never asks for the
    // fourth. A negative limit counts as 0 here too.
    const bool oneLeftOut = test.kept < test.costs.size() && std::cmp_less(test.kept, std::max<std::int64_t>(test.limit, 0));
    std::vector<std::ptrdiff_t> leading(test.kept + (oneLeftOut ? 1 : 0));
    std::iota(leading.begin(), leading.end(), 0);
    EXPECT_EQ(asked, leading) << "limit " << test.limit << " budget " << test.budget;
    // A bound on the costs (their texts' bytes) never changes the rows kept.
    const auto cost = [](std::int64_t value) { return value; };
    for (std::int64_t extra : {0, 1, 7}) {
      const auto bound = [extra](std::int64_t value) {
        // Near the 64-bit maximum the sum would overflow, so the value itself is returned; it is
        // still not below the cost, as a bound must be.
        return value > std::numeric_limits<std::int64_t>::max() - extra ? value : value + extra;
      };
      EXPECT_EQ(keptRowCount(test.costs, test.limit, test.budget, cost, bound), test.kept)
          << "limit " << test.limit << " budget " << test.budget << " extra " << extra;
    }
  }
}

TEST(NextCursorTest, OnlyWhenRowsWereLeftOutAndSomeKept) {
  // The tie is a number in text form because search cursors accept no other kind.
  const store::Position last{1700000000000, "42"};
  // With nothing kept there is no row to continue from, and with 3 of 3 kept there is nothing left
  // to fetch. Only 2 of 3 gives a cursor.
  EXPECT_FALSE(nextCursor(kSearchCursorTag, 0, 3, last));
  EXPECT_FALSE(nextCursor(kSearchCursorTag, 3, 3, last));
  auto cursor = nextCursor(kSearchCursorTag, 2, 3, last);
  ASSERT_TRUE(cursor);
  auto position = decodeCursor(*cursor, kSearchCursorTag);
  // Two layers are checked: the first says that decoding worked, the second that there is a
  // position at all.
  ASSERT_TRUE(position && *position);
  EXPECT_EQ(**position, last);
}

TEST(CursorTest, RoundTripsItsTimeAndTie) {
  struct Case {
    std::string_view tool;
    std::int64_t time;
    std::string tie;
  };
  // The times include both ends of the 64-bit range, which a detour through double would not keep
  // exactly. The first tie has quotes, a slash, spaces and Japanese text that must survive JSON;
  // the other two show that a signed number keeps its sign as written.
  for (const auto& test : {Case{kListSessionsCursorTag, -5, "a/b \"c\" 会議"},
                           Case{kSearchCursorTag, std::numeric_limits<std::int64_t>::min(), "-17"},
                           Case{kGetSessionCursorTag, std::numeric_limits<std::int64_t>::max(), "+9"}}) {
    auto cursor = encodeCursor(test.tool, test.time, test.tie);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->find_first_of(" \n"), std::string::npos);
    // The length is a multiple of four because the base64 text keeps its padding, which decoding
    // insists on.
    EXPECT_EQ(cursor->size() % 4, 0u);
    auto position = decodeCursor(*cursor, test.tool);
    ASSERT_TRUE(position && *position);
    EXPECT_EQ((*position)->time, test.time);
    EXPECT_EQ((*position)->tiebreak, test.tie);
  }
  // A lone 0xFF byte is not valid UTF-8 and cannot go into JSON text, so no cursor is made.
  EXPECT_FALSE(encodeCursor("listSessions", 0, "\xFF"));
}

TEST(CursorTest, AnAbsentCursorStartsTheFirstPage) {
  // No cursor is a success without a position. An empty string is different and is refused in the
  // table below.
  auto position = decodeCursor(std::nullopt, kListEventsCursorTag);
  ASSERT_TRUE(position);
  EXPECT_FALSE(*position);
}

TEST(CursorTest, RefusesAnythingButACursorOfTheSameTool) {
  // The text is properly encoded, so a refusal comes from the JSON inside and not from the base64
  // layer.
  const auto json = [](std::string_view text) { return platform::base64Encode(text); };
  const auto sessions = *encodeCursor(kListSessionsCursorTag, 1, "S1");
  const std::string noPadding = [&] {
    // These 40 bytes encode to 56 characters ending in two equals signs, so there is padding to
    // strip. The content is otherwise a good cursor, which leaves the missing padding as the only
    // reason to refuse it.
    auto text = json(R"({"tool":"listEvents","time":1,"tie":"E"})");
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
  }();
  struct Case {
    std::string cursor;
    std::string_view tool;
  };
  // The entries go from the outer layer inwards: the base64 text, the JSON shape, the type and
  // range of each field, the exact spelling of the tool, and last the tie. Search and getSession
  // need a tie that is a whole 64-bit number, so "12a", "-" and twenty nines fail there.
  const std::vector<Case> cases{
      {"", kListEventsCursorTag},
      {sessions, kListEventsCursorTag},  // another tool's cursor
      {sessions + "\n", kListSessionsCursorTag},
      {" " + sessions, kListSessionsCursorTag},
      {"not base64!", kListSessionsCursorTag},
      {noPadding, kListEventsCursorTag},
      {json("[1,2]"), kListEventsCursorTag},
      {json(R"("text")"), kListEventsCursorTag},
      {json(R"({"tool":"listEvents","time":1})"), kListEventsCursorTag},
      {json(R"({"tool":"listEvents","time":"1","tie":"E"})"), kListEventsCursorTag},
      {json(R"({"tool":"listEvents","time":1.5,"tie":"E"})"), kListEventsCursorTag},
      {json(R"({"tool":"listEvents","time":9223372036854775808,"tie":"E"})"), kListEventsCursorTag},
      // One below the 64-bit minimum: read as a double it would round into range.
      {json(R"({"tool":"listEvents","time":-9223372036854775809,"tie":"E"})"), kListEventsCursorTag},
      {json(R"({"tool":"listEvents","time":1,"tie":7})"), kListEventsCursorTag},
      {json(R"({"tool":"ListEvents","time":1,"tie":"E"})"), kListEventsCursorTag},
      {json(R"({"tool":"search","time":1,"tie":"12a"})"), kSearchCursorTag},
      {json(R"({"tool":"search","time":1,"tie":""})"), kSearchCursorTag},
      {json(R"({"tool":"search","time":1,"tie":"-"})"), kSearchCursorTag},
      {json(R"({"tool":"search","time":1,"tie":" 12"})"), kSearchCursorTag},
      {json(R"({"tool":"getSession","time":1,"tie":"99999999999999999999"})"), kGetSessionCursorTag},
  };
  for (const auto& test : cases) {
    auto position = decodeCursor(test.cursor, test.tool);
    ASSERT_FALSE(position.has_value()) << test.cursor;
    // Every refusal gives the same error, so the caller learns that the cursor is bad but not why.
    EXPECT_EQ(position.error(), toolError(ToolError::Kind::cursor));
  }
}

TEST(CursorTest, AcceptsKeysInAnyOrderAndIgnoresUnknownOnes) {
  // The keys are in another order than in the cursors above, and the array under an unknown key is
  // passed over.
  const auto text = platform::base64Encode(R"({"extra":[1],"tie":"-12","time":3,"tool":"search"})");
  auto position = decodeCursor(text, kSearchCursorTag);
  ASSERT_TRUE(position && *position);
  EXPECT_EQ(**position, (store::Position{3, "-12"}));
  // A tie that is no number is fine for tools that page by id.
  auto listed = decodeCursor(platform::base64Encode(R"({"tool":"listEvents","time":3,"tie":"E-1"})"), kListEventsCursorTag);
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ((*listed)->tiebreak, "E-1");
}

}  // namespace
}  // namespace nuvaro::retrieval
