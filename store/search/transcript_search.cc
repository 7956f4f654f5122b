#include "store/search/transcript_search.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "store/reader/sql_arguments.h"
#include "store/search/query_building.h"
#include "store/search/relevance_page.h"
#include "store/search/segment_plan.h"

namespace nuvaro::store {

namespace {

// Above this many runs of three characters, a two-character word is common
// enough for the plan without them to fill a page early.
constexpr std::size_t kMostRuns = 512;

// A row as a statement gives it, with its seq: a row whose segment does not
// decode is there as none, so that two reads merge as one statement's rows.
struct ReadRow {
  std::int64_t seq = 0;
  std::optional<PendingSegment> segment;
};

// The first `limit` rows of `plan` with `extra` conditions, in its order,
// after `match`'s position.
std::expected<std::vector<ReadRow>, platform::SqlError> readRows(platform::Connection& connection,
                                                                 const SegmentPlan& plan, const SegmentMatch& match,
                                                                 const ConditionList& extra, std::int64_t limit) {
  ConditionList outer;
  outer.add("1");
  outer.append(plan.where);
  outer.append(extra);
  if (!match.byRelevance && match.after) {
    // A tiebreak that is no integer is bound as 0, below every stored seq.
    std::int64_t seq = decimalTiebreak(match.after->tiebreak).value_or(0);
    outer.add("t.seq < ?", {seq});
    // The same bound on the full-text row id (which is the seq) lets the
    // index start at the position instead of walking every newer match.
    if (plan.usesFullText) outer.add("f.rowid < ?", {seq});
  }

  std::string sql =
      "SELECT t.* FROM " + plan.from + " WHERE " + outer.joined() + " ORDER BY " + plan.order + " LIMIT ?";
  std::vector<SqlArgument> arguments = plan.fromArguments;
  arguments.insert(arguments.end(), outer.arguments.begin(), outer.arguments.end());
  arguments.emplace_back(limit);

  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll([](const platform::Statement& row) -> std::expected<ReadRow, platform::SqlError> {
    auto seq = row.int64("seq");
    if (!seq) return std::unexpected(seq.error());
    auto segment = pendingSegmentFromRow(row);
    if (!segment) return std::unexpected(segment.error());
    return ReadRow{*seq, std::move(*segment)};
  });
}

// The lowest and highest seq of the segments of `interval` (the period's
// start times, from their index alone), or of every segment without one;
// none when there is no such segment.
std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>, platform::SqlError> seqRange(
    platform::Connection& connection, const std::optional<core::DateInterval>& interval) {
  std::array<std::int64_t, 2> bounds{};
  if (interval) {
    auto overlap = intervalOverlapArguments(*interval);
    if (!overlap) return std::unexpected(overlap.error());
    bounds = *overlap;
  }
  auto statement =
      interval ? connection.prepare(
                     "SELECT min(seq), max(seq) FROM transcript_segments WHERE started_at < ? AND started_at >= ?",
                     bounds[0], bounds[1])
               // Each on its own: together they would be one scan of every row.
               : connection.prepare(
                     "SELECT (SELECT min(seq) FROM transcript_segments), (SELECT max(seq) FROM transcript_segments)");
  if (!statement) return std::unexpected(statement.error());
  auto seqs = statement->fetchOne(
      [](const platform::Statement& row) -> std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>,
                                                           platform::SqlError> {
        auto low = row.optionalInt64(0);
        if (!low) return std::unexpected(low.error());
        auto high = row.optionalInt64(1);
        if (!high) return std::unexpected(high.error());
        if (!*low || !*high) return std::nullopt;
        return std::pair(**low, **high);
      });
  if (!seqs) return std::unexpected(seqs.error());
  return seqs->value_or(std::nullopt);
}

// The candidates of the two-character term with the fewest runs; none when
// no term has two characters.
std::optional<TrigramCandidates> fewestCandidates(const SegmentTrigrams& trigrams,
                                                  const std::vector<std::string>& terms) {
  std::optional<TrigramCandidates> fewest;
  for (const std::string& term : terms) {
    auto found = trigrams.candidates(term);
    if (found && (!fewest || found->trigrams.size() < fewest->trigrams.size())) fewest = std::move(found);
  }
  return fewest;
}

// The rows of `match` through the runs of its two-character term: the
// full-text matches of any of the runs, and the listed segments the runs
// cannot find, each read with the term's LIKE test as before, merged in
// time order.
std::expected<std::vector<ReadRow>, platform::SqlError> rowsThroughRuns(platform::Connection& connection,
                                                                        const SegmentMatch& match,
                                                                        const core::RetrievalScope& scope,
                                                                        const TrigramCandidates& candidates,
                                                                        std::int64_t limit) {
  std::vector<ReadRow> rows;
  if (!candidates.trigrams.empty()) {
    std::vector<std::string> phrases;
    phrases.reserve(candidates.trigrams.size());
    for (const std::string& run : candidates.trigrams) phrases.push_back(fullTextPhrase(run));
    auto plan = SegmentPlan::build(match, scope, joinedText(phrases, " OR "));
    if (!plan) return std::unexpected(plan.error());
    ConditionList within;
    if (match.interval) {
      // The seqs of the segments of the period bound the index's walk:
      // for an old period it would otherwise pass every newer match. They
      // come from the start times' index alone, less than a scan of the
      // period's rows.
      auto seqs = seqRange(connection, match.interval);
      if (!seqs) return std::unexpected(seqs.error());
      // No segment of the period: no hit either.
      if (!*seqs) return rows;
      within.add("f.rowid >= ? AND f.rowid <= ?", {(*seqs)->first, (*seqs)->second});
    }
    auto found = readRows(connection, *plan, match, within, limit);
    if (!found) return std::unexpected(found.error());
    rows = std::move(*found);
  }
  if (limit <= 0) return rows;
  // Only listed segments above a full page's last row can enter it.
  std::vector<std::int64_t> listed;
  for (const std::int64_t seq : candidates.seqs) {
    if (std::cmp_less(rows.size(), limit) || seq > rows.back().seq) listed.push_back(seq);
  }
  if (listed.empty()) return rows;
  auto plan = SegmentPlan::build(match, scope);
  if (!plan) return std::unexpected(plan.error());
  ConditionList among;
  among.add(std::string(plan->usesFullText ? "f.rowid" : "t.seq") + " IN (SELECT value FROM json_each(?))",
            {jsonIntegerArray(listed)});
  auto more = readRows(connection, *plan, match, among, limit);
  if (!more) return std::unexpected(more.error());
  std::vector<ReadRow> merged;
  merged.reserve(rows.size() + more->size());
  std::merge(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()),
             std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()), std::back_inserter(merged),
             [](const ReadRow& a, const ReadRow& b) { return a.seq > b.seq; });
  merged.erase(std::unique(merged.begin(), merged.end(),
                           [](const ReadRow& a, const ReadRow& b) { return a.seq == b.seq; }),
               merged.end());
  if (std::cmp_greater(merged.size(), limit)) merged.resize(static_cast<std::size_t>(limit));
  return merged;
}

// Before any runs are kept, the page of `match` read directly from the
// newest `window` segments it can find (of its period, from its position
// on) when that is the whole page: full, or the window holds every segment
// it can find. None otherwise. A common word's page is there, found at a
// small part of the cost of reading every segment for the runs.
std::expected<std::optional<std::vector<ReadRow>>, platform::SqlError> pageOfNewest(
    platform::Connection& connection, const SegmentMatch& match, const core::RetrievalScope& scope,
    std::int64_t window, std::int64_t limit) {
  using Page = std::optional<std::vector<ReadRow>>;
  auto seqs = seqRange(connection, match.interval);
  if (!seqs) return std::unexpected(seqs.error());
  if (!*seqs) return Page(std::vector<ReadRow>());
  std::int64_t top = (*seqs)->second;
  // A tiebreak that is no integer is bound as 0, as readRows binds it.
  if (match.after) top = std::min(top, decimalTiebreak(match.after->tiebreak).value_or(0) - 1);
  // Bounded on both ends, so that the planner walks the seqs, not the
  // whole period's start times.
  const std::int64_t low = std::max(top - window, (*seqs)->first - 1);
  auto plan = SegmentPlan::build(match, scope);
  if (!plan) return std::unexpected(plan.error());
  ConditionList newest;
  newest.add("t.seq > ? AND t.seq <= ?", {low, top});
  if (plan->usesFullText) newest.add("f.rowid > ? AND f.rowid <= ?", {low, top});
  auto rows = readRows(connection, *plan, match, newest, limit);
  if (!rows) return std::unexpected(rows.error());
  // Every row the window leaves out lies below its rows.
  if (std::cmp_less(rows->size(), limit) && low >= (*seqs)->first) return Page();
  return Page(std::move(*rows));
}

// The relevance page as a plan of its rows in their ranked order, when
// bm25's factor ranks it (see relevancePage); none when bm25 must.
std::expected<std::optional<SegmentPlan>, platform::SqlError> rankedPlan(platform::Connection& connection,
                                                                         const SegmentMatch& match,
                                                                         const core::RetrievalScope& scope,
                                                                         std::int64_t limit) {
  SegmentMatch timeOrder = match;
  timeOrder.byRelevance = false;
  auto timePlan = SegmentPlan::build(timeOrder, scope);
  if (!timePlan) return std::unexpected(timePlan.error());
  auto page = relevancePage(connection, *timePlan, limit);
  if (!page) return std::unexpected(page.error());
  if (!*page) return std::optional<SegmentPlan>();
  SegmentPlan ranked;
  ranked.from =
      "json_each(?) r JOIN transcript_segments t ON t.seq = r.value JOIN sessions s ON s.id = t.session_id";
  ranked.fromArguments.emplace_back(jsonIntegerArray(**page));
  ranked.order = "r.key";
  return std::optional(std::move(ranked));
}

}  // namespace

std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope,
                                                                      KeptSegmentTrigrams* keptTrigrams) {
  const std::int64_t limit = clampedLimit(match.limit);
  std::optional<TrigramCandidates> candidates;
  std::optional<std::vector<ReadRow>> direct;
  if (keptTrigrams != nullptr && !match.byRelevance && std::ranges::any_of(match.terms, SegmentTrigrams::isPairWord)) {
    auto kept = keptTrigrams->currentIfKept(connection);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) {
      auto page = pageOfNewest(connection, match, scope, keptTrigrams->segmentsReadBeforeKept(), limit);
      if (!page) return std::unexpected(page.error());
      direct = std::move(*page);
      // The runs are made off this call's path for the next calls.
      if (direct) keptTrigrams->want();
    }
    if (!direct && !*kept) {
      auto built = keptTrigrams->current(connection);
      if (!built) return std::unexpected(built.error());
      kept->emplace(std::move(*built));
    }
    if (*kept) {
      candidates = fewestCandidates(***kept, match.terms);
      if (candidates && candidates->trigrams.size() > kMostRuns) candidates.reset();
    }
  }
  std::expected<std::vector<ReadRow>, platform::SqlError> rows;
  if (direct) {
    rows = std::move(*direct);
  } else if (candidates) {
    rows = rowsThroughRuns(connection, match, scope, *candidates, limit);
  } else {
    auto plan = SegmentPlan::build(match, scope);
    if (!plan) return std::unexpected(plan.error());
    if (match.byRelevance && plan->usesFullText) {
      auto ranked = rankedPlan(connection, match, scope, limit);
      if (!ranked) return std::unexpected(ranked.error());
      if (*ranked) plan = std::move(**ranked);
    }
    rows = readRows(connection, *plan, match, {}, limit);
  }
  if (!rows) return std::unexpected(rows.error());
  std::vector<PendingSegment> decoded;
  decoded.reserve(rows->size());
  for (ReadRow& row : *rows) {
    if (row.segment) decoded.push_back(std::move(*row.segment));
  }
  auto hits = withSessions(connection, std::move(decoded));
  if (!hits) return std::unexpected(hits.error());
  return Found<FoundSegment>{std::move(*hits), std::nullopt};
}

std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(platform::Connection& connection,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  // Counted with the time plan: in relevance order the conditions sit inside
  // the FROM part and would leave the count's WHERE empty.
  SegmentMatch timeOrder = match;
  timeOrder.byRelevance = false;
  auto plan = SegmentPlan::build(timeOrder, scope);
  if (!plan) return std::unexpected(plan.error());

  // Every plan joins each segment to its session row, so the sessions are
  // told apart by that row's integer id, a cheaper distinct count than of
  // the id texts.
  std::string sql =
      "SELECT COUNT(*) AS n, COUNT(DISTINCT s.rowid) AS s FROM " + plan->from + " WHERE " + plan->where.joined();
  std::vector<SqlArgument> arguments = plan->fromArguments;
  arguments.insert(arguments.end(), plan->where.arguments.begin(), plan->where.arguments.end());
  auto statement = preparedWith(connection, sql, arguments);
  if (!statement) return std::unexpected(statement.error());
  auto counts =
      statement->fetchOne([](const platform::Statement& row) -> std::expected<SegmentCounts, platform::SqlError> {
        auto segments = row.optionalInt64("n");
        if (!segments) return std::unexpected(segments.error());
        auto sessions = row.optionalInt64("s");
        if (!sessions) return std::unexpected(sessions.error());
        return SegmentCounts{segments->value_or(0), sessions->value_or(0)};
      });
  if (!counts) return std::unexpected(counts.error());
  return Found<SegmentCounts>{{counts->value_or(SegmentCounts{})}, std::nullopt};
}

std::optional<std::string> countedPhraseAlone(const SegmentMatch& match, const core::RetrievalScope& scope) {
  SegmentMatch timeOrder = match;
  timeOrder.byRelevance = false;
  auto plan = SegmentPlan::build(timeOrder, scope);
  if (!plan || !plan->usesFullText || plan->where.arguments.size() != 1) return std::nullopt;
  // The phrase, and the whole store's scope, which adds "1".
  const std::vector<std::string> alone = {std::string(kFullTextMatchCondition), "1"};
  if (plan->where.conditions != alone) return std::nullopt;
  const auto* phrase = std::get_if<std::string>(&plan->where.arguments.front());
  if (phrase == nullptr) return std::nullopt;
  return *phrase;
}

std::expected<std::vector<std::int64_t>, platform::SqlError> fullTextMatches(platform::Connection& connection,
                                                                              const std::string& phrase) {
  auto statement = connection.prepare(
      "SELECT f.rowid FROM transcript_fts f WHERE " + std::string(kFullTextMatchCondition) + " ORDER BY f.rowid",
      phrase);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> rows;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto rowID = statement->int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    rows.push_back(*rowID);
  }
  return rows;
}

std::expected<Found<FoundSegment>, platform::SqlError> searchSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope,
                                                                      KeptSegmentTrigrams* keptTrigrams) {
  return reader.read(
      [&](platform::Connection& connection) { return searchSegments(connection, match, scope, keptTrigrams); });
}

std::expected<Found<SegmentCounts>, platform::SqlError> countSegments(const StoreReader& reader,
                                                                      const SegmentMatch& match,
                                                                      const core::RetrievalScope& scope) {
  return reader.read([&](platform::Connection& connection) { return countSegments(connection, match, scope); });
}

}  // namespace nuvaro::store
