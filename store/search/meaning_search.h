// Meaning search: scoring the stored embedding windows of one model against a
// query vector, and the transcript line that represents each window found.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/reader/store_reader.h"
#include "store/search/found_segment.h"
#include "store/search/query_building.h"

namespace nuvaro::store {

// One scored window: its session, the sequence numbers of its first and last
// line, and the dot product of the query with its vector.
struct WindowHit {
  std::string sessionID;
  std::int64_t firstSeq = 0;
  std::int64_t lastSeq = 0;
  float score = 0;
  bool operator==(const WindowHit&) const = default;
};

// The conditions of the window scan: the scope, and the match's interval
// (the window's session overlaps it), counterpart (contained) and session.
// Fails with `misuse` only for an interval that is not finite.
std::expected<ConditionList, platform::SqlError> windowFilters(const SegmentMatch& match,
                                                               const core::RetrievalScope& scope);

// The best `k` windows of model `modelID` that pass the filters, best first;
// among equal scores the window read first stays ahead. A stored vector of
// another length scores minus infinity, a NaN score ranks lowest, and a `k`
// of 0 or less gives none. Every window of the model that passes is read
// once. One read transaction; fails with the database's error.
std::expected<std::vector<WindowHit>, platform::SqlError> windowHits(const StoreReader& reader,
                                                                     std::string_view modelID,
                                                                     std::span<const float> vector,
                                                                     const SegmentMatch& match,
                                                                     const core::RetrievalScope& scope, std::int64_t k);

// One line per hit, in hit order: among the window's lines that pass the
// match's filters (its words are not used), the first one whose id is in
// `preferredIDs`, else the first one. A hit without such a line, whose line
// does not decode or whose session is gone yields nothing. One read
// transaction; fails with the database's error.
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(const StoreReader& reader,
                                                                      std::span<const WindowHit> hits,
                                                                      const std::set<std::string>& preferredIDs,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

// The same two reads on the connection of a read the caller runs.
std::expected<std::vector<WindowHit>, platform::SqlError> windowHits(platform::Connection& connection,
                                                                     std::string_view modelID,
                                                                     std::span<const float> vector,
                                                                     const SegmentMatch& match,
                                                                     const core::RetrievalScope& scope, std::int64_t k);
std::expected<std::vector<FoundSegment>, platform::SqlError> segments(platform::Connection& connection,
                                                                      std::span<const WindowHit> hits,
                                                                      const std::set<std::string>& preferredIDs,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

}  // namespace nuvaro::store
