#include "store/search/transcript_search.h"

#include "store/reader/sql_arguments.h"
#include "store/search/query_building.h"
#include "store/search/segment_plan.h"

namespace nuvaro::store {

std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  auto plan = SegmentPlan::build(match, scope);
  if (!plan) return std::unexpected(plan.error());

  ConditionList outer;
  outer.add("1");
  outer.append(plan->where);
  if (!match.byRelevance && match.after) {
    // A tiebreak that is no integer is bound as 0, below every stored seq.
    std::int64_t seq = decimalTiebreak(match.after->tiebreak).value_or(0);
    outer.add("t.seq < ?", {seq});
    // The same bound on the full-text row id (which is the seq) lets the
    // index start at the position instead of walking every newer match.
    if (plan->usesFullText) outer.add("f.rowid < ?", {seq});
  }

  std::string sql =
      "SELECT t.* FROM " + plan->from + " WHERE " + outer.joined() + " ORDER BY " + plan->order + " LIMIT ?";
  std::vector<SqlArgument> arguments = plan->fromArguments;
  arguments.insert(arguments.end(), outer.arguments.begin(), outer.arguments.end());
  arguments.emplace_back(clampedLimit(match.limit));

  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  auto rows = pendingSegments(*statement);
  if (!rows) return std::unexpected(rows.error());
  auto hits = withSessions(connection, std::move(*rows));
  if (!hits) return std::unexpected(hits.error());
  return Found<FoundSegment>{std::move(*hits), std::nullopt};
}

std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  // Counted with the time plan: in relevance order the conditions sit inside
  // the FROM part and would leave the count's WHERE empty.
  SegmentMatch timeOrder = match;
  timeOrder.byRelevance = false;
  auto plan = SegmentPlan::build(timeOrder, scope);
  if (!plan) return std::unexpected(plan.error());

  // Every plan joins each segment to its session row, so the sessions are
  // told apart by that row's integer id, a cheaper distinct count than of
  // the id texts.
  std::string sql =
      "SELECT COUNT(*) AS n, COUNT(DISTINCT s.rowid) AS s FROM " + plan->from + " WHERE " + plan->where.joined();
  std::vector<SqlArgument> arguments = plan->fromArguments;
  arguments.insert(arguments.end(), plan->where.arguments.begin(), plan->where.arguments.end());
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  auto counts =
      statement->fetchOne([](const platform::Statement& row) -> std::expected<SegmentCounts, platform::SqlError> {
        auto segments = row.optionalInt64("n");
        if (!segments) return std::unexpected(segments.error());
        auto sessions = row.optionalInt64("s");
        if (!sessions) return std::unexpected(sessions.error());
        return SegmentCounts{segments->value_or(0), sessions->value_or(0)};
      });
  if (!counts) return std::unexpected(counts.error());
  return Found<SegmentCounts>{{counts->value_or(SegmentCounts{})}, std::nullopt};
}

std::optional<std::string> countedPhraseAlone(const SegmentMatch& match, const core::RetrievalScope& scope) {
  SegmentMatch timeOrder = match;
  timeOrder.byRelevance = false;
  auto plan = SegmentPlan::build(timeOrder, scope);
  if (!plan || !plan->usesFullText || plan->where.arguments.size() != 1) return std::nullopt;
  // The phrase, and the whole store's scope, which adds "1".
  const std::vector<std::string> alone = {std::string(kFullTextMatchCondition), "1"};
  if (plan->where.conditions != alone) return std::nullopt;
  const auto* phrase = std::get_if<std::string>(&plan->where.arguments.front());
  if (phrase == nullptr) return std::nullopt;
  return *phrase;
}

std::expected<std::vector<std::int64_t>, platform::SqlError> fullTextMatches(platform::Connection& connection,
                                                                              const std::string& phrase) {
  auto statement = connection.prepare(
      "SELECT f.rowid FROM transcript_fts f WHERE " + std::string(kFullTextMatchCondition) + " ORDER BY f.rowid",
      phrase);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> rows;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto rowID = statement->int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    rows.push_back(*rowID);
  }
  return rows;
}

std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return searchSegments(connection, match, scope); });
}

std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return countSegments(connection, match, scope); });
}

}  // namespace nuvaro::store
