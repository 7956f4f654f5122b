// Transcript search: matching segments with their sessions, newest first page
// by page or by full-text relevance, and the count of matches.
#pragma once

#include <expected>

#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"
#include "store/search/found_segment.h"

namespace nuvaro::store {

// The segments matching `match` under `scope`, at most `match.limit` of them:
// in time order (highest sequence number first, continuing strictly after
// `match.after`), or, with `byRelevance` and a full-text word, by relevance
// among the newest 1000 matches (`after` is then ignored). A tiebreak that is
// not a decimal integer gives an empty page. Rows whose segment does not
// decode are left out. One read transaction; fails with the database's error.
std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

// The single item (matching segments, distinct sessions among them) of
// `match` under `scope`; `after`, `limit` and `byRelevance` play no part.
// One read transaction; fails with the database's error.
std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

// The same two reads on the connection of a read the caller runs.
std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);
std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

}  // namespace nuvaro::store
