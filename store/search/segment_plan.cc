/*
 * Turns a transcript query into the pieces of one SQL statement and the arguments of its
 * placeholders. The filters that do not concern words come first; the plan then adds the words and
 * takes one of three shapes: a scan with LIKE tests, a full-text match in sequence order, or a
 * page ranked by bm25 inside the FROM part. As FROM stands before WHERE, its arguments have to be
 * bound ahead of the conditions' own.
 */
#include "store/search/segment_plan.h"

#include <cstddef>

#include "core/capture/speaker_keys.h"
#include "core/capture/speaker_names.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

constexpr std::string_view kSegmentJoin = "transcript_segments t JOIN sessions s ON s.id = t.session_id";
// Since t.seq equals f.rowid, ordering by f.rowid gives the same sequence as t.seq without leaving
// the index table.
constexpr std::string_view kFullTextJoin =
    "transcript_fts f JOIN transcript_segments t ON t.seq = f.rowid JOIN sessions s ON s.id = t.session_id";

// The speaker sub-query with `tail` applied to the speaker's shown name.
std::string speakerSubquery(std::string_view tail) {
  // `tail` becomes SQL as it stands, so it must be fixed text; a value enters through a
  // placeholder in it.
  return "EXISTS (SELECT 1 FROM session_speakers ss WHERE ss.session_id = t.session_id AND ss.speaker_key = " +
         effectiveSpeakerKeySQL() + " AND " + speakerNameSQL("ss") + " " + std::string(tail) + ")";
}

}  // namespace

// COALESCE falls back to the own key when the session has no row for it or merged_into is NULL.
// One step is followed: with a merged into b and b into c, a segment of a gets b.
std::string effectiveSpeakerKeySQL() {
  const std::string ownKey = speakerKeySQL("t");
  return "COALESCE((SELECT mk.merged_into FROM session_speakers mk WHERE mk.session_id = t.session_id AND "
         "mk.speaker_key = " +
         ownKey + "), " + ownKey + ")";
}

SqlCondition speakerNameCondition(std::string_view speakerName) {
  std::string cleaned = core::SpeakerName::cleaned(speakerName);
  std::string pattern = likeContainsPattern(cleaned);
  std::string nameContains = speakerSubquery("LIKE ? ESCAPE '\\'");
  auto key = core::SpeakerName::keyForLabel(cleaned);
  if (!key) return {nameContains, {pattern}};
  // The outer parentheses keep the OR together once the condition is joined with others by AND.
  // NOT EXISTS holds both for a missing speaker row and for one without a name. The pattern
  // precedes the key, as their placeholders do.
  return {
      "(" + nameContains + " OR (" + effectiveSpeakerKeySQL() + " = ? AND NOT " + speakerSubquery("IS NOT NULL") + "))",
      {pattern, *key}};
}

std::expected<ConditionList, platform::SqlError> segmentFilters(const SegmentMatch& match,
                                                                const core::RetrievalScope& scope) {
  ConditionList filters;
  filters.add(counterpartCondition(scope, "s"));
  if (match.interval) {
    auto bounds = intervalOverlapArguments(*match.interval);
    if (!bounds) return std::unexpected(bounds.error());
    // The first bound is the excluded upper end, the second the included lower end.
    filters.add("t.started_at < ? AND t.started_at >= ?", {(*bounds)[0], (*bounds)[1]});
  }
  if (match.appName) {
    std::string pattern = likeContainsPattern(*match.appName);
    filters.add("(s.primary_app_name LIKE ? ESCAPE '\\' OR t.app_name LIKE ? ESCAPE '\\')", {pattern, pattern});
  }
  if (match.speaker) {
    // A NULL speaker_role passes neither test.
    filters.add(*match.speaker == core::SpeakerRole::user ? "t.speaker_role = 'self'" : "t.speaker_role <> 'self'");
  }
  if (match.counterpart) filters.add("s.counterpart LIKE ? ESCAPE '\\'", {likeContainsPattern(*match.counterpart)});
  if (match.sessionID) filters.add("s.id = ?", {*match.sessionID});
  if (match.speakerName) filters.add(speakerNameCondition(*match.speakerName));
  return filters;
}

std::expected<SegmentPlan, platform::SqlError> SegmentPlan::build(const SegmentMatch& match,
                                                                  const core::RetrievalScope& scope,
                                                                  const std::optional<std::string>& alsoMatched) {
  // The full-text term: the candidate (three or more scalars) with the most
  // characters, the first of equally long ones.
  std::optional<std::size_t> fullTextIndex;
  std::size_t fullTextLength = 0;
  for (std::size_t i = 0; i < match.terms.size(); ++i) {
    // The threshold counts scalars, as the index does, while length is compared in graphemes. Of
    // "ab", "hello" and "world", the first is too short and "hello" wins, since "world" is not
    // longer.
    if (unicodeScalarCount(match.terms[i]) < 3) continue;
    std::size_t length = platform::graphemeCount(match.terms[i]);
    if (!fullTextIndex || length > fullTextLength) {
      fullTextIndex = i;
      fullTextLength = length;
    }
  }

  auto filters = segmentFilters(match, scope);
  if (!filters) return std::unexpected(filters.error());
  ConditionList conditions = std::move(*filters);
  // The phrase already covers its term, so one equal term is left out of the LIKE tests; a further
  // duplicate still gets one.
  bool removed = false;
  for (const std::string& term : match.terms) {
    if (fullTextIndex && !removed && platform::canonicallyEqual(term, match.terms[*fullTextIndex])) {
      removed = true;
      continue;
    }
    conditions.add("t.text LIKE ? ESCAPE '\\'", {likeContainsPattern(term)});
  }

  SegmentPlan plan;
  // bm25 scores each phrase of a query, so joining `alsoMatched` would alter the ranking;
  // relevance leaves it out.
  const bool joinsQuery = alsoMatched && !match.byRelevance;
  // Without a phrase there is nothing to score, so a relevance query also falls back to sequence
  // order here.
  if (!fullTextIndex && !joinsQuery) {
    plan.from = std::string(kSegmentJoin);
    plan.where = std::move(conditions);
    plan.order = "t.seq DESC";
    return plan;
  }

  // The parentheses around `alsoMatched` keep an OR inside it from splitting off the phrase.
  std::string phrase = !fullTextIndex ? *alsoMatched
                       : joinsQuery   ? fullTextPhrase(match.terms[*fullTextIndex]) + " AND (" + *alsoMatched + ")"
                                      : fullTextPhrase(match.terms[*fullTextIndex]);
  plan.usesFullText = true;
  ConditionList matched;
  matched.add(std::string(kFullTextMatchCondition), {phrase});
  matched.append(conditions);
  if (!match.byRelevance) {
    plan.from = std::string(kFullTextJoin);
    plan.where = std::move(matched);
    plan.order = "f.rowid DESC";
    return plan;
  }
  // The page is ranked on the scores and seqs alone and only its rows are
  // read whole: sorting the candidates' whole rows took a third of the time.
  plan.from = "(SELECT r.rowid AS rowid, r.score AS score FROM (SELECT f.rowid AS rowid, bm25(transcript_fts) AS score "
              "FROM " + std::string(kFullTextJoin) + " WHERE " + matched.joined() + " ORDER BY f.rowid DESC LIMIT " +
              std::to_string(kRelevanceCandidateLimit) +
              ") r ORDER BY r.score, r.rowid DESC LIMIT ?) r\nJOIN transcript_segments t ON t.seq = r.rowid JOIN "
              "sessions s ON s.id = t.session_id";
  // The conditions sit inside `from`, so `where` stays empty and their arguments move here. The
  // page limit follows them because its "?" comes last.
  plan.fromArguments = std::move(matched.arguments);
  plan.fromArguments.emplace_back(clampedLimit(match.limit));
  // The join need not keep the inner order, so it is stated again; bm25 gives better matches lower
  // scores, hence ascending.
  plan.order = "r.score, t.seq DESC";
  return plan;
}

}  // namespace nuvaro::store
