/*
 * Builds the timeline of one graph node by merging neighbour items, computed from the graph, with
 * event items read from the database. Control narrows through the connectionTimeline overloads:
 * the first builds the graph inside a read, the second derives neighbours and an event selection
 * from it, and the last reads the events and hands both sets to core::orderedTimeline. Event
 * reading goes in steps that depend on each other: the selected rows, then the rows they
 * supersede, then the segments of both. Id lists pass through one helper that splits them over
 * several statements, and the first database error ends the call without a partial timeline.
 */
#include "store/graph/connection_timeline_read.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "platform/sql/statement.h"
#include "platform/time/date.h"
#include "store/graph/connection_reads.h"

namespace nuvaro::store {
namespace {

// Id lists are bound in pieces of this many placeholders, well inside
// SQLite's limit on the variables of one statement.
constexpr std::size_t kIdsPerStatement = 500;

// An event joined with the start of its session. timelineEventRows fills it by position, so the
// order of the fields must match the braces there; two swapped text fields would still compile.
struct EventRow {
  std::string id;
  std::string kind;
  std::string text;
  std::int64_t saidAt = 0;
  std::string sessionID;
  std::optional<std::string> supersedes;
  std::int64_t sessionStartedAt = 0;
};

// A count of 3 gives "?,?,?", and 0 gives an empty text.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) text += index == 0 ? "?" : ",?";
  return text;
}

// Runs `prefix` + placeholders + `suffix` once per piece of `ids`, binding
// the piece, and hands every row to `take`.
template <class Take>
std::expected<void, platform::SqlError> forEachPiece(platform::Connection& connection, std::string_view prefix,
                                                     std::string_view suffix, const std::vector<std::string>& ids,
                                                     Take&& take) {
  // With 1200 ids this runs three statements, of 500, 500 and 200 placeholders; with none it runs
  // nothing and succeeds. Rows of earlier pieces have already reached `take` when a later piece
  // fails, so callers drop what they gathered on an error. An ORDER BY in `suffix` sorts within
  // one piece, not across them.
  for (std::size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, ids.size() - first);
    auto statement = connection.prepare(std::string(prefix) + placeholders(count) + std::string(suffix));
    if (!statement) return std::unexpected(statement.error());
    for (std::size_t index = 0; index < count; ++index) {
      // SQL parameters count from 1 while the ids count from 0, hence the added one; `first`
      // shifts into the current piece.
      if (auto bound = statement->bind(static_cast<int>(index) + 1, ids[first + index]); !bound) {
        return std::unexpected(bound.error());
      }
    }
    // `take` is passed on without being forwarded, since the next piece needs it again.
    if (auto read = platform::eachRow(*statement, take); !read) return std::unexpected(read.error());
  }
  return {};
}

// `column` becomes part of the SQL text, so it must be a column name fixed in code, while the ids
// are bound as values. The inner join leaves out an event whose session row does not exist. The
// query sets no order, so callers must not rely on one.
std::expected<std::vector<EventRow>, platform::SqlError> timelineEventRows(platform::Connection& connection,
                                                                           std::string_view column,
                                                                           const std::vector<std::string>& ids) {
  std::vector<EventRow> rows;
  const std::string prefix =
      "SELECT e.id, e.kind, e.text, e.said_at, e.session_id, e.supersedes, s.started_at FROM events e JOIN sessions s "
      "ON s.id = e.session_id\nWHERE " +
      std::string(column) + " IN (";
  auto read = forEachPiece(connection, prefix, ")", ids,
                           [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
                             EventRow event;
                             auto id = row.text("id");
                             auto kind = row.text("kind");
                             auto text = row.text("text");
                             auto saidAt = row.int64("said_at");
                             auto sessionID = row.text("session_id");
                             // Two layers: the outer result reports a failed read, the inner
                             // optional is empty for an event that supersedes nothing.
                             auto supersedes = row.optionalText("supersedes");
                             auto startedAt = row.int64("started_at");
                             if (!id) return std::unexpected(id.error());
                             if (!kind) return std::unexpected(kind.error());
                             if (!text) return std::unexpected(text.error());
                             if (!saidAt) return std::unexpected(saidAt.error());
                             if (!sessionID) return std::unexpected(sessionID.error());
                             if (!supersedes) return std::unexpected(supersedes.error());
                             if (!startedAt) return std::unexpected(startedAt.error());
                             rows.push_back({std::move(*id), std::move(*kind), std::move(*text), *saidAt,
                                             std::move(*sessionID), std::move(*supersedes), *startedAt});
                             return {};
                           });
  if (!read) return std::unexpected(read.error());
  return rows;
}

}  // namespace

std::expected<std::map<std::string, std::vector<std::string>>, platform::SqlError> timelineEventSegments(
    platform::Connection& connection, const std::vector<std::string>& eventIDs) {
  // One id asked twice would have its segments read twice across pieces.
  std::vector<std::string> distinct;
  // The views point into `eventIDs`, which outlives this set.
  std::set<std::string_view> seen;
  for (const std::string& id : eventIDs) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  std::map<std::string, std::vector<std::string>> segments;
  auto read = forEachPiece(
      connection,
      "SELECT es.event_id, es.segment_id FROM event_segments es JOIN transcript_segments t ON t.id = es.segment_id\n"
      "WHERE es.event_id IN (",
      ") ORDER BY t.started_at, t.seq", distinct,
      [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
        auto eventID = row.text("event_id");
        if (!eventID) return std::unexpected(eventID.error());
        auto segmentID = row.text("segment_id");
        if (!segmentID) return std::unexpected(segmentID.error());
        // An event without segments never gets an entry here, so callers must treat a missing key
        // as an empty list.
        segments[std::move(*eventID)].push_back(std::move(*segmentID));
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return segments;
}

// `start` and `end` do not filter the selected events here; they only decide whether an item shows
// its superseded text. The period is applied to the items themselves by the caller, through
// core::orderedTimeline.
std::expected<std::vector<core::ConnectionTimelineItem>, platform::SqlError> timelineEventItems(
    platform::Connection& connection, const core::TimelineEventSelection& selection,
    std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  std::vector<core::ConnectionTimelineItem> items;
  if (selection.ids.empty()) return items;
  // The ids are either sessions, which bring in all their events, or the events themselves.
  const std::string_view column =
      selection.column == core::TimelineEventSelection::Column::sessionID ? "e.session_id" : "e.id";
  auto rows = timelineEventRows(connection, column, selection.ids);
  if (!rows) return std::unexpected(rows.error());

  std::vector<std::string> supersededIDs;
  for (const EventRow& row : *rows) {
    if (row.supersedes) supersededIDs.push_back(*row.supersedes);
  }
  std::unordered_map<std::string, EventRow> superseded;
  if (!supersededIDs.empty()) {
    auto earlier = timelineEventRows(connection, "e.id", supersededIDs);
    if (!earlier) return std::unexpected(earlier.error());
    // Several events may supersede the same one, and ids repeated across pieces return its row
    // again; the first row is kept. Only one step back is followed: what a superseded event itself
    // supersedes is not read.
    for (EventRow& row : *earlier) superseded.try_emplace(row.id, std::move(row));
  }

  std::vector<std::string> eventIDs;
  for (const EventRow& row : *rows) eventIDs.push_back(row.id);
  // An event can be both selected and superseded, so this list may repeat ids;
  // timelineEventSegments removes the repeats.
  for (const auto& [id, row] : superseded) eventIDs.push_back(id);
  auto segments = timelineEventSegments(connection, eventIDs);
  if (!segments) return std::unexpected(segments.error());
  // Returns a copy rather than moving the list out, because one superseded event may serve several
  // items.
  auto segmentsOf = [&](const std::string& id) {
    auto found = segments->find(id);
    return found == segments->end() ? std::vector<std::string>{} : found->second;
  };

  for (const EventRow& row : *rows) {
    auto kind = platform::caseForRawValue(core::kEventKindRawValues, row.kind);
    // An event whose stored kind matches no known case is skipped, and the others still appear.
    if (!kind) continue;
    core::ConnectionTimelineItem item;
    item.id = "event:" + row.id;
    item.kind = core::ConnectionTimelineItem::Kind::ofEvent(*kind);
    item.date = platform::dateFromMillisecondsSince1970(row.saidAt);
    item.title = row.text;
    item.sessionID = row.sessionID;
    item.segmentIDs = segmentsOf(row.id);
    if (row.supersedes) {
      auto earlier = superseded.find(*row.supersedes);
      // The earlier text is shown only if its session started in the period, judged by the
      // session's start and not by when the event was said. With bounds 1000 and 2000, a start of
      // 1000 passes and 2000 does not; an absent bound does not limit. Otherwise the item stays,
      // without its `before`.
      if (earlier != superseded.end() && (!start || earlier->second.sessionStartedAt >= *start) &&
          (!end || earlier->second.sessionStartedAt < *end)) {
        item.before = core::ConnectionTimelineItem::Before{
            earlier->second.text, platform::dateFromMillisecondsSince1970(earlier->second.saidAt),
            earlier->second.sessionID, segmentsOf(earlier->second.id)};
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::expected<core::ConnectionTimeline, platform::SqlError> connectionTimeline(
    const StoreReader& reader, std::string_view nodeID, const std::optional<core::DateInterval>& period) {
  // Worked out before the read, so a period with an invalid end fails without touching the
  // database.
  auto bounds = connectionPeriodBounds(period);
  if (!bounds) return std::unexpected(bounds.error());
  return reader.read(
      [&](platform::Connection& connection) -> std::expected<core::ConnectionTimeline, platform::SqlError> {
        // The period never narrows the graph: neighbours and evidence are
        // those of the whole store.
        auto map = buildConnectionMap(connection, ConnectionBounds{});
        if (!map) return std::unexpected(map.error());
        const core::ConnectionGraph graph = map->makeGraph(false);
        // Runs inside the same read callback as the map, on the same connection; the period enters
        // only at this point.
        return connectionTimeline(connection, graph, nodeID, *bounds);
      });
}

// For callers that already hold a graph: both the neighbours and the event selection come from it,
// and only the events are read from the database.
std::expected<core::ConnectionTimeline, platform::SqlError> connectionTimeline(platform::Connection& connection,
                                                                               const core::ConnectionGraph& graph,
                                                                               std::string_view nodeID,
                                                                               const ConnectionBounds& bounds) {
  return connectionTimeline(connection, core::timelineNeighbourItems(graph, nodeID),
                            core::timelineEventSelection(graph, nodeID), bounds);
}

std::expected<core::ConnectionTimeline, platform::SqlError> connectionTimeline(
    platform::Connection& connection, std::vector<core::ConnectionTimelineItem> neighbours,
    const core::TimelineEventSelection& selection, const ConnectionBounds& bounds) {
  std::vector<core::ConnectionTimelineItem> items = std::move(neighbours);
  auto events = timelineEventItems(connection, selection, bounds.lower, bounds.upper);
  if (!events) return std::unexpected(events.error());
  // The neighbours come first and the events follow in no set order; the final order is left to
  // core::orderedTimeline, which also receives the bounds.
  std::ranges::move(*events, std::back_inserter(items));
  return core::orderedTimeline(std::move(items), bounds.lower, bounds.upper);
}

}  // namespace nuvaro::store
