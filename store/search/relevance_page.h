// The page of a one-phrase full-text search in relevance order, ranked on
// bm25's per-row factor instead of bm25 itself.
//
// bm25 of a query of one phrase is its weight (the phrase's inverse document
// frequency, the same for every row) times a factor of the row's own counts:
// how often the phrase occurs in it and how many tokens it has. Working out
// the weight reads every match of the phrase in the whole store, most of a
// common word's relevance search; the factor reads only the candidates.
//
// The product orders rows as the factor does, apart from one thing:
// rounding can make two factors that differ by a few units in the last place
// equal once multiplied, and equal scores go by row, newest first. So the
// factor's ranking stands only when every two different pairs of counts
// above the page's end are far apart; otherwise the caller ranks on bm25.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/search/segment_plan.h"

namespace nuvaro::store {

// A full-text candidate: its row id and its counts as bm25 sees them.
struct PhraseCandidate {
  std::int64_t rowID = 0;
  int occurrences = 0;  // instances of the phrase in the row
  int tokens = 0;       // the row's size in tokens
};

// The row ids of the first `limit` of `candidates` in bm25's order (lowest
// score first, equal scores by row id descending), given the table's
// average row size in tokens; none when two different pairs of counts that
// decide the page have factors too close to rank without bm25's weight.
std::optional<std::vector<std::int64_t>> relevanceRanking(std::vector<PhraseCandidate> candidates,
                                                          double averageTokens, std::int64_t limit);

// The row ids of the relevance page of `timePlan` (a time-order full-text
// plan: its phrase and conditions), its first `limit` rows in bm25's order
// among the plan's newest kRelevanceCandidateLimit matches; none when only
// bm25 can rank them (see relevanceRanking). Adds the full-text functions it
// uses to the connection on first use.
std::expected<std::optional<std::vector<std::int64_t>>, platform::SqlError> relevancePage(
    platform::Connection& connection, const SegmentPlan& timePlan, std::int64_t limit);

}  // namespace nuvaro::store
