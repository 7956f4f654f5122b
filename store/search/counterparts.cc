/*
 * Groups sessions by trimmed counterpart name and lists the user's own action items, each read as
 * one SQL query whose rows a small decoder turns into values. The overloads on a connection do the
 * work; those on a StoreReader wrap them in a read, and the streams hand the same functions to
 * observe, so a one-time read and a stream share one query. A database or decoding error is passed
 * on as the unexpected value.
 */
#include "store/search/counterparts.h"

#include <string>

#include "platform/text/trimming.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

// Columns are looked up by name, so these strings must match the aliases in the SQL of
// counterparts(). The first column that cannot be read ends the row with its error.
std::expected<CounterpartSummary, platform::SqlError> summaryFromRow(const platform::Statement& row) {
  auto name = row.text("name");
  if (!name) return std::unexpected(name.error());
  auto sessions = row.int64("sessions");
  if (!sessions) return std::unexpected(sessions.error());
  auto last = row.int64("last");
  if (!last) return std::unexpected(last.error());
  auto first = row.int64("first");
  if (!first) return std::unexpected(first.error());
  auto open = row.int64("open");
  if (!open) return std::unexpected(open.error());
  return CounterpartSummary{std::move(*name), *sessions, platform::dateFromMillisecondsSince1970(*last),
                            platform::dateFromMillisecondsSince1970(*first), *open};
}

std::expected<FoundActionItem, platform::SqlError> myActionItemFromRow(const platform::Statement& row) {
  auto read = actionItemSummaryFromRow(row);
  if (!read) return std::unexpected(read.error());
  core::ActionItem& item = *read;
  auto sessionID = row.text("sid");
  if (!sessionID) return std::unexpected(sessionID.error());
  auto startedAt = row.int64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  // Copied before the move below: `item` refers into `read`, and the braces are evaluated left to
  // right, so by the time Position is built the item's own id has been moved away.
  std::string itemID = item.id;
  return FoundActionItem{std::move(item),
                         ActionItemSession{std::move(*sessionID), platform::dateFromMillisecondsSince1970(*startedAt)},
                         Position{*startedAt, std::move(itemID)}};
}

// Equal lists of the user's items: equal items with equal session ids, in
// the same order (positions and session starts are not compared).
bool sameItems(const std::vector<FoundActionItem>& a, const std::vector<FoundActionItem>& b) {
  // Checked first, so that the loop can index `b` by the positions of `a`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].item == b[i].item)) return false;
    auto idOf = [](const FoundActionItem& found) { return found.session ? &found.session->id : nullptr; };
    const std::string* left = idOf(a[i]);
    const std::string* right = idOf(b[i]);
    // Two items without a session count as equal, one with and one without as different; the ids
    // are compared only when both exist.
    if ((left == nullptr) != (right == nullptr) || (left && *left != *right)) return false;
  }
  return true;
}

}  // namespace

// The derived table `m` has at most one row per name, so the join does not multiply the sessions
// that COUNT(*) counts, and m.open is the same throughout a group. A name with three sessions and
// two open items gives sessions 3 and open 2; a name with no row in `m` gets 0 from COALESCE. Both
// sides must build the name with counterpartNameSQL, or the join would miss names whose stored
// text has outer spaces.
std::expected<std::vector<CounterpartSummary>, platform::SqlError> counterparts(platform::Connection& connection) {
  // The open items are counted once per name in one grouped pass and joined
  // to the groups by name: the same counts as a sub-select per group, without
  // reading every item again for each counterpart.
  const std::string sql =
      "SELECT c.name AS name, COUNT(*) AS sessions, MAX(c.started_at) AS last, MIN(c.started_at) AS first,\n"
      "  COALESCE(m.open, 0) AS open\n"
      "FROM (SELECT " +
      counterpartNameSQL("s") +
      " AS name, s.started_at AS started_at FROM sessions s WHERE s.counterpart IS NOT NULL AND " +
      counterpartNameSQL("s") +
      " <> '') c\n"
      "LEFT JOIN (SELECT " +
      counterpartNameSQL("o") +
      " AS name, COUNT(*) AS open FROM action_items a JOIN sessions o ON o.id = a.session_id\n"
      "WHERE a.status = 'open' AND a.owner = 'me' GROUP BY 1) m ON m.name = c.name\n"
      "GROUP BY c.name ORDER BY last DESC";
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll(summaryFromRow);
}

std::expected<std::vector<core::Session>, platform::SqlError> sessionsWithCounterpart(platform::Connection& connection,
                                                                                      std::string_view name) {
  // The id breaks ties between equal starts, so the order is the same on every read.
  const std::string sql = sessionRowSQL() + "\nWHERE " + counterpartNameSQL("s") +
                          " = ?\nGROUP BY s.id ORDER BY s.started_at DESC, s.id DESC";
  // The name is bound as a value, so quotes in it need no escaping.
  auto statement = connection.prepare(sql, platform::trimmedWhiteSpace(name));
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll(sessionFromRow);
}

std::expected<std::vector<FoundActionItem>, platform::SqlError> myActionItems(platform::Connection& connection,
                                                                              bool includeDone) {
  // The status list is one of two fixed literals, so nothing needs binding, and dismissed items
  // are in neither. Items of two sessions with the same start are interleaved by rowid, since the
  // session id is not part of the order.
  const std::string sql =
      "SELECT a.id, a.text, a.status, a.segment_ids, s.id AS sid, s.started_at\n"
      "FROM action_items a JOIN sessions s ON s.id = a.session_id\n"
      "WHERE a.owner = 'me' AND a.status IN " +
      std::string(includeDone ? "('open', 'done')" : "('open')") + "\nORDER BY s.started_at DESC, a.rowid";
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll(myActionItemFromRow);
}

std::expected<std::vector<CounterpartSummary>, platform::SqlError> counterparts(const StoreReader& reader) {
  return reader.read([](platform::Connection& connection) { return counterparts(connection); });
}

std::expected<std::vector<core::Session>, platform::SqlError> sessionsWithCounterpart(const StoreReader& reader,
                                                                                      std::string_view name) {
  return reader.read([&](platform::Connection& connection) { return sessionsWithCounterpart(connection, name); });
}

std::expected<std::vector<FoundActionItem>, platform::SqlError> myActionItems(const StoreReader& reader,
                                                                              bool includeDone) {
  return reader.read([&](platform::Connection& connection) { return myActionItems(connection, includeDone); });
}

platform::AsyncStream<std::vector<CounterpartSummary>> counterpartStream(const StoreReader& reader) {
  return reader.observe<std::vector<CounterpartSummary>>(
      [](platform::Connection& connection) { return counterparts(connection); });
}

// The lambda captures nothing, so it can run again after this function has returned. sameItems
// decides what counts as a change: a session start that moves without reordering the items leaves
// the lists equal.
platform::AsyncStream<std::vector<FoundActionItem>> myActionItemStream(const StoreReader& reader) {
  return reader.observe<std::vector<FoundActionItem>>(
      [](platform::Connection& connection) { return myActionItems(connection, true); }, sameItems);
}

}  // namespace nuvaro::store
