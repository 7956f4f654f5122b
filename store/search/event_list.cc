/*
 * Runs the paged event query and turns its rows into FoundEvent values. eventFilters builds the
 * WHERE conditions, events adds the keyset condition and the limit, foundEventFromRow decodes each
 * row, and completeFoundEvent fills in what needs further statements: links and segment ids, along
 * with the entities read for the whole page. The scope applies both to the listed events and to
 * the events they link to. Placeholders are positional, so each argument list must follow the
 * order of its SQL text.
 */
#include "store/search/event_list.h"

#include "platform/time/date.h"
#include "store/reader/sql_arguments.h"
#include "store/search/event_rows.h"

namespace nuvaro::store {
namespace {

// The id of the one event in the scope found by `keyCondition` ("e.id = ?"
// or "e.supersedes = ?") bound to `key`.
std::expected<LinkedID, platform::SqlError> linkedEvent(platform::Connection& connection, std::string_view keyCondition,
                                                        const std::string& key, const core::RetrievalScope& scope) {
  SqlCondition inScope = counterpartCondition(scope, "s");
  std::string sql = "SELECT e.id, s.started_at FROM events e JOIN sessions s ON s.id = e.session_id WHERE " +
                    std::string(keyCondition) + " AND " + inScope.sql;
  // The key goes first because `keyCondition` precedes the scope condition in the SQL; in another
  // order the values would bind to the wrong placeholders.
  std::vector<SqlArgument> arguments{key};
  arguments.insert(arguments.end(), inScope.arguments.begin(), inScope.arguments.end());
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  auto id = statement->fetchOne([](const platform::Statement& row) { return row.text("id"); });
  if (!id) return std::unexpected(id.error());
  return *id ? LinkedID::visible(std::move(**id)) : LinkedID::none();
}

}  // namespace

std::expected<ConditionList, platform::SqlError> eventFilters(const EventMatch& match,
                                                              const core::RetrievalScope& scope) {
  ConditionList conditions;
  SqlCondition inScope = counterpartCondition(scope, "s");
  conditions.add(inScope);
  if (match.kind) conditions.add("e.kind = ?", {std::string(core::rawValue(*match.kind))});
  if (match.sessionID) conditions.add("e.session_id = ?", {*match.sessionID});
  if (match.term) conditions.add("e.text LIKE ? ESCAPE '\\'", {likeContainsPattern(*match.term)});
  if (match.name) {
    // A null kind makes `? IS NULL` true, so entities of any kind pass; it is bound twice, once
    // for each placeholder. Without a name, `entityKind` filters nothing.
    SqlArgument kind = nullptr;
    if (match.entityKind) kind = std::string(core::rawValue(*match.entityKind));
    // EXISTS keeps the event a single row even when several of its entities match; a join would
    // list it once per match.
    conditions.add(
        "EXISTS (SELECT 1 FROM event_entities n WHERE n.event_id = e.id AND n.name LIKE ? ESCAPE '\\' AND (? IS NULL "
        "OR n.kind = ?))",
        {likeContainsPattern(*match.name), kind, kind});
  }
  if (match.interval) {
    auto bounds = intervalOverlapArguments(*match.interval);
    if (!bounds) return std::unexpected(bounds.error());
    // With bounds {2000, 1000}, a said time of 1000 matches and 2000 does not, while a target
    // period of 500 to 1000 misses and 500 to 1001 matches. A null target column makes its
    // comparison null, so such an event is left out.
    conditions.add(
        match.byTarget ? "e.target_started_at < ? AND e.target_ended_at > ?" : "e.said_at < ? AND e.said_at >= ?",
        {(*bounds)[0], (*bounds)[1]});
  }
  if (!match.includeSuperseded) {
    // The replacer belongs to a session of its own, hence the second alias and a second set of
    // scope arguments. An event replaced only from outside the scope stays listed.
    SqlCondition replacerInScope = counterpartCondition(scope, "s2");
    conditions.add(
        "NOT EXISTS (SELECT 1 FROM events f JOIN sessions s2 ON s2.id = f.session_id WHERE f.supersedes = e.id AND " +
            replacerInScope.sql + ")",
        replacerInScope.arguments);
  }
  return conditions;
}

std::expected<std::optional<FoundEvent>, platform::SqlError> foundEventFromRow(const platform::Statement& row) {
  // The entities are filled in later by completeFoundEvent, once the ids of the whole page are
  // known.
  const std::map<std::string, std::vector<core::EventEntity>> noEntities;
  auto event = savedEventFromRow(row, noEntities);
  if (!event) return std::unexpected(event.error());
  if (!*event) return std::optional<FoundEvent>();
  FoundEvent found;
  found.event = std::move(**event);

  auto targetStart = row.optionalInt64("target_started_at");
  if (!targetStart) return std::unexpected(targetStart.error());
  auto targetEnd = row.optionalInt64("target_ended_at");
  if (!targetEnd) return std::unexpected(targetEnd.error());
  if (*targetStart && *targetEnd) {
    found.target = core::DateInterval{platform::dateFromMillisecondsSince1970(**targetStart),
                                      platform::dateFromMillisecondsSince1970(**targetEnd)};
  }
  // Read again as raw milliseconds, so that the position compares exactly with the column the next
  // page filters on.
  auto saidAt = row.int64("said_at");
  if (!saidAt) return std::unexpected(saidAt.error());
  found.position = Position{*saidAt, found.event.id};
  return std::optional<FoundEvent>(std::move(found));
}

std::expected<void, platform::SqlError> completeFoundEvent(
    platform::Connection& connection, FoundEvent& found,
    const std::map<std::string, std::vector<core::EventEntity>>& entities, const core::RetrievalScope& scope) {
  core::SavedEvent& event = found.event;
  if (auto listed = entities.find(event.id); listed != entities.end()) event.entities = listed->second;

  if (event.supersedes) {
    auto link = linkedEvent(connection, "e.id = ?", *event.supersedes, scope);
    if (!link) return std::unexpected(link.error());
    found.supersedes = std::move(*link);
  }
  // A page listed without `includeSuperseded` gets `none` here, as eventFilters has already
  // dropped events with a replacer in the same scope.
  auto replacer = linkedEvent(connection, "e.supersedes = ?", event.id, scope);
  if (!replacer) return std::unexpected(replacer.error());
  found.supersededBy = std::move(*replacer);

  auto statement =
      connection.prepare("SELECT segment_id FROM event_segments WHERE event_id = ? ORDER BY segment_id", event.id);
  if (!statement) return std::unexpected(statement.error());
  auto segmentIDs = statement->fetchAll([](const platform::Statement& row) { return row.text(0); });
  if (!segmentIDs) return std::unexpected(segmentIDs.error());
  found.segmentIDs = std::move(*segmentIDs);
  return {};
}

std::expected<Found<FoundEvent>, platform::SqlError> events(platform::Connection& connection, const EventMatch& match,
                                                            const core::RetrievalScope& scope) {
  auto conditions = eventFilters(match, scope);
  if (!conditions) return std::unexpected(conditions.error());
  if (match.after) {
    // After the position {1000, "b"}, the event (1000, "c") qualifies, (1000, "b") and (1000, "a")
    // do not, and (1001, "a") does. The comparison must agree with the ORDER BY below, or pages
    // would skip or repeat events.
    conditions->add("(e.said_at > ? OR (e.said_at = ? AND e.id > ?))",
                    {match.after->time, match.after->time, match.after->tiebreak});
    // Implied by the condition above; lets the time index begin at the position.
    conditions->add("e.said_at >= ?", {match.after->time});
  }
  std::string sql = "SELECT e.* FROM events e JOIN sessions s ON s.id = e.session_id WHERE " + conditions->joined() +
                    " ORDER BY e.said_at, e.id LIMIT ?";
  std::vector<SqlArgument> arguments = conditions->arguments;
  // LIMIT holds the last placeholder, so its argument comes after those of the conditions. It
  // counts rows before decoding, so a page can hold fewer items than the limit.
  arguments.emplace_back(clampedLimit(match.limit));
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());

  auto rows = statement->fetchAll(foundEventFromRow);
  if (!rows) return std::unexpected(rows.error());
  // One statement reads the entities of the whole page.
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& row : *rows) {
    if (row) ids.push_back(row->event.id);
  }
  auto entities = eventEntities(connection, ids);
  if (!entities) return std::unexpected(entities.error());

  Found<FoundEvent> page;
  page.items.reserve(ids.size());
  for (auto& row : *rows) {
    if (!row) continue;
    if (auto completed = completeFoundEvent(connection, *row, *entities, scope); !completed) {
      return std::unexpected(completed.error());
    }
    page.items.push_back(std::move(*row));
  }
  return page;
}

std::expected<Found<FoundEvent>, platform::SqlError> events(const StoreReader& reader, const EventMatch& match,
                                                            const core::RetrievalScope& scope) {
  // Running all the statements within one read keeps the rows, entities and links of a page in
  // agreement.
  return reader.read([&](platform::Connection& connection) { return events(connection, match, scope); });
}

}  // namespace nuvaro::store
