// Reading around a transcript hit: the lines before and after it, its
// session, the session's lines page by page, the neighbouring sessions, and
// one segment by id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/capture/segment.h"
#include "core/capture/session.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"
#include "store/search/found_segment.h"
#include "store/search/linked_id.h"

namespace nuvaro::store {

// A session read under a scope: `visible` when it exists and lies in the
// scope, else `notFound` (no session).
struct SessionLookup {
  std::optional<core::Session> visible;

  static SessionLookup found(core::Session session) { return {std::move(session)}; }
  static SessionLookup notFound() { return {}; }
  bool isVisible() const { return visible.has_value(); }
  bool operator==(const SessionLookup&) const = default;
};

// A segment read by id: `visible` with its session when the segment exists
// and belongs to an existing session, else `notFound`.
struct SegmentLookup {
  struct Visible {
    core::Segment segment;
    core::Session session;
    bool operator==(const Visible&) const = default;
  };
  std::optional<Visible> visible;

  static SegmentLookup notFound() { return {}; }
  bool isVisible() const { return visible.has_value(); }
  bool operator==(const SegmentLookup&) const = default;
};

// The session before and the session after one session, by start then id.
struct AdjacentSessions {
  LinkedID previous;
  LinkedID next;
  bool operator==(const AdjacentSessions&) const = default;
};

// The hit's session and up to `before` lines before it, the hit, and up to
// `after` lines after it, in order of start then sequence number; `notFound`
// with no lines when there is no such segment, it has no session, or the
// session is outside `scope`. Negative counts read as 0. One read
// transaction; fails with the database's error.
std::expected<std::pair<SessionLookup, std::vector<FoundSegment>>, platform::SqlError> context(
    const StoreReader& reader, std::string_view segmentID, std::int64_t before, std::int64_t after,
    const core::RetrievalScope& scope);

// The session `id` when it lies in `scope`. One read transaction; fails
// with the database's error.
std::expected<SessionLookup, platform::SqlError> session(const StoreReader& reader, std::string_view id,
                                                         const core::RetrievalScope& scope);

// At most `limit` lines of session `sessionID`, oldest first, strictly after
// `after` (start, then sequence number; a tiebreak that is no decimal
// integer keeps only later starts); none when the session is not in
// `scope`. One read transaction; fails with the database's error.
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(const StoreReader& reader,
                                                                      std::string_view sessionID,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit,
                                                                      const core::RetrievalScope& scope);

// The same for `session`, already read and found in the caller's scope:
// its row is not read again. One read transaction; fails with the
// database's error.
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(const StoreReader& reader,
                                                                      const core::Session& session,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit);

// The sessions in `scope` just before and just after `session` (which need
// not lie in the scope itself). One read transaction; fails with the
// database's error (`misuse` for a start that is not finite).
std::expected<AdjacentSessions, platform::SqlError> adjacentSessions(const StoreReader& reader,
                                                                     const core::Session& session,
                                                                     const core::RetrievalScope& scope);

// The segment `id` with its session, whatever the scope. One read
// transaction; fails with the database's error.
std::expected<SegmentLookup, platform::SqlError> segment(const StoreReader& reader, std::string_view id);

// The same reads on the connection of a read the caller runs.
std::expected<std::pair<SessionLookup, std::vector<FoundSegment>>, platform::SqlError> context(
    platform::Connection& connection, std::string_view segmentID, std::int64_t before, std::int64_t after,
    const core::RetrievalScope& scope);
std::expected<SessionLookup, platform::SqlError> session(platform::Connection& connection, std::string_view id,
                                                         const core::RetrievalScope& scope);
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(platform::Connection& connection,
                                                                      std::string_view sessionID,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit,
                                                                      const core::RetrievalScope& scope);
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(platform::Connection& connection,
                                                                      core::Session session,
                                                                      const std::optional<Position>& after,
                                                                      std::int64_t limit);
std::expected<AdjacentSessions, platform::SqlError> adjacentSessions(platform::Connection& connection,
                                                                     const core::Session& session,
                                                                     const core::RetrievalScope& scope);
std::expected<SegmentLookup, platform::SqlError> segment(platform::Connection& connection, std::string_view id);

}  // namespace nuvaro::store
