// The transcript tools: search (time order with cursors, or relevance order
// with an optional meaning search fused in) and the context around a hit.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/intelligence/embedding_windows.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/read_store.h"
#include "retrieval/tools/record_builders.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/search/meaning_search.h"
#include "store/search/transcript_context.h"
#include "store/search/transcript_search.h"

namespace nuvaro::retrieval {

namespace {

// The rank-fusion constant of the meaning search.
constexpr std::int64_t kFusionConstant = 60;

// The word hits with the meaning hits fused in by rank, or the word hits as
// they are when there is no embedding function, no query text, or a step
// fails (logged; a meaning search never fails the search).
std::vector<store::FoundSegment> withMeaningHits(const RetrievalTools& tools, std::vector<store::FoundSegment> wordHits,
                                                 const std::vector<std::string>& terms,
                                                 const store::SegmentMatch& match) {
  std::string query;
  for (const auto& term : terms) {
    if (!query.empty()) query += ' ';
    query += term;
  }
  if (!tools.embed || !*tools.embed || query.empty()) return wordHits;

  const auto skipped = [&](std::string_view errorType) {
    retrievalLogger().error("meaning search skipped " + std::string(errorType));
    return std::move(wordHits);
  };
  auto embedding = (*tools.embed)(query);
  if (!embedding) return skipped(errorTypeName(embedding.error()));
  auto windows = store::windowHits(tools.reader, embedding->modelID, embedding->vector, match, tools.scope,
                                   kContextCountCap);
  if (!windows) return skipped(errorTypeName(windows.error()));

  std::vector<std::string> wordIDs;
  wordIDs.reserve(wordHits.size());
  for (const auto& hit : wordHits) wordIDs.push_back(hit.segment.id);
  const std::set<std::string> wordIDSet(wordIDs.begin(), wordIDs.end());
  auto meaningHits = store::segments(tools.reader, *windows, wordIDSet, match, tools.scope);
  if (!meaningHits) return skipped(errorTypeName(meaningHits.error()));

  std::vector<std::string> meaningIDs;
  meaningIDs.reserve(meaningHits->size());
  for (const auto& hit : *meaningHits) meaningIDs.push_back(hit.segment.id);

  // A segment found both ways keeps its word hit.
  std::map<std::string, store::FoundSegment, std::less<>> byID;
  for (auto& hit : wordHits) byID.try_emplace(hit.segment.id, std::move(hit));
  for (auto& hit : *meaningHits) byID.try_emplace(hit.segment.id, std::move(hit));

  const std::vector<std::vector<std::string>> lists{std::move(wordIDs), std::move(meaningIDs)};
  std::vector<store::FoundSegment> fused;
  for (const auto& id : core::reciprocalRankFusion(lists, kFusionConstant)) {
    if (auto hit = byID.find(id); hit != byID.end()) fused.push_back(std::move(hit->second));
  }
  return fused;
}

}  // namespace

std::expected<ToolPage<SegmentRecord>, ToolError> RetrievalTools::search(const SearchArguments& arguments) const {
  auto terms = checkTerms(arguments.terms);
  if (!terms) return std::unexpected(terms.error());
  const bool byRelevance = arguments.order == SearchOrder::relevance;
  // Relevance pages are never continued, so any cursor is refused.
  if (byRelevance && arguments.cursor) return std::unexpected(toolError(ToolError::Kind::cursor));
  const std::int64_t limit = std::min(itemLimit, std::max<std::int64_t>(1, arguments.limit));
  auto interval = parsePeriod(arguments.period);
  if (!interval) return std::unexpected(interval.error());
  auto after = decodeCursor(arguments.cursor, kSearchCursorTag);
  if (!after) return std::unexpected(after.error());

  store::SegmentMatch match = segmentMatch(arguments, *terms, *interval);
  match.byRelevance = byRelevance;
  match.after = *after;
  auto found = readRows(reads.get(), "search", oneMoreRow(limit), [&](std::int64_t rows) {
    match.limit = rows;
    return readStore([&] { return store::searchSegments(reader, match, scope, segmentTrigrams.get()); });
  });
  if (!found) return std::unexpected(found.error());
  auto hits = std::move(found->items);
  if (byRelevance) hits = withMeaningHits(*this, std::move(hits), *terms, match);

  std::vector<SegmentRecord> records;
  records.reserve(hits.size());
  for (const auto& hit : hits) records.push_back(segmentRecord(hit));
  const auto kept = keptTextRowCount(records, limit, characterBudget, segmentText);
  records.resize(kept);

  ToolPage<SegmentRecord> page;
  if (!byRelevance && kept > 0) page.nextCursor = nextCursor(kSearchCursorTag, kept, hits.size(), hits[kept - 1].position);
  page.items = groupBySession(records);
  return page;
}

std::expected<ToolPage<SegmentRecord>, ToolError> RetrievalTools::getContext(std::string_view segmentID,
                                                                             std::int64_t before,
                                                                             std::int64_t after) const {
  const auto clamp = [](std::int64_t count) { return std::clamp<std::int64_t>(count, 0, kContextCountCap); };
  auto context = readStoreOnce(reads.get(), "context",
                               [&] { return store::context(reader, segmentID, clamp(before), clamp(after), scope); });
  if (!context) return std::unexpected(context.error());
  if (!context->first.isVisible()) return std::unexpected(toolError(ToolError::Kind::notFound));
  const auto& segments = context->second;

  // The hit always stays; its neighbours are kept nearest first, the earlier
  // one before the later one at equal distance, until the page holds
  // `itemLimit` records. The size ladder of a caller can then make a context
  // of long segments fit by lowering the limit.
  const auto hitAt = std::find_if(segments.begin(), segments.end(),
                                  [&](const store::FoundSegment& found) { return found.segment.id == segmentID; });
  const std::size_t hit = hitAt == segments.end() ? 0 : static_cast<std::size_t>(hitAt - segments.begin());
  const std::size_t capacity = static_cast<std::size_t>(std::max<std::int64_t>(itemLimit, 1));
  std::size_t first = hit, last = hit;  // the kept run [first, last]
  for (std::size_t distance = 1; last - first + 1 < capacity; ++distance) {
    const bool hasBefore = distance <= hit;
    const bool hasAfter = hit + distance < segments.size();
    if (!hasBefore && !hasAfter) break;
    if (hasBefore) first = hit - distance;
    if (hasAfter && last - first + 1 < capacity) last = hit + distance;
  }

  ToolPage<SegmentRecord> page;
  if (segments.empty()) return page;
  for (std::size_t index = first; index <= last; ++index) page.items.push_back(segmentRecord(segments[index]));
  return page;
}

std::expected<std::vector<SegmentRecord>, ToolError> RetrievalTools::segmentRecords(
    const std::vector<std::string>& ids) const {
  std::vector<SegmentRecord> records;
  for (const auto& id : ids) {
    auto context = readStore([&] { return store::context(reader, id, 0, 0, scope); });
    if (!context) return std::unexpected(context.error());
    if (!context->first.isVisible()) continue;
    for (const auto& found : context->second) {
      if (found.segment.id == id) records.push_back(segmentRecord(found));
    }
  }
  return records;
}

}  // namespace nuvaro::retrieval
