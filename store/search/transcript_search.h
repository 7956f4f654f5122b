// Transcript search: matching segments with their sessions, newest first page
// by page or by full-text relevance, and the count of matches.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"
#include "store/search/found_segment.h"
#include "store/search/segment_trigrams.h"

namespace nuvaro::store {

// The segments matching `match` under `scope`, at most `match.limit` of them:
// in time order (highest sequence number first, continuing strictly after
// `match.after`), or, with `byRelevance` and a full-text word, by relevance
// among the newest 1000 matches (`after` is then ignored). A tiebreak that is
// not a decimal integer gives an empty page. Rows whose segment does not
// decode are left out. With `keptTrigrams`, a two-character term in time
// order is looked up through the full-text runs that hold it (brought up to
// date in the same transaction) rather than by a scan; the page is the
// same. One read transaction; fails with the database's error.
std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope,
                                                                      KeptSegmentTrigrams* keptTrigrams = nullptr);

// The single item (matching segments, distinct sessions among them) of
// `match` under `scope`; `after`, `limit` and `byRelevance` play no part.
// One read transaction; fails with the database's error.
std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

// The same two reads on the connection of a read the caller runs.
std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope,
                                                                      KeptSegmentTrigrams* keptTrigrams = nullptr);
std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope);

// The full-text phrase a count of `match` under `scope` matches when it is
// the whole count: one full-text word, no other word or filter, the whole
// store in scope. The count is then the segments among that phrase's
// full-text matches that have a session row, and their sessions. None for
// any other count.
std::optional<std::string> countedPhraseAlone(const SegmentMatch& match, const core::RetrievalScope& scope);

// The full-text row ids (segment seqs) `phrase` (as countedPhraseAlone gives
// it) matches, ascending. Fails with the database's error.
std::expected<std::vector<std::int64_t>, platform::SqlError> fullTextMatches(platform::Connection& connection,
                                                                              const std::string& phrase);

}  // namespace nuvaro::store
