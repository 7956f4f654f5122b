// The paged list of sessions that match a session query, oldest first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "core/capture/session.h"
#include "core/intelligence/date_interval.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// The query of the session list; texts match by literal containment.
struct SessionMatch {
  std::optional<core::DateInterval> interval = {};  // the session overlaps it (an open session runs on)
  std::optional<std::string> counterpart = {};      // contained in the session's counterpart
  std::optional<std::string> topic = {};            // contained in one of its topics
  std::optional<std::string> appName = {};          // contained in its primary application's name
  std::optional<Position> after = {};               // continue strictly after this position
  std::int64_t limit = 0;                           // at most this many (a negative limit gives none)
  bool operator==(const SessionMatch&) const = default;
};

// The sessions matching `match` under `scope`, by start then id, each with its
// position (start in milliseconds, session id). One read transaction; fails
// with the database's error (`misuse` for an interval that is not finite).
std::expected<Found<std::pair<core::Session, Position>>, platform::SqlError> sessions(
    const StoreReader& reader, const SessionMatch& match, const core::RetrievalScope& scope);

// The same on the connection of a read the caller runs.
std::expected<Found<std::pair<core::Session, Position>>, platform::SqlError> sessions(
    platform::Connection& connection, const SessionMatch& match, const core::RetrievalScope& scope);

}  // namespace nuvaro::store
