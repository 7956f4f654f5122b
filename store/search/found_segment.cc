/*
 * Decodes transcript rows into hits in two steps: pendingSegments reads rows that carry just a
 * session id, then withSessions loads those sessions together and joins them on in memory.
 * foundSegmentFromRow covers the case where the caller already holds the session. Row order is
 * kept throughout.
 */
#include "store/search/found_segment.h"

#include <map>
#include <set>

#include "store/reader/session_rows.h"

namespace nuvaro::store {

std::expected<std::optional<PendingSegment>, platform::SqlError> pendingSegmentFromRow(const platform::Statement& row) {
  auto segment = segmentFromRow(row);
  if (!segment) return std::unexpected(segment.error());
  if (!*segment) return std::optional<PendingSegment>();
  // A null session id is not an error here; withSessions drops such a row later.
  auto sessionID = row.optionalText("session_id");
  if (!sessionID) return std::unexpected(sessionID.error());
  auto startedAt = row.int64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  auto seq = row.int64("seq");
  if (!seq) return std::unexpected(seq.error());
  // A row with started_at 5000 and seq 12 gets the position {5000, "12"}.
  return std::optional<PendingSegment>(
      PendingSegment{std::move(**segment), std::move(*sessionID), {*startedAt, std::to_string(*seq)}});
}

std::expected<std::vector<PendingSegment>, platform::SqlError> pendingSegments(platform::Statement& statement) {
  auto decoded = statement.fetchAll(pendingSegmentFromRow);
  if (!decoded) return std::unexpected(decoded.error());
  std::vector<PendingSegment> rows;
  rows.reserve(decoded->size());
  for (auto& row : *decoded) {
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::vector<FoundSegment>, platform::SqlError> withSessions(platform::Connection& connection,
                                                                          std::vector<PendingSegment> rows) {
  // The set names each session once, however many rows share it.
  std::set<std::string> ids;
  for (const auto& row : rows) {
    if (row.sessionID) ids.insert(*row.sessionID);
  }
  auto loaded = sessionsByID(connection, ids);
  if (!loaded) return std::unexpected(loaded.error());
  std::map<std::string, SharedSession, std::less<>> sessions;
  for (auto& [id, session] : *loaded) sessions.emplace(id, SharedSession(std::move(session)));
  std::vector<FoundSegment> found;
  found.reserve(rows.size());
  for (auto& row : rows) {
    if (!row.sessionID) continue;
    auto session = sessions.find(*row.sessionID);
    if (session == sessions.end()) continue;
    // Copying the SharedSession copies a pointer, so the hits of one session share one object.
    found.push_back(FoundSegment{std::move(row.segment), session->second, std::move(row.position)});
  }
  return found;
}

std::expected<std::optional<FoundSegment>, platform::SqlError> foundSegmentFromRow(const platform::Statement& row,
                                                                                   const SharedSession& session) {
  auto decoded = pendingSegmentFromRow(row);
  if (!decoded) return std::unexpected(decoded.error());
  if (!*decoded) return std::optional<FoundSegment>();
  // The caller must pass the row's own session; the decoded session id is dropped without being
  // compared.
  return std::optional<FoundSegment>(
      FoundSegment{std::move((*decoded)->segment), session, std::move((*decoded)->position)});
}

}  // namespace nuvaro::store
