/*
 * Answers the host's two reads through the shared reader: one reduces the store's counterpart
 * summaries to their names in the same order, the other builds a search query and hands it on.
 */
#include "retrieval/tools/application_retrieval.h"

#include "store/search/counterparts.h"

namespace nuvaro::retrieval {

std::expected<std::vector<std::string>, platform::SqlError> Retrieval::counterpartNames() const {
  auto summaries = store::counterparts(reader);
  if (!summaries) return std::unexpected(summaries.error());
  std::vector<std::string> names;
  names.reserve(summaries->size());
  // The summaries are local, so their names can be moved out.
  for (store::CounterpartSummary& summary : *summaries) names.push_back(std::move(summary.name));
  return names;
}

std::expected<store::Found<core::SearchHit>, platform::SqlError> Retrieval::searchHits(
    const core::ParsedQuery& query, const platform::Calendar& calendar, std::int64_t limit) const {
  return reader.recentSegments(core::makeSearchQuery(query, calendar, limit));
}

}  // namespace nuvaro::retrieval
