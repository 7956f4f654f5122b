// The paged list of action items that match a query, by the start of their
// session and then their id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/intelligence/action_item.h"
#include "core/intelligence/date_interval.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "platform/time/date.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// The query of the action item list. Dismissed items are never listed.
struct ActionItemMatch {
  std::optional<core::ActionStatus> status = {};
  std::optional<core::ActionOwner> owner = {};
  std::optional<core::DateInterval> interval = {};  // the item's session started inside it (start included)
  std::optional<std::string> counterpart = {};      // contained in the session's counterpart
  std::optional<Position> after = {};               // continue strictly after this position
  std::int64_t limit = 0;                           // at most this many (a negative limit gives none)
  bool operator==(const ActionItemMatch&) const = default;
};

// The session an action item belongs to.
struct ActionItemSession {
  std::string id;
  platform::Date startedAt = 0;
  bool operator==(const ActionItemSession&) const = default;
};

// One listed action item with its session and position (the session's start
// in milliseconds, the item's id).
struct FoundActionItem {
  core::ActionItem item;
  std::optional<ActionItemSession> session;
  Position position;
  bool operator==(const FoundActionItem&) const = default;
};

// The action items matching `match` under `scope`. One read transaction;
// fails with the database's error (`misuse` for an interval that is not finite).
std::expected<Found<FoundActionItem>, platform::SqlError> actionItems(const StoreReader& reader,
                                                                      const ActionItemMatch& match,
                                                                      const core::RetrievalScope& scope);

// The same on the connection of a read the caller runs.
std::expected<Found<FoundActionItem>, platform::SqlError> actionItems(platform::Connection& connection,
                                                                      const ActionItemMatch& match,
                                                                      const core::RetrievalScope& scope);

// The item of a row carrying the action item columns (see actionItemFromRow,
// segment ids included), "sid" and "started_at". Fails when a required
// column is missing or of the wrong type.
std::expected<FoundActionItem, platform::SqlError> foundActionItemFromRow(const platform::Statement& row);

}  // namespace nuvaro::store
