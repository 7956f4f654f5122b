// The name finder at the size the connection graph meets on years of
// recordings with notes: thousands of companies and people searched for in
// thousands of note chunks. Reports the automaton's size beside what a dense
// table of 256 four-byte entries per state would take.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/connections/connection_map.h"
#include "core/connections/name_finder.h"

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

BENCHMARK(BM_NameFinderBuild)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameFinderSearch)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
