// How a transcript query becomes SQL: its filter conditions, the speaker-name
// condition, and the plan (FROM part, conditions, order) that the transcript
// search and count share.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/search_query.h"
#include "platform/sql/sql_error.h"
#include "store/schema/sql_condition.h"
#include "store/search/found_segment.h"
#include "store/search/query_building.h"

namespace nuvaro::store {

// Full-text relevance is ranked among this many matches, those with the
// highest sequence numbers.
inline constexpr int kRelevanceCandidateLimit = 1000;

// The condition that matches a plan's full-text phrase (its one argument).
inline constexpr std::string_view kFullTextMatchCondition = "f.transcript_fts MATCH ?";

// The statement parts of one transcript query, for a statement in which "t"
// stands for `transcript_segments` and "s" for `sessions`.
struct SegmentPlan {
  std::string from;                        // the FROM part
  std::vector<SqlArgument> fromArguments;  // of the placeholders inside `from`
  ConditionList where;                     // conditions (joined by " AND ") and their arguments
  std::string order;                       // the ORDER BY part
  bool usesFullText = false;               // a full-text phrase is matched (inside `from` or `where`)
  bool operator==(const SegmentPlan&) const = default;

  // The plan of `match` under `scope`. The longest term of at least three
  // Unicode scalars (the trigram index cannot match shorter ones) is matched
  // as one quoted full-text phrase; every other term is a LIKE containment
  // test. In time order, `alsoMatched` is a full-text query that every
  // segment the plan is to find matches too: it joins the phrase (or stands
  // alone without one), so that the index, not a scan, finds the rows the
  // LIKE tests are made on. Fails with `misuse` only for an interval that is
  // not finite.
  static std::expected<SegmentPlan, platform::SqlError> build(const SegmentMatch& match,
                                                              const core::RetrievalScope& scope,
                                                              const std::optional<std::string>& alsoMatched = {});
};

// The filter conditions of `match` under `scope` (scope, period, application,
// speaker, counterpart, session, speaker name), without its words. Fails with
// `misuse` only for an interval that is not finite.
std::expected<ConditionList, platform::SqlError> segmentFilters(const SegmentMatch& match,
                                                                const core::RetrievalScope& scope);

// The speaker key of a segment of alias "t" after the speaker merges of its
// session: its own key, or the key its session's speaker row was merged into.
std::string effectiveSpeakerKeySQL();

// The condition that keeps segments whose speaker's shown name contains
// `speakerName` cleaned (white space, a trailing "さん" or "様" cut), or,
// when it is a speaker label, also the segments of the labelled speaker
// while that speaker has no shown name.
SqlCondition speakerNameCondition(std::string_view speakerName);

}  // namespace nuvaro::store
