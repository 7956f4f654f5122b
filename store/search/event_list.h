// The paged list of events (decisions, plans, facts) that match a query, by
// the time they were said, each with its entities, segments, target period
// and replace links.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/intelligence/date_interval.h"
#include "core/intelligence/events.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"
#include "store/search/linked_id.h"
#include "store/search/query_building.h"

namespace nuvaro::store {

// The query of the event list; texts match by literal containment.
struct EventMatch {
  std::optional<std::string> name = {};             // an entity name of the event contains it
  std::optional<core::EntityKind> entityKind = {};  // with `name`: that entity is of this kind
  std::optional<core::EventKind> kind = {};
  std::optional<core::DateInterval> interval = {};  // matched on the time said, or the target period
  bool byTarget = false;                            // match `interval` against the target period
  std::optional<std::string> term = {};             // contained in the event's text
  bool includeSuperseded = false;                   // also events replaced by an event in the scope
  std::optional<std::string> sessionID = {};
  std::optional<Position> after = {};  // continue strictly after this position
  std::int64_t limit = 0;              // at most this many (a negative limit gives none)
  bool operator==(const EventMatch&) const = default;
};

// One listed event. `segmentIDs` are in ascending id text order; the links
// are `none` when the other event is gone or out of the scope, while
// `event.supersedes` keeps the stored id.
struct FoundEvent {
  core::SavedEvent event;
  std::optional<core::DateInterval> target;  // only when both target columns are set
  std::vector<std::string> segmentIDs;
  LinkedID supersedes;
  LinkedID supersededBy;
  Position position;  // the time said in milliseconds, the event id
  bool operator==(const FoundEvent&) const = default;
};

// The conditions of `match` under `scope` on the aliases "e" (events) and
// "s" (their sessions), without the keyset condition. Fails with `misuse`
// only for an interval that is not finite.
std::expected<ConditionList, platform::SqlError> eventFilters(const EventMatch& match,
                                                              const core::RetrievalScope& scope);

// The events matching `match` under `scope`; rows of an unknown kind are left
// out. One read transaction; fails with the database's error.
std::expected<Found<FoundEvent>, platform::SqlError> events(const StoreReader& reader, const EventMatch& match,
                                                            const core::RetrievalScope& scope);

// The same on the connection of a read the caller runs.
std::expected<Found<FoundEvent>, platform::SqlError> events(platform::Connection& connection, const EventMatch& match,
                                                            const core::RetrievalScope& scope);

// The found event of an events row (all columns): the stored event without
// its entities, its target period and its position; none when its kind text
// is unknown. Fails when a required column is missing or of the wrong type.
std::expected<std::optional<FoundEvent>, platform::SqlError> foundEventFromRow(const platform::Statement& row);

// Gives `found` its entities from `entities`, its replace links under
// `scope` and its segment ids, read on `connection`. Fails with the
// database's error.
std::expected<void, platform::SqlError> completeFoundEvent(
    platform::Connection& connection, FoundEvent& found,
    const std::map<std::string, std::vector<core::EventEntity>>& entities, const core::RetrievalScope& scope);

}  // namespace nuvaro::store
