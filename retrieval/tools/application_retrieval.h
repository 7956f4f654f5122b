// Retrieval: the host application's two reads beside the tools, the names
// of the user's counterparts and a search for a parsed query line, giving
// store values rather than tool records.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/intelligence/query_language.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/sql_error.h"
#include "platform/time/calendar.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"

namespace nuvaro::retrieval {

// Copies share the reader.
struct Retrieval {
  store::StoreReader reader;

  // The counterpart names of all conversations (trimmed, blank ones left
  // out), the one with the latest conversation first. Fails with the
  // store's error.
  std::expected<std::vector<std::string>, platform::SqlError> counterpartNames() const;

  // At most `limit` segments for the query's terms and the filters of its
  // chips (the last chip of each kind wins), newest first; without terms
  // the earliest matching segment of each conversation: the search of
  // core::makeSearchQuery in `calendar`, as the host's own search bar runs
  // it. Morning and afternoon are told apart in `calendar`'s zone at each
  // segment's own start, so a winter segment keeps its winter hour when
  // asked for in summer. Fails with the store's error.
  std::expected<store::Found<core::SearchHit>, platform::SqlError> searchHits(const core::ParsedQuery& query,
                                                                              const platform::Calendar& calendar,
                                                                              std::int64_t limit) const;
};

}  // namespace nuvaro::retrieval
