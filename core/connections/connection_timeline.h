// ConnectionTimeline: the sessions, notes and events of one graph node,
// newest first, with the parts of building it that need no database: the
// neighbour items, which events belong to the node, and the order and
// period cut of all items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/intelligence/events.h"
#include "core/notes/note.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// The platform's distant past (0001-01-01 00:00:00 UTC): the date of an item
// that has none, after every other in newest-first order.
inline constexpr platform::Date kDistantPast = -63114076800.0;

struct ConnectionTimelineItem {
  // An event of an EventKind, a note of a NoteKind, or a session; the case
  // order is the order of equal dates (events first).
  struct Kind {
    enum class Case { event, note, session };
    Case is = Case::session;
    EventKind event = EventKind::decision;  // read only for events
    NoteKind note = NoteKind::note;         // read only for notes

    static constexpr Kind ofEvent(EventKind kind) { return {Case::event, kind, NoteKind::note}; }
    static constexpr Kind ofNote(NoteKind kind) { return {Case::note, EventKind::decision, kind}; }
    static constexpr Kind session() { return {Case::session, EventKind::decision, NoteKind::note}; }
    constexpr bool operator==(const Kind& other) const {
      return is == other.is && (is != Case::event || event == other.event) && (is != Case::note || note == other.note);
    }
  };

  // The earlier event an event item replaced.
  struct Before {
    std::string text;
    platform::Date date = 0;
    std::string sessionID;
    std::vector<std::string> segmentIDs;  // transcript order
    bool operator==(const Before&) const = default;
  };

  std::string id;  // "event:" + event id, or the session's or note's node id
  Kind kind;
  platform::Date date = 0;
  std::string title;
  std::optional<std::string> sessionID;
  std::optional<platform::UUID> noteID;
  std::vector<std::string> segmentIDs;  // events only, transcript order
  std::optional<Before> before;

  bool operator==(const ConnectionTimelineItem&) const = default;
};

struct ConnectionTimeline {
  std::vector<ConnectionTimelineItem> items;  // inside the period, newest first
  std::int64_t earlierCount = 0;              // items before the period's start
  bool operator==(const ConnectionTimeline&) const = default;
};

// Which events belong to a node: those of the listed sessions, or the
// listed events (no repeats, no meaning in the order).
struct TimelineEventSelection {
  enum class Column { sessionID, eventID };
  Column column = Column::eventID;
  std::vector<std::string> ids;
  bool operator==(const TimelineEventSelection&) const = default;
};

// The session and note items of the node `nodeID` in `graph`, the graph of
// the whole store: what its edges reach and, for a person or company, the
// notes linked to those sessions. A note is dated by its newest evidence.
// Empty for an id the graph does not know.
std::vector<ConnectionTimelineItem> timelineNeighbourItems(const ConnectionGraph& graph, std::string_view nodeID);

// The events of a session node are its own; a company's are those of the
// sessions whose counterpart it is; every other node's are the events named
// in the evidence of its mentioned and project edges.
TimelineEventSelection timelineEventSelection(const ConnectionGraph& graph, std::string_view nodeID);

// The items newest first (equal dates: events, notes, sessions; then the
// greater id first), those whose millisecond time lies in [start, end) kept
// and those before start counted.
ConnectionTimeline orderedTimeline(std::vector<ConnectionTimelineItem> items, std::optional<std::int64_t> start,
                                   std::optional<std::int64_t> end);

}  // namespace nuvaro::core
