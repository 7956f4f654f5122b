#include "store/search/relevance_page.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "store/search/query_building.h"

namespace nuvaro::store {
namespace {

// bm25's constants, as the full-text module uses them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// Two factors closer than this share of the larger may round to one score
// once multiplied by the weight. Rounding moves a product by far less (a
// few parts in 10^16); the margin also covers a factor worked out here
// rounding apart from the module's own by a unit or two.
constexpr double kApart = 1e-12;

// The row's counts as one integer: occurrences in the high half, tokens in
// the low half.
constexpr int kCountBits = 32;

// nuvaro_phrase_counts(table): the row's instances of the query's one
// phrase and its size in tokens, as bm25 counts them.
void phraseCounts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
  if (api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(context, "nuvaro_phrase_counts needs a query of one phrase", -1);
    return;
  }
  int instances = 0;
  int status = api->xInstCount(fts, &instances);
  int tokens = 0;
  if (status == SQLITE_OK) status = api->xColumnSize(fts, -1, &tokens);
  if (status != SQLITE_OK) {
    sqlite3_result_error_code(context, status);
    return;
  }
  sqlite3_result_int64(context, (static_cast<sqlite3_int64>(instances) << kCountBits) |
                                    static_cast<sqlite3_int64>(static_cast<std::uint32_t>(tokens)));
}

// nuvaro_average_tokens(table): the table's average row size in tokens, as
// bm25 works it out.
void averageTokens(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int status = api->xRowCount(fts, &rows);
  if (status == SQLITE_OK) status = api->xColumnTotalSize(fts, -1, &tokens);
  if (status != SQLITE_OK) {
    sqlite3_result_error_code(context, status);
    return;
  }
  sqlite3_result_double(context, static_cast<double>(tokens) / static_cast<double>(rows));
}

constexpr std::string_view kProbe =
    "SELECT nuvaro_phrase_counts(transcript_fts), nuvaro_average_tokens(transcript_fts) FROM transcript_fts WHERE 0";

platform::SqlError moduleError(int status, std::string detail) {
  return platform::SqlError{platform::sqlErrorKind(status), status, std::move(detail)};
}

// Adds the two functions to the connection's full-text module once: the
// module keeps every function added, so adding again would only grow it.
std::expected<void, platform::SqlError> addPhraseFunctions(platform::Connection& connection) {
  if (connection.prepare(kProbe)) return {};
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  if (api == nullptr || api->iVersion < 2) return std::unexpected(moduleError(SQLITE_ERROR, "no full-text module"));
  for (const auto& [name, function] :
       {std::pair<const char*, fts5_extension_function>{"nuvaro_phrase_counts", phraseCounts},
        std::pair<const char*, fts5_extension_function>{"nuvaro_average_tokens", averageTokens}}) {
    const int status = api->xCreateFunction(api, name, nullptr, function, nullptr);
    if (status != SQLITE_OK) return std::unexpected(moduleError(status, sqlite3_errstr(status)));
  }
  return {};
}

// bm25's factor of a row: the same operations in the same order as the
// module's, so equal counts give equal factors.
double bm25Factor(const PhraseCandidate& row, double averageTokens) {
  const double occurrences = row.occurrences;
  const double tokens = row.tokens;
  return (occurrences * (kK1 + 1.0)) / (occurrences + kK1 * (1 - kB + kB * tokens / averageTokens));
}

}  // namespace

std::optional<std::vector<std::int64_t>> relevanceRanking(std::vector<PhraseCandidate> candidates,
                                                          double averageTokens, std::int64_t limit) {
  struct Ranked {
    double factor;
    PhraseCandidate row;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const PhraseCandidate& row : candidates) ranked.push_back({bm25Factor(row, averageTokens), row});
  // bm25 is the factor times minus the weight: the highest factor first.
  std::ranges::sort(ranked, [](const Ranked& a, const Ranked& b) {
    return a.factor != b.factor ? a.factor > b.factor : a.row.rowID > b.row.rowID;
  });
  const std::size_t pageSize = std::min(ranked.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  // The rows that decide the page: its own and the first one after it.
  const std::size_t deciding = std::min(ranked.size(), pageSize + 1);
  for (std::size_t index = 1; index < deciding; ++index) {
    const Ranked& higher = ranked[index - 1];
    const Ranked& lower = ranked[index];
    const bool sameCounts =
        higher.row.occurrences == lower.row.occurrences && higher.row.tokens == lower.row.tokens;
    if (!sameCounts && !(higher.factor - lower.factor > higher.factor * kApart)) return std::nullopt;
  }
  std::vector<std::int64_t> page;
  page.reserve(pageSize);
  for (std::size_t index = 0; index < pageSize; ++index) page.push_back(ranked[index].row.rowID);
  return page;
}

std::expected<std::optional<std::vector<std::int64_t>>, platform::SqlError> relevancePage(
    platform::Connection& connection, const SegmentPlan& timePlan, std::int64_t limit) {
  if (auto added = addPhraseFunctions(connection); !added) return std::unexpected(added.error());
  auto statement = preparedWith(connection,
                                "SELECT f.rowid, nuvaro_phrase_counts(transcript_fts), "
                                "nuvaro_average_tokens(transcript_fts) FROM " +
                                    timePlan.from + " WHERE " + timePlan.where.joined() +
                                    " ORDER BY f.rowid DESC LIMIT " + std::to_string(kRelevanceCandidateLimit),
                                timePlan.where.arguments);
  if (!statement) return std::unexpected(statement.error());
  std::vector<PhraseCandidate> candidates;
  double average = 0;
  auto read = platform::eachRow(*statement, [&](const platform::Statement& row)
                                                -> std::expected<void, platform::SqlError> {
    auto rowID = row.int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    auto counts = row.int64(1);
    if (!counts) return std::unexpected(counts.error());
    auto rowAverage = row.real(2);
    if (!rowAverage) return std::unexpected(rowAverage.error());
    average = *rowAverage;
    candidates.push_back({*rowID, static_cast<int>(*counts >> kCountBits),
                          static_cast<int>(static_cast<std::uint32_t>(*counts))});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return relevanceRanking(std::move(candidates), average, limit);
}

}  // namespace nuvaro::store
