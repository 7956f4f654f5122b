// The session tools: one session with the parts asked for, and the list of
// sessions.
#include <algorithm>
#include <utility>

#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/read_store.h"
#include "retrieval/tools/record_builders.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/search/event_list.h"
#include "store/search/session_list.h"
#include "store/search/transcript_context.h"

namespace nuvaro::retrieval {

// Reads the session row once under the name "session" and keeps two failures apart: a failed read
// passes its own error on, while a lookup that gives no visible session becomes notFound. Only a
// visible session goes on to sessionDetail, which relies on that check and does not repeat it.
std::expected<ToolPage<SessionDetail>, ToolError> RetrievalTools::getSession(const SessionArguments& arguments) const {
  auto lookup =
      readStoreOnce(reads.get(), "session", [&] { return store::session(reader, arguments.sessionID, scope); });
  if (!lookup) return std::unexpected(lookup.error());
  if (!lookup->isVisible()) return std::unexpected(toolError(ToolError::Kind::notFound));
  return sessionDetail(*lookup->visible, arguments.include, arguments.cursor);
}

// Builds a page of exactly one item. Each part asked for has its own read, and a part that was not
// asked for stays unset. The first read to fail ends the call with its error, so a half-filled
// detail is not returned. Only the segment part can set the page's cursor.
std::expected<ToolPage<SessionDetail>, ToolError> RetrievalTools::sessionDetail(
    const core::Session& session, const std::set<SessionPart>& include,
    const std::optional<std::string>& cursor) const {
  SessionDetail detail;
  detail.session = sessionRecord(session);
  ToolPage<SessionDetail> page;

  if (include.contains(SessionPart::summary)) {
    auto summary = readStoreOnce(reads.get(), "sessionSummary", [&] { return reader.summarySentences(session.id); });
    if (!summary) return std::unexpected(summary.error());
    detail.summary = std::move(*summary);
  }

  if (include.contains(SessionPart::actionItems)) {
    auto items =
        readStoreOnce(reads.get(), "sessionActionItems", [&] { return reader.actionItems(session.id, false); });
    if (!items) return std::unexpected(items.error());
    // The limit is raised to 0 before the cast: -1 turned straight into std::size_t would be a
    // huge number, and min would then let all items through. With 5 items, a limit of 3 shows 3
    // and a limit of -1 shows none.
    const auto shown = std::min<std::size_t>(items->size(), static_cast<std::size_t>(std::max<std::int64_t>(itemLimit, 0)));
    const std::optional<store::ActionItemSession> itemSession = store::ActionItemSession{session.id, session.startedAt};
    std::vector<ActionItemRecord> records;
    records.reserve(shown);
    for (std::size_t index = 0; index < shown; ++index) records.push_back(actionItemRecord((*items)[index], itemSession));
    detail.actionItems = std::move(records);
  }

  if (include.contains(SessionPart::events)) {
    store::EventMatch match;
    match.includeSuperseded = true;
    match.sessionID = session.id;
    auto events = readSharedRows(reads.get(), "sessionEvents", itemLimit, [&](std::int64_t rows) {
      // The limit is set inside the callback because it is the callback that learns how many rows
      // to read. When kept rows can answer the request, the callback need not run at all.
      match.limit = rows;
      return readStore([&] { return store::events(reader, match, scope); });
    });
    if (!events) return std::unexpected(events.error());
    // This refers into the shared result rather than copying it, so events has to outlive the loop
    // below.
    const auto& rows = (*events)->items;
    std::vector<EventRecord> records;
    records.reserve(rows.size());
    for (const auto& found : rows) records.push_back(eventRecord(found));
    detail.events = std::move(records);
  }

  if (include.contains(SessionPart::segments)) {
    // The cursor is only read with the segment part; otherwise it is ignored.
    auto after = decodeCursor(cursor, kGetSessionCursorTag);
    if (!after) return std::unexpected(after.error());
    // The session was read and found in scope above: its row is not read again.
    auto segments = readSharedRows(reads.get(), "sessionSegments", oneMoreRow(itemLimit), [&](std::int64_t rows) {
      return readStore([&] { return store::segments(reader, session, *after, rows); });
    });
    if (!segments) return std::unexpected(segments.error());
    std::vector<SegmentRecord> records;
    const auto& rows = **segments;
    records.reserve(rows.size());
    for (const auto& found : rows) records.push_back(segmentRecord(found));
    // The budget is measured on the finished records. They were added one per row in the same
    // order, so records and rows share their indexes and kept is valid for both.
    const auto kept = keptTextRowCount(records, itemLimit, characterBudget, segmentText);
    records.resize(kept);
    // The cursor names the last row kept, not the last row read; otherwise the rows cut off here
    // would be skipped on the next page. If 11 rows were read and the budget lets 4 through, it
    // points at rows[3]. The test for kept > 0 also stops kept - 1 from wrapping around.
    if (kept > 0) page.nextCursor = nextCursor(kGetSessionCursorTag, kept, rows.size(), rows[kept - 1].position);
    detail.segments = std::move(records);
  }

  // The neighbours are read whatever parts were asked for, so a failure here fails even a call
  // with an empty include set.
  auto adjacent =
      readStoreOnce(reads.get(), "adjacentSessions", [&] { return store::adjacentSessions(reader, session, scope); });
  if (!adjacent) return std::unexpected(adjacent.error());
  detail.previousSessionID = adjacent->previous.visibleID;
  detail.nextSessionID = adjacent->next.visibleID;

  page.items.push_back(std::move(detail));
  return page;
}

std::expected<ToolPage<SessionRecord>, ToolError> RetrievalTools::listSessions(
    const SessionListArguments& arguments) const {
  // The period and the cursor are both checked before the store is touched. When both are bad, the
  // period's error is the one returned.
  auto interval = parsePeriod(arguments.period);
  if (!interval) return std::unexpected(interval.error());
  auto after = decodeCursor(arguments.cursor, kListSessionsCursorTag);
  if (!after) return std::unexpected(after.error());
  store::SessionMatch match{
      .interval = *interval,
      .counterpart = arguments.counterpart,
      .topic = arguments.topic,
      .appName = arguments.app,
      .after = *after,
  };
  auto found = readSharedRows(reads.get(), "sessions", oneMoreRow(itemLimit), [&](std::int64_t rows) {
    match.limit = rows;
    return readStore([&] { return store::sessions(reader, match, scope); });
  });
  if (!found) return std::unexpected(found.error());
  const auto& rows = (*found)->items;
  const auto kept = keptTextRowCount(rows, itemLimit, characterBudget,
                                     [](const std::pair<core::Session, store::Position>& row) -> std::string_view {
                                       return row.first.title ? std::string_view(*row.first.title) : std::string_view();
                                     });

  ToolPage<SessionRecord> page;
  // Records are built only for the rows that were kept, since the titles could be measured on the
  // rows themselves.
  for (std::size_t index = 0; index < kept; ++index) page.items.push_back(sessionRecord(rows[index].first));
  if (kept > 0) page.nextCursor = nextCursor(kListSessionsCursorTag, kept, rows.size(), rows[kept - 1].second);
  return page;
}

}  // namespace nuvaro::retrieval
