#include "retrieval/tools/application_retrieval.h"

#include <variant>

#include "store/search/counterparts.h"

namespace nuvaro::retrieval {

core::SearchQuery searchQuery(const core::ParsedQuery& query, std::int64_t limit) {
  core::SearchQuery search;
  search.terms = query.terms;
  for (const core::QueryChip& chip : query.chips) {
    std::visit(
        [&](const auto& filter) {
          using Filter = std::decay_t<decltype(filter)>;
          if constexpr (std::is_same_v<Filter, core::QueryFilter::DateRange>) {
            search.interval = filter.interval;
          } else if constexpr (std::is_same_v<Filter, core::QueryFilter::Time>) {
            search.timeOfDay = filter.timeOfDay;
          } else if constexpr (std::is_same_v<Filter, core::QueryFilter::App>) {
            search.appName = filter.name;
          } else if constexpr (std::is_same_v<Filter, core::QueryFilter::Speaker>) {
            search.speakerRole = filter.role;
          } else {
            search.counterpart = filter.name;
          }
        },
        chip.filter.value);
  }
  search.limit = limit;
  return search;
}

std::expected<std::vector<std::string>, platform::SqlError> Retrieval::counterpartNames() const {
  auto summaries = store::counterparts(reader);
  if (!summaries) return std::unexpected(summaries.error());
  std::vector<std::string> names;
  names.reserve(summaries->size());
  for (store::CounterpartSummary& summary : *summaries) names.push_back(std::move(summary.name));
  return names;
}

std::expected<store::Found<core::SearchHit>, platform::SqlError> Retrieval::searchHits(
    const core::ParsedQuery& query, const platform::Calendar& calendar, std::int64_t limit) const {
  return reader.recentSegments(searchQuery(query, limit), calendar);
}

}  // namespace nuvaro::retrieval
