#include "store/search/action_item_list.h"

#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/search/query_building.h"

namespace nuvaro::store {

std::expected<FoundActionItem, platform::SqlError> foundActionItemFromRow(const platform::Statement& row) {
  auto item = actionItemFromRow(row, true);
  if (!item) return std::unexpected(item.error());
  auto sessionID = row.text("sid");
  if (!sessionID) return std::unexpected(sessionID.error());
  auto startedAt = row.int64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  std::string id = item->id;
  return FoundActionItem{std::move(*item),
                         ActionItemSession{std::move(*sessionID), platform::dateFromMillisecondsSince1970(*startedAt)},
                         Position{*startedAt, std::move(id)}};
}

std::expected<Found<FoundActionItem>, platform::SqlError> actionItems(platform::Connection& connection,
                                                                      const ActionItemMatch& match,
                                                                      const core::RetrievalScope& scope) {
  ConditionList conditions;
  conditions.add(counterpartCondition(scope, "s"));
  conditions.add("a.status <> 'dismissed'");
  if (match.owner) conditions.add("a.owner = ?", {std::string(core::rawValue(*match.owner))});
  if (match.status) conditions.add("a.status = ?", {std::string(core::rawValue(*match.status))});
  if (match.interval) {
    auto bounds = intervalOverlapArguments(*match.interval);
    if (!bounds) return std::unexpected(bounds.error());
    conditions.add("s.started_at < ? AND s.started_at >= ?", {(*bounds)[0], (*bounds)[1]});
  }
  if (match.counterpart) {
    conditions.add("s.counterpart LIKE ? ESCAPE '\\'", {likeContainsPattern(*match.counterpart)});
  }
  if (match.after) {
    conditions.add("(s.started_at > ? OR (s.started_at = ? AND a.id > ?))",
                   {match.after->time, match.after->time, match.after->tiebreak});
    // Implied by the condition above; lets the start index begin at the position.
    conditions.add("s.started_at >= ?", {match.after->time});
  }

  // The sessions are walked in start order (CROSS JOIN keeps them the outer
  // loop) and each one's items looked up by session, so a page costs its own
  // rows rather than a sort of every item in the store; the rows are the same.
  std::string sql =
      "SELECT a.id, a.text, a.status, a.segment_ids, a.owner, a.owner_speaker_key, a.due_text, a.due_at, s.id AS "
      "sid, s.started_at FROM sessions s CROSS JOIN action_items a INDEXED BY idx_actions_session ON s.id = "
      "a.session_id WHERE " +
      conditions.joined() + " ORDER BY s.started_at, a.id LIMIT ?";
  std::vector<SqlArgument> arguments = conditions.arguments;
  arguments.emplace_back(clampedLimit(match.limit));
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  auto rows = statement->fetchAll(foundActionItemFromRow);
  if (!rows) return std::unexpected(rows.error());
  // Every row decodes or the read fails, so the items are all the rows.
  const auto statementRows = static_cast<std::int64_t>(rows->size());
  return Found<FoundActionItem>{std::move(*rows), statementRows};
}

std::expected<Found<FoundActionItem>, platform::SqlError> actionItems(const StoreReader& reader,
                                                                      const ActionItemMatch& match,
                                                                      const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return actionItems(connection, match, scope); });
}

}  // namespace nuvaro::store
