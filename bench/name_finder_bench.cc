// The name finder at the size the connection graph meets on years of
// recordings with notes: thousands of companies and people searched for in
// thousands of note chunks. Reports the automaton's size beside what a dense
// table of 256 four-byte entries per state would take; and, on the large
// generated store's own note chunks and names, the search beside the same
// automaton walked at every place, interleaved in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/generator/data_folder_generator.h"
#include "bench/generator/store_cache.h"
#include "core/connections/connection_key.h"
#include "core/connections/connection_map.h"
#include "core/connections/name_finder.h"
#include "platform/sql/connection.h"
#include "platform/text/graphemes.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;

// Patterns as the map makes them: every company key, and company key + "の"
// + person key for each of its people, each with its two full-width forms.
std::vector<std::string> patterns(int companies, int peoplePerCompany) {
  std::vector<std::string> result;
  auto addVariants = [&](const std::string& text) {
    for (std::string variant : {text, core::fullWidthForm(text), core::fullWidthCapitalForm(text)}) {
      if (std::find(result.end() - std::min<std::ptrdiff_t>(result.size(), 2), result.end(), variant) == result.end()) {
        result.push_back(std::move(variant));
      }
    }
  };
  for (int company = 0; company < companies; ++company) {
    const std::string key = (company % 2 == 0 ? "株式会社テスト" : "acme trading ") + std::to_string(company);
    addVariants(key);
    for (int person = 0; person < peoplePerCompany; ++person) {
      addVariants(key + "の" + (person % 2 == 0 ? "田中" : "suzuki") + std::to_string(person));
    }
  }
  return result;
}

// A chunk of about 600 bytes of mixed Japanese and English text naming a few.
std::string chunk(int index) {
  std::string text;
  while (text.size() < 600) {
    text += "会議のメモ: 株式会社テスト" + std::to_string(index % 500 * 2) + "の田中" + std::to_string(index % 10 * 2) +
            "さんと打ち合わせ。Acme Trading " + std::to_string(index % 500 * 2 + 1) + " will follow up. ";
  }
  return text;
}

void BM_NameFinderBuild(benchmark::State& state) {
  const auto list = patterns(static_cast<int>(state.range(0)), 10);
  for (auto _ : state) {
    core::NameFinder finder = core::NameFinder::build(list);
    benchmark::DoNotOptimize(finder);
    state.counters["patterns"] = static_cast<double>(list.size());
    state.counters["states"] = static_cast<double>(finder.stateCount());
    state.counters["table_mb"] = static_cast<double>(finder.byteSize()) / 1e6;
    state.counters["dense_table_mb"] = static_cast<double>(finder.stateCount()) * 1024.0 / 1e6;
  }
}

void BM_NameFinderSearch(benchmark::State& state) {
  const core::NameFinder finder = core::NameFinder::build(patterns(static_cast<int>(state.range(0)), 10));
  std::vector<std::string> chunks;
  for (int index = 0; index < 10'000; ++index) chunks.push_back(chunk(index));
  std::size_t bytes = 0;
  for (const auto& text : chunks) bytes += text.size();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& text : chunks) found += finder.find(text).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The large generated store's note chunk texts and the patterns the map
// would search them for, read once.
struct StoreCase {
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  std::vector<std::string> patterns;
  std::string error;  // why there is none
};

// Rows of one statement over the store, each as its text columns.
std::vector<std::vector<std::string>> rowsOf(platform::Connection& connection, std::string_view sql, int columns) {
  std::vector<std::vector<std::string>> rows;
  auto statement = connection.prepare(sql);
  if (!statement) return rows;
  while (statement->step().value_or(false)) {
    std::vector<std::string> row;
    for (int column = 0; column < columns; ++column) row.push_back(statement->text(column).value_or(""));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The patterns as the map makes them, approximated from the rows: the key of
// every session counterpart and company event name that has two graphemes,
// and for every named speaker of a session with a counterpart, and every
// person event name of such a session, counterpart key + "の" + person key;
// each under spellingVariants.
StoreCase readStoreCase() {
  StoreCase result;
  const char* folder = std::getenv("NUVARO_BENCH_STORES");
  if (folder == nullptr || *folder == '\0') {
    result.error = "NUVARO_BENCH_STORES is not set";
    return result;
  }
  // The large store of the other benchmarks (1M segments, reading by
  // outside tools on, 100k memory items), only read: never generated here.
  const std::string name = "segments-1000000-seed-" + std::to_string(bench::kDefaultGeneratorSeed) +
                           "-tools-memory-100000-v" + std::to_string(bench::kGeneratorVersion);
  const std::filesystem::path database = std::filesystem::path(folder) / name / store::kDatabaseFileName;
  auto connection = platform::Connection::open(database, platform::OpenMode::readOnly);
  if (!connection) {
    result.error = "no large store at " + database.string();
    return result;
  }
  for (auto& row : rowsOf(*connection, "SELECT text FROM note_chunks ORDER BY rowid", 1)) {
    result.bytes += row[0].size();
    result.texts.push_back(std::move(row[0]));
  }
  std::set<std::string> keys;
  for (const auto& row : rowsOf(*connection,
                                "SELECT DISTINCT counterpart FROM sessions WHERE counterpart IS NOT NULL UNION "
                                "SELECT DISTINCT name FROM event_entities WHERE kind = 'company'",
                                1)) {
    std::string key = core::connectionKey(row[0]);
    if (platform::graphemeCountExceeds(key, 1)) keys.insert(std::move(key));
  }
  std::set<std::string> pairs;
  for (const auto& row : rowsOf(*connection,
                                "SELECT DISTINCT s.counterpart, COALESCE(p.user_name, p.auto_name) FROM session_speakers p "
                                "JOIN sessions s ON s.id = p.session_id WHERE s.counterpart IS NOT NULL AND "
                                "COALESCE(p.user_name, p.auto_name) IS NOT NULL UNION "
                                "SELECT DISTINCT s.counterpart, n.name FROM event_entities n JOIN events e ON e.id = "
                                "n.event_id JOIN sessions s ON s.id = e.session_id WHERE n.kind = 'person' AND "
                                "s.counterpart IS NOT NULL",
                                2)) {
    const std::string company = core::connectionKey(row[0]);
    const std::string person = core::connectionKey(row[1]);
    if (!company.empty() && !person.empty()) pairs.insert(company + "の" + person);
  }
  for (const auto* list : {&keys, &pairs}) {
    for (const std::string& spelling : *list) {
      for (std::string& variant : core::spellingVariants(spelling)) result.patterns.push_back(std::move(variant));
    }
  }
  return result;
}

const StoreCase& storeCase() {
  static const StoreCase loaded = readStoreCase();
  return loaded;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Every note chunk of the large store searched with the trie walked at
// every place and as addFound searches, passing over the places where no
// pattern can begin, in turn (interleaved, so that both meet the same
// load), each pass timed; the medians of the passes in MB/s and their
// ratio. Also counts the chunks on which the two differ (none is right).
void BM_NameFinderStoreSearch(benchmark::State& state) {
  const StoreCase& store = storeCase();
  if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
  // Arg 1 adds a company of two ASCII letters: the shortest pattern then has
  // two bytes, and every place of the text is tested.
  std::vector<std::string> patterns = store.patterns;
  if (state.range(0) == 1) {
    for (std::string& variant : core::spellingVariants("hp")) patterns.push_back(std::move(variant));
    state.SetLabel("with a two-letter company");
  }
  const core::NameFinder finder = core::NameFinder::build(patterns);
  std::size_t differing = 0;
  std::size_t found = 0;
  std::vector<std::int32_t> before;
  std::vector<std::int32_t> after;
  for (const std::string& text : store.texts) {
    before.clear();
    after.clear();
    finder.addFoundWalkingEveryPlace(text, before);
    finder.addFound(text, after);
    differing += before != after ? 1 : 0;
    found += after.size();
  }
  std::vector<double> walkedSeconds;
  std::vector<double> skippedSeconds;
  using Search = void (core::NameFinder::*)(std::string_view, std::vector<std::int32_t>&) const;
  auto timed = [&](Search search, std::vector<double>& seconds) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int32_t> numbers;
    for (const std::string& text : store.texts) {
      numbers.clear();
      (finder.*search)(text, numbers);
      benchmark::DoNotOptimize(numbers.data());
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  for (auto _ : state) {
    timed(&core::NameFinder::addFoundWalkingEveryPlace, walkedSeconds);
    timed(&core::NameFinder::addFound, skippedSeconds);
  }
  const double megabytes = static_cast<double>(store.bytes) / 1e6;
  state.counters["chunks"] = static_cast<double>(store.texts.size());
  state.counters["text_mb"] = megabytes;
  state.counters["patterns"] = static_cast<double>(patterns.size());
  state.counters["found"] = static_cast<double>(found);
  state.counters["differing_chunks"] = static_cast<double>(differing);
  state.counters["every_place_mb_s"] = megabytes / median(walkedSeconds);
  state.counters["skipping_mb_s"] = megabytes / median(skippedSeconds);
  state.counters["speedup"] = median(walkedSeconds) / median(skippedSeconds);
  state.counters["table_mb"] = static_cast<double>(finder.byteSize()) / 1e6;
}

BENCHMARK(BM_NameFinderBuild)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameFinderSearch)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameFinderStoreSearch)->Arg(0)->Arg(1)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
