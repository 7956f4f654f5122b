/*
 * Reads event rows into SavedEvent values and attaches their entities. savedEvents runs the
 * caller's condition, decodes the rows with savedEventFromRow, then calls eventEntities once for
 * all the ids it collected and gives each event its list. The event rows are read to the end
 * before the entity read starts. Rows of an unknown kind are skipped, whereas database and column
 * errors end the call.
 */
#include "store/search/event_rows.h"

#include <algorithm>

#include "platform/time/date.h"
#include "store/search/query_building.h"

namespace nuvaro::store {
namespace {

// SQLite refuses statements with too many placeholders, so long id lists are
// read in slices; each event's entities all come from its own slice.
constexpr std::size_t kIDsPerStatement = 500;

}  // namespace

std::expected<std::map<std::string, std::vector<core::EventEntity>>, platform::SqlError> eventEntities(
    platform::Connection& connection, std::span<const std::string> ids) {
  std::map<std::string, std::vector<core::EventEntity>> entities;
  // 1,200 ids give slices of 500, 500 and 200; an empty list does not enter the loop.
  for (std::size_t start = 0; start < ids.size(); start += kIDsPerStatement) {
    auto slice = ids.subspan(start, std::min(kIDsPerStatement, ids.size() - start));
    // Rows of different events may interleave, since the order ignores event_id; appending each
    // row to its own event's list still leaves that list sorted by kind, then name.
    std::string sql = "SELECT event_id, kind, name FROM event_entities WHERE event_id IN " +
                      placeholderList(slice.size()) + " ORDER BY kind, name";
    std::vector<SqlArgument> arguments(slice.begin(), slice.end());
    auto statement = preparedWith(connection, sql, arguments);
    if (!statement) return std::unexpected(statement.error());
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto kindText = statement->text(1);
      if (!kindText) return std::unexpected(kindText.error());
      // A row of an unknown kind is skipped before its id and name are read, so those columns
      // cannot fail the call.
      auto kind = core::entityKindFromRawValue(*kindText);
      if (!kind) continue;
      auto eventID = statement->text(0);
      if (!eventID) return std::unexpected(eventID.error());
      auto name = statement->text(2);
      if (!name) return std::unexpected(name.error());
      // operator[] creates an entry at the first row kept, so an event whose rows are all skipped
      // has none.
      entities[std::move(*eventID)].push_back(core::EventEntity{*kind, std::move(*name)});
    }
  }
  return entities;
}

std::expected<std::optional<core::SavedEvent>, platform::SqlError> savedEventFromRow(
    const platform::Statement& row, const std::map<std::string, std::vector<core::EventEntity>>& entities) {
  auto kindText = row.text("kind");
  if (!kindText) return std::unexpected(kindText.error());
  // Deciding the kind first means that a row of an unknown kind yields none even if its other
  // columns would not decode.
  auto kind = core::eventKindFromRawValue(*kindText);
  if (!kind) return std::optional<core::SavedEvent>();
  core::SavedEvent event;
  event.kind = *kind;
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  event.id = std::move(*id);
  auto sessionID = row.text("session_id");
  if (!sessionID) return std::unexpected(sessionID.error());
  event.sessionID = std::move(*sessionID);
  auto text = row.text("text");
  if (!text) return std::unexpected(text.error());
  event.text = std::move(*text);
  auto saidAt = row.int64("said_at");
  if (!saidAt) return std::unexpected(saidAt.error());
  event.saidAt = platform::dateFromMillisecondsSince1970(*saidAt);
  // The lookup needs `event.id`, so it has to follow the decoding of the id.
  if (auto found = entities.find(event.id); found != entities.end()) event.entities = found->second;
  // Null is a valid value here: the event replaces nothing.
  auto supersedes = row.optionalText("supersedes");
  if (!supersedes) return std::unexpected(supersedes.error());
  event.supersedes = std::move(*supersedes);
  return std::optional<core::SavedEvent>(std::move(event));
}

std::expected<std::vector<core::SavedEvent>, platform::SqlError> savedEvents(platform::Connection& connection,
                                                                             std::string_view condition,
                                                                             const std::vector<SqlArgument>& arguments,
                                                                             std::string_view orderBy) {
  // `orderBy` ends the statement, so it may also carry a LIMIT clause, as the one from
  // supersedeInput does; the placeholders in `condition` take `arguments` in order.
  std::string sql = "SELECT e.id, e.session_id, e.kind, e.text, e.said_at, e.supersedes FROM events e WHERE " +
                    std::string(condition) + " ORDER BY " + std::string(orderBy);
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());

  // The rows are decoded first and given their entities afterwards, which
  // one statement reads for all of them.
  const std::map<std::string, std::vector<core::EventEntity>> none;
  auto rows = statement->fetchAll([&](const platform::Statement& row) { return savedEventFromRow(row, none); });
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& row : *rows) {
    if (row) ids.push_back(row->id);
  }
  auto entities = eventEntities(connection, ids);
  if (!entities) return std::unexpected(entities.error());

  std::vector<core::SavedEvent> events;
  events.reserve(rows->size());
  for (auto& row : *rows) {
    if (!row) continue;
    if (auto found = entities->find(row->id); found != entities->end()) row->entities = found->second;
    events.push_back(std::move(*row));
  }
  return events;
}

}  // namespace nuvaro::store
