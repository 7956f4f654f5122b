// The reads nuvaro-mcp answers from, over generated stores of 10k, 100k and
// 1M segments: transcript search (a common word, a word too short for the
// full-text index, relevance order, a later page), counts, the session,
// action item and event lists, reading around a hit, and the host's search
// with a time of day.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/generator/store_cache.h"
#include "core/intelligence/query_language.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/statement.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"
#include "store/reader/store_reader.h"
#include "store/search/action_item_list.h"
#include "store/search/event_list.h"
#include "store/search/session_list.h"
#include "store/search/transcript_context.h"
#include "store/search/transcript_search.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;
using store::StoreReader;

std::filesystem::path cacheFolder() {
  if (const char* chosen = std::getenv("NUVARO_BENCH_STORES"); chosen != nullptr && *chosen != '\0') return chosen;
  return NUVARO_BENCH_STORE_CACHE;
}

// A read-only reader over the generated store of `segments` segments,
// generated on first use; none (with the reason in `error`) when that fails.
const StoreReader* readerFor(std::int64_t segments, std::string& error) {
  static std::mutex mutex;
  static std::map<std::int64_t, std::unique_ptr<StoreReader>> readers;
  std::lock_guard lock(mutex);
  if (auto found = readers.find(segments); found != readers.end()) return found->second.get();
  bench::GeneratorOptions options;
  options.segmentCount = segments;
  auto folder = bench::cachedDataFolder(cacheFolder(), options);
  if (!folder) {
    error = "generation failed: " + folder.error().detail;
    return nullptr;
  }
  auto reader = StoreReader::open(*folder / store::kDatabaseFileName);
  if (!reader) {
    error = "open failed: " + reader.error().message;
    return nullptr;
  }
  return readers.emplace(segments, std::make_unique<StoreReader>(std::move(*reader))).first->second.get();
}

const StoreReader* readerOrSkip(benchmark::State& state) {
  std::string error;
  const StoreReader* reader = readerFor(state.range(0), error);
  if (reader == nullptr) state.SkipWithError(error.c_str());
  return reader;
}

// Fails the benchmark when a read fails, so a broken read never reports a speed.
template <class Result>
bool keep(benchmark::State& state, const Result& result) {
  if (!result) {
    state.SkipWithError("read failed");
    return false;
  }
  benchmark::DoNotOptimize(*result);
  return true;
}

store::SegmentMatch termMatch(std::string term, bool byRelevance = false) {
  store::SegmentMatch match;
  match.terms = {std::move(term)};
  match.byRelevance = byRelevance;
  match.limit = 20;
  return match;
}

void searchFirstPage(benchmark::State& state, const store::SegmentMatch& match) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = store::searchSegments(*reader, match, core::RetrievalScope::all());
    if (!keep(state, found)) return;
    hits = found->items.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchCommonWordJa(benchmark::State& state) { searchFirstPage(state, termMatch("スケジュール")); }
void BM_SearchCommonWordEn(benchmark::State& state) { searchFirstPage(state, termMatch("release")); }
void BM_SearchShortWord(benchmark::State& state) { searchFirstPage(state, termMatch("予算")); }
void BM_SearchRareShortWord(benchmark::State& state) { searchFirstPage(state, termMatch("QA")); }
void BM_SearchRelevance(benchmark::State& state) { searchFirstPage(state, termMatch("スケジュール", true)); }

void BM_SearchTwoTerms(benchmark::State& state) {
  auto match = termMatch("予算");
  match.terms.push_back("万円です");
  searchFirstPage(state, match);
}

void BM_SearchCounterpartScope(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  const auto match = termMatch("スケジュール");
  const auto scope = core::RetrievalScope::counterpart("北斗システムズ");
  for (auto _ : state) {
    if (!keep(state, store::searchSegments(*reader, match, scope))) return;
  }
}

// The tenth page, reached by passing each page's last position on: every
// page should cost what the first one does.
void BM_SearchTenthPage(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  auto match = termMatch("スケジュール");
  for (int page = 0; page < 9; ++page) {
    auto found = store::searchSegments(*reader, match, core::RetrievalScope::all());
    if (!found || found->items.empty()) break;
    match.after = found->items.back().position;
  }
  for (auto _ : state) {
    if (!keep(state, store::searchSegments(*reader, match, core::RetrievalScope::all()))) return;
  }
}

void countMatches(benchmark::State& state, const store::SegmentMatch& match) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  std::int64_t segments = 0;
  for (auto _ : state) {
    auto counted = store::countSegments(*reader, match, core::RetrievalScope::all());
    if (!keep(state, counted)) return;
    segments = counted->items.empty() ? 0 : counted->items.front().segmentCount;
  }
  state.counters["segments"] = static_cast<double>(segments);
}

void BM_CountCommonWord(benchmark::State& state) { countMatches(state, termMatch("スケジュール")); }
void BM_CountShortWord(benchmark::State& state) { countMatches(state, termMatch("予算")); }
void BM_CountRelevance(benchmark::State& state) { countMatches(state, termMatch("スケジュール", true)); }

void BM_ListSessions(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  store::SessionMatch match;
  match.limit = 20;
  for (auto _ : state) {
    if (!keep(state, store::sessions(*reader, match, core::RetrievalScope::all()))) return;
  }
}

// One month of 2026 (in UTC), the way a question about "last month" reads.
core::DateInterval june2026() {
  return {platform::dateFromMillisecondsSince1970(1'780'272'000'000),
          platform::dateFromMillisecondsSince1970(1'782'864'000'000)};
}

void BM_ListSessionsInMonth(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  store::SessionMatch match;
  match.interval = june2026();
  match.limit = 20;
  for (auto _ : state) {
    if (!keep(state, store::sessions(*reader, match, core::RetrievalScope::all()))) return;
  }
}

void BM_ListSessionsByCounterpart(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  store::SessionMatch match;
  match.counterpart = "Globex";
  match.limit = 20;
  for (auto _ : state) {
    if (!keep(state, store::sessions(*reader, match, core::RetrievalScope::all()))) return;
  }
}

void BM_ListOpenActionItems(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  store::ActionItemMatch match;
  match.status = core::ActionStatus::open;
  match.limit = 20;
  for (auto _ : state) {
    if (!keep(state, store::actionItems(*reader, match, core::RetrievalScope::all()))) return;
  }
}

void BM_ListEvents(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  store::EventMatch match;
  match.limit = 20;
  for (auto _ : state) {
    if (!keep(state, store::events(*reader, match, core::RetrievalScope::all()))) return;
  }
}

void BM_ListEventsByEntity(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  store::EventMatch match;
  match.name = "田中";
  match.entityKind = core::EntityKind::person;
  match.limit = 20;
  for (auto _ : state) {
    if (!keep(state, store::events(*reader, match, core::RetrievalScope::all()))) return;
  }
}

// Five lines either side of a segment from the middle of the history.
void BM_Context(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  auto middle = reader->read([](platform::Connection& db) -> std::expected<std::string, platform::SqlError> {
    auto statement = db.prepare("SELECT id FROM transcript_segments ORDER BY seq LIMIT 1 OFFSET "
                                "(SELECT COUNT(*) / 2 FROM transcript_segments)");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return statement->text(0);
  });
  if (!middle) {
    state.SkipWithError("no middle segment");
    return;
  }
  for (auto _ : state) {
    if (!keep(state, store::context(*reader, *middle, 5, 5, core::RetrievalScope::all()))) return;
  }
}

// The host's search bar with a morning chip, built as the host builds it
// (core::makeSearchQuery): with the term "スケジュール" (range(2) 1), or
// without a term, each conversation's first morning segment (0). range(1)
// picks how morning is told: 0 the one offset of the moment of the call
// for every segment alike, 1 each segment's own offset in Tokyo (no clock
// change in the store's years), 2 in New York (two changes a year).
void BM_HostSearchMorning(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  const auto calendar = platform::Calendar::inTimeZone(state.range(1) == 2 ? "America/New_York" : "Asia/Tokyo");
  if (!calendar) return state.SkipWithError("no zone");
  core::ParsedQuery parsed;
  if (state.range(2) == 1) parsed.terms = {"スケジュール"};
  parsed.chips.push_back({"朝", {}, core::QueryFilter{core::QueryFilter::Time{core::TimeOfDay::morning}}});
  constexpr platform::Date kJuly2026 = 804'556'800;  // 2026-07-01T00:00Z, seconds since 2001
  core::SearchQuery query = core::makeSearchQuery(parsed, *calendar, kJuly2026, 20);
  if (state.range(1) == 0) query.calendar.reset();
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = reader->recentSegments(query);
    if (!keep(state, found)) return;
    hits = found->items.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The connection graph of the whole store, built in one read transaction,
// and one company's timeline (which builds the map once more).
void BM_ConnectionGraphBuild(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  for (auto _ : state) {
    auto graph = store::connectionGraph(*reader);
    if (!keep(state, graph)) return;
    state.counters["nodes"] = static_cast<double>(graph->nodes().size());
    state.counters["edges"] = static_cast<double>(graph->edges().size());
  }
}

void BM_ConnectionTimelineRead(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  for (auto _ : state) {
    auto timeline = store::connectionTimeline(*reader, "company:globex");
    if (!keep(state, timeline)) return;
    state.counters["items"] = static_cast<double>(timeline->items.size());
  }
}

// The assistant's reads over a store whose every action item has its
// commitment thread: the whole thread list, the list's statement stepped
// to its last row, the passes the list now reads (its limit), the related commitments of a session with a
// frequent counterpart, and a week of the updates feed.
void BM_AssistantThreadList(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  for (auto _ : state) {
    auto threads = reader->assistantThreads(std::nullopt);
    if (!keep(state, threads)) return;
    state.counters["threads"] = static_cast<double>(threads->size());
  }
}

void BM_AssistantThreadListSQL(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  const std::string sql = store::threadListSelect() + " ORDER BY t.last_activity_at DESC, t.id";
  for (auto _ : state) {
    auto rows = reader->read([&](platform::Connection& connection) -> std::expected<std::int64_t, platform::SqlError> {
      auto statement = connection.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      std::int64_t count = 0;
      while (true) {
        auto ready = statement->step();
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return count;
        ++count;
      }
    });
    if (!keep(state, rows)) return;
  }
}

// The passes the list reads its tables in, stepped to their last rows
// without decoding: the limit of the list as it is read now, where the
// statement above is that of the list as it was (and still the related
// commitments' and the feed's).
void BM_AssistantThreadListPasses(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  const std::vector<std::string> passes = {
      "SELECT t.id, t.kind, t.last_activity_at, t.read_at, t.closed_at IS NOT NULL, t.brief_day, t.action_item_id, "
      "t.newer_event_id, t.automation_run_id FROM assistant_threads t",
      "SELECT thread_id, id, role, body, text, created_at, rowid FROM assistant_messages",
      "SELECT id, text, status, segment_ids, owner, owner_speaker_key, due_text, due_at, snoozed_until, session_id "
      "FROM action_items",
      "SELECT id, title, started_at FROM sessions",
      "SELECT session_id, speaker_key, CASE WHEN ss.is_user_set = 1 THEN ss.user_name ELSE ss.auto_name END, "
      "merged_into FROM session_speakers ss",
      "SELECT id, text FROM events WHERE id IN (SELECT newer_event_id FROM assistant_threads)",
  };
  for (auto _ : state) {
    auto rows = reader->read([&](platform::Connection& connection) -> std::expected<std::int64_t, platform::SqlError> {
      std::int64_t count = 0;
      for (const std::string& sql : passes) {
        auto statement = connection.prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        while (true) {
          auto ready = statement->step();
          if (!ready) return std::unexpected(ready.error());
          if (!*ready) break;
          ++count;
        }
        statement->reset();
      }
      return count;
    });
    if (!keep(state, rows)) return;
  }
}

// A text the store holds, read once before timing.
std::string storedText(const StoreReader& reader, const std::string& sql) {
  auto text = reader.read([&](platform::Connection& connection) -> std::expected<std::string, platform::SqlError> {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->fetchOne([](platform::Statement& s) { return s.text(0); });
    if (!row) return std::unexpected(row.error());
    return row->value_or("");
  });
  return text.value_or("");
}

void BM_AssistantRelatedCommitments(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  const std::string session = storedText(
      *reader,
      "SELECT id FROM sessions WHERE counterpart = (SELECT counterpart FROM sessions WHERE counterpart IS NOT NULL "
      "GROUP BY counterpart ORDER BY COUNT(*) DESC LIMIT 1) ORDER BY started_at DESC LIMIT 1");
  for (auto _ : state) {
    auto related = reader->relatedCommitments(session);
    if (!keep(state, related)) return;
    state.counters["commitments"] = static_cast<double>(related->size());
  }
}

void BM_AssistantUpdates(benchmark::State& state) {
  const StoreReader* reader = readerOrSkip(state);
  if (reader == nullptr) return;
  const std::string newest = storedText(*reader, "SELECT CAST(MAX(created_at) AS TEXT) FROM assistant_threads");
  const platform::Date since =
      platform::dateFromMillisecondsSince1970(std::stoll(newest.empty() ? "0" : newest) - 7 * 86'400'000LL);
  for (auto _ : state) {
    auto updates = reader->assistantUpdates(since);
    if (!keep(state, updates)) return;
    state.counters["updates"] = static_cast<double>(updates->size());
  }
}

#define NUVARO_STORE_BENCHMARK(name) \
  BENCHMARK(name)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)

NUVARO_STORE_BENCHMARK(BM_SearchCommonWordJa);
NUVARO_STORE_BENCHMARK(BM_SearchCommonWordEn);
NUVARO_STORE_BENCHMARK(BM_SearchShortWord);
NUVARO_STORE_BENCHMARK(BM_SearchRareShortWord);
NUVARO_STORE_BENCHMARK(BM_SearchTwoTerms);
NUVARO_STORE_BENCHMARK(BM_SearchRelevance);
NUVARO_STORE_BENCHMARK(BM_SearchCounterpartScope);
NUVARO_STORE_BENCHMARK(BM_SearchTenthPage);
NUVARO_STORE_BENCHMARK(BM_CountCommonWord);
NUVARO_STORE_BENCHMARK(BM_CountShortWord);
NUVARO_STORE_BENCHMARK(BM_CountRelevance);
NUVARO_STORE_BENCHMARK(BM_ListSessions);
NUVARO_STORE_BENCHMARK(BM_ListSessionsInMonth);
NUVARO_STORE_BENCHMARK(BM_ListSessionsByCounterpart);
NUVARO_STORE_BENCHMARK(BM_ListOpenActionItems);
NUVARO_STORE_BENCHMARK(BM_ListEvents);
NUVARO_STORE_BENCHMARK(BM_ListEventsByEntity);
NUVARO_STORE_BENCHMARK(BM_Context);
BENCHMARK(BM_HostSearchMorning)->ArgsProduct({{1'000'000}, {0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssistantThreadList)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssistantThreadListSQL)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssistantThreadListPasses)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssistantRelatedCommitments)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssistantUpdates)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionGraphBuild)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ConnectionTimelineRead)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
