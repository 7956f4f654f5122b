/*
 * Answers the two connection tools: the things connected to one node of the graph, and the
 * timeline of one node. Both check the arguments and the cursor first, give an empty result for
 * any scope but the whole store, and then take their data from the reads of this call, from the
 * graph kept between calls, or from the store, in that order. What lies after the cursor is cut to
 * a page by keptRowCount under the item limit and the character budget. Costs are measured on the
 * same records the page hands out, and the next cursor names the time and id of the last entry
 * given.
 */
#include "retrieval/tools/connection_tools.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/white_space.h"
#include "platform/crypto/base64.h"
#include "platform/json/writer.h"
#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"
#include "platform/text/utf8.h"
#include "platform/time/calendar.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/read_store.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"
#include "store/graph/kept_graph.h"

namespace nuvaro::retrieval {
namespace {

using core::ConnectionEdge;
using core::ConnectionNode;

// Also the size of the pick array in itemRecord, so it bounds the evidence part of an item's cost
// however many edges the thing has.
constexpr std::size_t kEvidencePerItem = 5;

// The texts of the link kinds in `links`, in the kinds' fixed order.
constexpr std::string_view linkText(ConnectionEdge::Kind kind) {
  return kind == ConnectionEdge::Kind::memberOf ? "member_of"
                                                : platform::rawValue(core::kConnectionEdgeKindRawValues, kind);
}

std::string_view nodeKindText(const ConnectionNode::Kind& kind) {
  switch (kind.is) {
    case ConnectionNode::Kind::Case::entity:
      return platform::rawValue(core::kEntityKindRawValues, kind.entity);
    case ConnectionNode::Kind::Case::session:
      return "session";
    case ConnectionNode::Kind::Case::note:
      return "note";
  }
  // Reached only by a value outside the three cases above; the switch has no default, so a
  // compiler can point out a case that was added but not handled.
  return "note";
}

// Cursor times are in milliseconds. Where a date gives none, callers put 0 in its place both when
// comparing and when writing a cursor, so the two sides agree.
std::optional<std::int64_t> cursorTime(platform::Date date) { return platform::millisecondsSince1970(date); }

// After the cursor: an earlier time, or the same time and a greater tie.
bool isAfter(std::int64_t time, std::string_view tie, const std::optional<store::Position>& cursor) {
  if (!cursor) return true;
  // With a cursor at time 1000 and tie "b", an entry at 999 passes with any tie and one at 1000
  // passes with "c". At 1000, "a" and "b" do not pass, so the entry the cursor names is not given
  // twice.
  return time < cursor->time || (time == cursor->time && cursor->tiebreak < tie);
}

// The cost is the number of characters in the record's JSON text, with each quote counted twice.
// For example {"a":"b"} has 9 characters, 4 of them quotes, and costs 13.
template <class Record>
std::int64_t costOf(const Record& record) {
  // Field order, "/" escaped, dates in UTC.
  static const RecordTextForm kForm{RecordDateForm::iso8601(platform::Calendar::utc()),
                                    {.sortedKeys = false, .escapeSlashes = true, .prettyPrinted = false}};
  auto text = toText(record, kForm);
  // A record the form cannot write costs nothing and does not fail the call.
  if (!text) return 0;
  const auto quotes = std::ranges::count(*text, '"');
  return static_cast<std::int64_t>(platform::graphemeCount(*text)) + static_cast<std::int64_t>(quotes);
}

// Copies the text, so the record does not depend on the graph staying alive.
std::optional<std::string> textOf(const std::optional<core::SharedText>& text) {
  return text ? std::optional<std::string>(text->view()) : std::nullopt;
}

// The result is a view into `text`; callers copy it into a string of their own.
std::string_view trimmedArgument(std::string_view text) {
  return platform::trimmed(text, core::isWhiteSpaceOrLineBreak);
}

}  // namespace

std::optional<std::string> decodeNodeID(std::string_view nodeID) {
  // Only ASCII can be base64, so the character count is the byte count.
  if (!platform::isAscii(nodeID)) return std::nullopt;
  std::string standard(nodeID);
  // Turns the URL-safe alphabet back into the standard one. An id already written with '+' and '/'
  // passes through unchanged.
  std::ranges::replace(standard, '-', '+');
  std::ranges::replace(standard, '_', '/');
  // Puts back the padding. A length of 6 gets two '=' and 7 gets one; the outer remainder keeps a
  // length of 8 from getting four.
  standard.append((4 - standard.size() % 4) % 4, '=');
  auto bytes = platform::base64Decode(standard);
  // A graph id is text, so bytes that are not valid UTF-8 count as no id.
  if (!bytes || !platform::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

ConnectionNodeRecord nodeRecord(const ConnectionNode& node) { return nodeRecord(node, encodeNodeID(node.id)); }

// For callers that already hold the encoded id, as a connected thing does, so it is not encoded
// again.
ConnectionNodeRecord nodeRecord(const ConnectionNode& node, std::string encodedID) {
  const bool isSession = node.kind.is == ConnectionNode::Kind::Case::session;
  ConnectionNodeRecord record;
  record.id = std::move(encodedID);
  record.kind = std::string(nodeKindText(node.kind));
  if (node.noteKind) record.noteKind = std::string(platform::rawValue(core::kNoteKindRawValues, *node.noteKind));
  record.name = node.name;
  // The node keeps a conversation's counterpart in its `company` field; here it goes to one record
  // field or the other, never to both.
  if (isSession) {
    record.counterpart = node.company;
  } else {
    record.company = node.company;
  }
  record.date = node.date;
  record.sessionID = node.sessionID;
  record.noteID = node.noteID;
  return record;
}

namespace {

using core::ConnectedThing;

// The record of a connected thing: its kinds of link, summed count and the
// five newest pieces of evidence.
ConnectionItemRecord itemRecord(const ConnectedThing& thing) {
  // The newest pieces, those of equal times in edge order: the first
  // pieces a stable sort by time would give, picked without sorting all.
  std::array<const core::ConnectionEvidence*, kEvidencePerItem> newest{};
  // The first `picked` slots are always ordered newest first and hold the best pieces seen so far.
  // They point into the edges' evidence, so nothing is copied until the choice is final.
  std::size_t picked = 0;
  bool kinds[core::kAllConnectionEdgeKinds.size()] = {};
  ConnectionItemRecord item;
  for (const ConnectionEdge* edge : thing.edges) {
    // Indexed by the enum value, so every kind's value must be below the number of listed kinds.
    kinds[static_cast<std::size_t>(edge->kind)] = true;
    // Counts every edge in full, so `count` can be far above the number of evidence pieces given.
    item.count += edge->count;
    for (const auto& piece : edge->evidence) {
      // The strict comparison stops at an equal time, which puts a later piece behind an earlier
      // one of the same time. With 30, 20, 10 held, a new 20 goes to place 2, after the first 20.
      std::size_t place = picked;
      while (place > 0 && newest[place - 1]->at < piece.at) --place;
      // Possible only when all five slots are taken and the piece is newer than none of them.
      if (place == kEvidencePerItem) continue;
      picked = std::min(picked + 1, kEvidencePerItem);
      // Moves from the end backwards so that no slot is overwritten before it has been copied.
      // With five held and place 2, slot 4 takes slot 3, slot 3 takes slot 2, and the oldest piece
      // drops out.
      for (std::size_t later = picked - 1; later > place; --later) newest[later] = newest[later - 1];
      newest[place] = &piece;
    }
  }
  for (ConnectionEdge::Kind kind : core::kAllConnectionEdgeKinds) {
    if (kinds[static_cast<std::size_t>(kind)]) item.links.emplace_back(linkText(kind));
  }
  item.evidence.reserve(picked);
  for (std::size_t index = 0; index < picked; ++index) {
    const auto& piece = *newest[index];
    item.evidence.push_back(
        {textOf(piece.sessionID), textOf(piece.segmentID), textOf(piece.eventID), piece.noteID, piece.chunkID, piece.at});
  }
  // Taken from the thing and not from the evidence picked above, so the cursor rests on the same
  // value that isAfter tests.
  item.latest = thing.latest;
  item.node = nodeRecord(*thing.node, thing.id);
  return item;
}

// The cost of `thing`, one of `connected`'s, against the character budget:
// measured once when it was kept, else now.
std::int64_t costOf(const core::ConnectedThings& connected, const ConnectedThing& thing) {
  // The index comes from the address, so `thing` must be the element inside `connected.things` and
  // not a copy. When no costs were kept the list is empty and the cost is measured now.
  const auto at = static_cast<std::size_t>(&thing - connected.things.data());
  return at < connected.costs.size() ? connected.costs[at] : encodedCost(itemRecord(thing));
}

// A node's connected things and, when they are kept for later calls, the
// encoded cost of each thing's item record, so that a call on a kept graph
// writes no record but those of its page.
core::ConnectedThings madeConnectedThings(std::string_view graphID, const core::ConnectionGraph& graph,
                                          bool withCosts) {
  core::ConnectedThings made{core::connectedThings(graphID, graph), {}};
  if (withCosts) {
    made.costs.reserve(made.things.size());
    // One cost per thing in the same order; costOf finds a thing's cost by its index.
    for (const ConnectedThing& thing : made.things) made.costs.push_back(encodedCost(itemRecord(thing)));
  }
  return made;
}

}  // namespace

// The full list, with no cursor, item limit or character budget applied.
std::vector<ConnectionItemRecord> connectionItems(std::string_view graphID, const core::ConnectionGraph& graph) {
  std::vector<ConnectionItemRecord> items;
  for (const ConnectedThing& thing : core::connectedThings(graphID, graph)) items.push_back(itemRecord(thing));
  return items;
}

ConnectionTimelineRecord timelineRecord(const core::ConnectionTimelineItem& item) {
  using Case = core::ConnectionTimelineItem::Kind::Case;
  ConnectionTimelineRecord record;
  switch (item.kind.is) {
    case Case::event:
      record.kind = std::string(platform::rawValue(core::kEventKindRawValues, item.kind.event));
      // An event shows its own kind, such as "decision", and not the word "event".
      break;
    case Case::note:
      record.kind = "note";
      record.noteKind = std::string(platform::rawValue(core::kNoteKindRawValues, item.kind.note));
      break;
    case Case::session:
      record.kind = "session";
      break;
  }
  record.date = item.date;
  record.title = item.title;
  record.sessionID = item.sessionID;
  record.noteID = item.noteID;
  // An empty list becomes no value, so its key is not written. The list inside `before` is copied
  // as it is.
  if (!item.segmentIDs.empty()) record.segmentIDs = item.segmentIDs;
  if (item.before) {
    record.before = ConnectionTimelineRecord::Before{item.before->text, item.before->date, item.before->sessionID,
                                                     item.before->segmentIDs};
  }
  return record;
}

std::int64_t encodedCost(const ConnectionItemRecord& record) { return costOf(record); }

std::int64_t encodedCost(const ConnectionTimelineRecord& record) { return costOf(record); }

// Bad arguments are errors, but an id that leads to no node gives the empty page.
std::expected<ConnectionPage, ToolError> RetrievalTools::getConnections(const ConnectionArguments& arguments) const {
  std::optional<std::string> name;
  std::optional<std::string> id;
  if (arguments.name) {
    // A blank argument counts as not given, so a name of spaces next to a real id is a request by
    // id.
    if (auto cut = trimmedArgument(*arguments.name); !cut.empty()) name = std::string(cut);
  }
  if (arguments.id) {
    if (auto cut = trimmedArgument(*arguments.id); !cut.empty()) id = std::string(cut);
  }
  if (id && name) return std::unexpected(toolError(ToolError::Kind::arguments));
  // Lengths are tested after trimming, so white space around an argument does not count towards
  // its limit.
  if (id && platform::graphemeCountExceeds(*id, kConnectionIDLimit)) {
    return std::unexpected(toolError(ToolError::Kind::arguments));
  }
  if (!id && name && platform::graphemeCountExceeds(*name, kConnectionNameLimit)) {
    return std::unexpected(toolError(ToolError::Kind::arguments));
  }
  if (!id && !name) return std::unexpected(toolError(ToolError::Kind::arguments));
  // Decoded before the scope is looked at, so a bad cursor is an error in every scope.
  auto cursor = decodeCursor(arguments.cursor, kGetConnectionsCursorTag);
  if (!cursor) return std::unexpected(cursor.error());
  // The graph reads below take no scope, so a narrower one gets nothing rather than things from
  // outside it.
  if (!std::holds_alternative<core::RetrievalScope::All>(scope.value)) return ConnectionPage::empty();

  std::shared_ptr<const core::ConnectionGraph> graph = connectionReads ? connectionReads->graph : nullptr;
  if (!graph) {
    auto read = readStore([&]() -> std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> {
      if (connectionReads && connectionReads->keptGraph && connectionReads->storeFile) {
        return connectionReads->keptGraph->graph({reader, *connectionReads->storeFile, connectionReads->storeMark});
      }
      auto built = store::connectionGraph(reader);
      if (!built) return std::unexpected(built.error());
      return std::make_shared<const core::ConnectionGraph>(std::move(*built));
    });
    if (!read) return std::unexpected(read.error());
    graph = std::move(*read);
    // Later runs of the same call find the graph here and do not go back to the store or the kept
    // graph.
    if (connectionReads) connectionReads->graph = graph;
  }

  // Needs the store file too, just as the kept graph read above does. When this is null, the name
  // match and the connected things are worked out for this run alone.
  store::KeptGraph* keptReads =
      connectionReads && connectionReads->storeFile ? connectionReads->keptGraph.get() : nullptr;

  // Points into `graph` or at `matched`; both live until the function returns.
  const ConnectionNode* node = nullptr;
  std::optional<ConnectionNode> matched;
  if (name) {
    // Kept with the graph when the call has kept reads, so that paging
    // through a node or asking again does not match again.
    core::ConnectionNameMatch match = keptReads ? *keptReads->nameMatch(*graph, *name) : graph->match(*name);
    if (match.is == core::ConnectionNameMatch::Case::candidates) {
      // No node, items or cursor here: each candidate carries its encoded id, which can be given
      // back as `id` to choose it.
      ConnectionPage page;
      for (const ConnectionNode& candidate : match.nodes) page.candidates.push_back(nodeRecord(candidate));
      return page;
    }
    // `match` ends with this block, so the node is moved out before it is pointed at. Any match
    // other than candidates must hold at least one node.
    matched = std::move(match.nodes.front());
    node = &*matched;
  } else {
    auto graphID = decodeNodeID(*id);
    if (!graphID) return ConnectionPage::empty();
    node = graph->node(*graphID);
    if (!node) return ConnectionPage::empty();
  }

  // Costs for all things are worked out only when the result is kept; otherwise just the things
  // the page rule asks about are measured.
  const auto makeThings = [&] { return madeConnectedThings(node->id, *graph, keptReads != nullptr); };
  const std::shared_ptr<const core::ConnectedThings> connected =
      keptReads ? keptReads->connectedThings(*graph, node->id, makeThings)
                : std::make_shared<const core::ConnectedThings>(makeThings());
  // The things after the cursor, as many as the page can hold and one more
  // to tell that there are more: the page rule looks at no others.
  const std::size_t looked = static_cast<std::size_t>(std::max<std::int64_t>(itemLimit, 0)) + 1;
  // Pointers and not copies, because costOf finds a kept cost by the thing's address.
  std::vector<const ConnectedThing*> things;
  things.reserve(std::min(looked, connected->things.size()));
  // Nothing is sorted here and the loop stops early, so the things must already come newest first,
  // with equal times by ascending id, or paging would skip some.
  for (const ConnectedThing& thing : connected->things) {
    if (things.size() == looked) break;
    if (isAfter(cursorTime(thing.latest).value_or(0), thing.id, *cursor)) things.push_back(&thing);
  }
  const std::size_t kept = keptRowCount(things, itemLimit, characterBudget, [&](const ConnectedThing* thing) {
    // Capped at the budget, so one very large thing never counts for more than a whole page.
    return std::min<std::int64_t>(costOf(*connected, *thing), characterBudget);
  });
  ConnectionPage page;
  page.node = nodeRecord(*node);
  page.page.items.reserve(kept);
  for (std::size_t index = 0; index < kept; ++index) page.page.items.push_back(itemRecord(*things[index]));
  // With an item limit of 20, 21 things looked at and 20 kept give a cursor; 15 looked at and all
  // kept give none. An empty page has no last item to name.
  if (kept > 0 && kept < things.size()) {
    const ConnectionItemRecord& last = page.page.items.back();
    // The tie is the encoded id, the same text isAfter compares; the decoded graph id would sort
    // differently.
    page.page.nextCursor = encodeCursor(kGetConnectionsCursorTag, cursorTime(last.latest).value_or(0), last.node.id);
  }
  return page;
}

std::expected<ToolPage<ConnectionTimelineRecord>, ToolError> RetrievalTools::getConnectionTimeline(
    const ConnectionTimelineArguments& arguments) const {
  // Unlike in getConnections, the id is used as given, without trimming.
  if (platform::graphemeCountExceeds(arguments.id, kConnectionIDLimit)) {
    return std::unexpected(toolError(ToolError::Kind::arguments));
  }
  auto cursor = decodeCursor(arguments.cursor, kGetConnectionTimelineCursorTag);
  if (!cursor) return std::unexpected(cursor.error());
  if (!std::holds_alternative<core::RetrievalScope::All>(scope.value)) return ToolPage<ConnectionTimelineRecord>{};
  auto graphID = decodeNodeID(arguments.id);
  if (!graphID) return ToolPage<ConnectionTimelineRecord>{};

  std::shared_ptr<const core::ConnectionTimeline> timeline;
  // Timelines are held per decoded id, so one call can keep those of several nodes.
  if (connectionReads && connectionReads->timelines.contains(*graphID)) {
    timeline = connectionReads->timelines.at(*graphID);
  } else {
    auto read = readStore([&]() -> std::expected<std::shared_ptr<const core::ConnectionTimeline>, platform::SqlError> {
      if (connectionReads && connectionReads->keptGraph && connectionReads->storeFile) {
        return connectionReads->keptGraph->timeline({reader, *connectionReads->storeFile, connectionReads->storeMark},
                                               *graphID);
      }
      auto fresh = store::connectionTimeline(reader, *graphID);
      if (!fresh) return std::unexpected(fresh.error());
      return std::make_shared<const core::ConnectionTimeline>(std::move(*fresh));
    });
    if (!read) return std::unexpected(read.error());
    timeline = std::move(*read);
    // Reached only after a successful read; a failed one has already returned and leaves nothing
    // behind.
    if (connectionReads) connectionReads->timelines.insert_or_assign(*graphID, timeline);
  }

  std::vector<const core::ConnectionTimelineItem*> entries;
  for (const auto& item : timeline->items) entries.push_back(&item);
  // Sorts pointers, since the timeline is shared and must not change. The id settles equal dates,
  // so every run sees the same order.
  std::ranges::sort(entries, [](const auto* a, const auto* b) {
    if (a->date != b->date) return a->date > b->date;
    return a->id < b->id;
  });
  // Removes what earlier pages gave. All later entries stay, so comparing `kept` with the size
  // below tells whether more follow.
  std::erase_if(entries, [&](const core::ConnectionTimelineItem* item) {
    return !isAfter(cursorTime(item->date).value_or(0), item->id, *cursor);
  });
  const std::size_t kept = keptRowCount(entries, itemLimit, characterBudget, [&](const auto* item) {
    return std::min<std::int64_t>(encodedCost(timelineRecord(*item)), characterBudget);
  });
  ToolPage<ConnectionTimelineRecord> page;
  if (kept > 0 && kept < entries.size()) {
    // The last entry of this page, not the first of the next, because isAfter leaves out the entry
    // the cursor names.
    const core::ConnectionTimelineItem& last = *entries[kept - 1];
    page.nextCursor = encodeCursor(kGetConnectionTimelineCursorTag, cursorTime(last.date).value_or(0), last.id);
  }
  for (std::size_t index = 0; index < kept; ++index) page.items.push_back(timelineRecord(*entries[index]));
  return page;
}

}  // namespace nuvaro::retrieval
