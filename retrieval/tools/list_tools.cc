// The action item, event and count tools.
#include <algorithm>
#include <utility>

#include "platform/text/utf8.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/connection_tools.h"
#include "retrieval/tools/read_store.h"
#include "retrieval/tools/record_builders.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/search/action_item_list.h"
#include "store/search/event_list.h"
#include "store/search/transcript_search.h"

namespace nuvaro::retrieval {

namespace {

// Words of fewer scalars than this cannot use the full-text index, so a
// count of such words alone needs a period to stay bounded.
constexpr std::size_t kFullTextWordScalars = 3;

}  // namespace

// Checks the period and cursor before touching the store, so a bad argument costs no read, and a
// bad period is reported ahead of a bad cursor. The rows found are then cut to the page limits and
// copied into records.
std::expected<ToolPage<ActionItemRecord>, ToolError> RetrievalTools::listActionItems(
    const ActionItemArguments& arguments) const {
  auto interval = parsePeriod(arguments.period);
  if (!interval) return std::unexpected(interval.error());
  auto after = decodeCursor(arguments.cursor, kListActionItemsCursorTag);
  if (!after) return std::unexpected(after.error());
  store::ActionItemMatch match{
      .status = arguments.status,
      .owner = arguments.owner,
      .interval = *interval,
      .counterpart = arguments.counterpart,
      .after = *after,
  };
  // The limit is set inside the callback because readSharedRows supplies the row count. The
  // callback captures match by reference, so every other filter must be final before this call.
  auto found = readSharedRows(reads.get(), "actionItems", oneMoreRow(itemLimit), [&](std::int64_t rows) {
    match.limit = rows;
    return readStore([&] { return store::actionItems(reader, match, scope); });
  });
  if (!found) return std::unexpected(found.error());
  const auto& rows = (*found)->items;
  // Both the item limit and the character budget can shorten the page. The explicit reference
  // return type lets each text be measured without copying it.
  const auto kept = keptTextRowCount(rows, itemLimit, characterBudget,
                                     [](const store::FoundActionItem& row) -> const std::string& { return row.item.text; });

  ToolPage<ActionItemRecord> page;
  for (std::size_t index = 0; index < kept; ++index) {
    page.items.push_back(actionItemRecord(rows[index].item, rows[index].session));
  }
  // The cursor points at the last row kept, not the last row read, so rows cut by the budget come
  // on the next page. With 8 of 11 rows kept, it takes the position of rows[7]. The guard matters
  // because kept - 1 would wrap around at zero. The tag must match the one given to decodeCursor
  // above.
  if (kept > 0) page.nextCursor = nextCursor(kListActionItemsCursorTag, kept, rows.size(), rows[kept - 1].position);
  return page;
}

// Follows the same steps as listActionItems, with its own cursor tag and row source.
std::expected<ToolPage<EventRecord>, ToolError> RetrievalTools::listEvents(const EventArguments& arguments) const {
  auto interval = parsePeriod(arguments.period);
  if (!interval) return std::unexpected(interval.error());
  auto after = decodeCursor(arguments.cursor, kListEventsCursorTag);
  if (!after) return std::unexpected(after.error());
  // The period applies to the target date only when periodOf is target; otherwise byTarget is
  // false. No session is named, so the list is not narrowed to one conversation.
  store::EventMatch match{
      .name = arguments.name,
      .entityKind = arguments.entityKind,
      .kind = arguments.kind,
      .interval = *interval,
      .byTarget = arguments.periodOf == EventDateBasis::target,
      .term = arguments.term,
      .includeSuperseded = arguments.includeSuperseded,
      .sessionID = std::nullopt,
      .after = *after,
  };
  auto found = readSharedRows(reads.get(), "events", oneMoreRow(itemLimit), [&](std::int64_t rows) {
    match.limit = rows;
    return readStore([&] { return store::events(reader, match, scope); });
  });
  if (!found) return std::unexpected(found.error());
  const auto& rows = (*found)->items;
  const auto kept = keptTextRowCount(rows, itemLimit, characterBudget,
                                     [](const store::FoundEvent& row) -> const std::string& { return row.event.text; });

  ToolPage<EventRecord> page;
  for (std::size_t index = 0; index < kept; ++index) page.items.push_back(eventRecord(rows[index]));
  if (kept > 0) page.nextCursor = nextCursor(kListEventsCursorTag, kept, rows.size(), rows[kept - 1].position);
  return page;
}

// Returns a page with exactly one record on success, even when nothing matched, and sets no
// cursor.
std::expected<ToolPage<CountRecord>, ToolError> RetrievalTools::count(const CountArguments& arguments) const {
  auto terms = checkTerms(arguments.terms);
  if (!terms) return std::unexpected(terms.error());
  // The emptiness test is needed because all_of is true for an empty list. Two terms of 2 scalars
  // each, such as "AI" and "契約", count as only short; adding "契約書", with 3, makes this false.
  const bool onlyShortTerms =
      !terms->empty() && std::all_of(terms->begin(), terms->end(), [](const std::string& term) {
        return platform::scalarCount(term) < kFullTextWordScalars;
      });
  // Tests only whether a period was given. Its wording is judged by parsePeriod below, so a
  // missing period is reported here and a malformed one there.
  if (onlyShortTerms && !arguments.period) return std::unexpected(toolError(ToolError::Kind::countNeedsPeriod));
  auto interval = parsePeriod(arguments.period);
  if (!interval) return std::unexpected(interval.error());

  const store::SegmentMatch match = segmentMatch(arguments, *terms, *interval);
  // With reads kept between calls, a count of one word is made from a kept
  // map of every segment's session.
  auto found = readStoreOnce(reads.get(), "count", [&] {
    // The kept map is used only when the connection's reads, the map and the store file are all
    // present; otherwise the store counts directly. Both branches must return the same type, since
    // the lambda's return type is deduced.
    if (connectionReads && connectionReads->keptSegmentSessions && connectionReads->storeFile) {
      return connectionReads->keptSegmentSessions->segmentCounts(
          {reader, *connectionReads->storeFile, connectionReads->storeMark}, match, scope);
    }
    return store::countSegments(reader, match, scope);
  });
  if (!found) return std::unexpected(found.error());

  CountRecord record;
  // The fields are filled by position, segments before sessions. Without a result row the record
  // keeps its default values.
  if (!found->items.empty()) record = {found->items.front().segmentCount, found->items.front().sessionCount};
  ToolPage<CountRecord> page;
  page.items.push_back(record);
  return page;
}

}  // namespace nuvaro::retrieval
