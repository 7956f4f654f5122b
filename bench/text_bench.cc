// Throughput of the text layer over a long mixed Japanese and English
// transcript, the shape of text it spends most of its time on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace {

using namespace nuvaro::platform;

// The lambda runs on the first call only, and later calls return the same vector, so the
// references the benchmarks hold stay valid. Each benchmark calls this before its timed loop,
// which keeps the building out of the measurement.
const std::vector<std::string>& transcriptLines() {
  static const std::vector<std::string> lines = [] {
    const std::vector<std::string> samples = {
        "今日は新しいプロジェクトのキックオフMTGでした。",
        "Let's sync on the Q3 roadmap before Friday.",
        "ＡＰＩの仕様をｶﾞｲﾄﾞﾗｲﾝに合わせて修正する、期限は①月曜②水曜。",
        "田中さん：「来週のdemoはZoomでやりましょう👍🏽」",
        "The release is blocked on the iOS build 🇯🇵 team.\r\n",
        "えーと、そうですね、ｱﾝｹｰﾄの結果を見てから決めたいと思います。",
        "Action items: update the deck, email Sato-san, book the room.",
        "café résumé naïve — déjà vu 👨‍👩‍👧‍👦",
    };
    std::vector<std::string> built;
    // Cycles through the samples so that neighbouring lines differ in script: with 8 samples, 4096
    // lines hold each one 512 times, and i = 9 picks sample 1.
    for (int i = 0; i < 4096; ++i) built.push_back(samples[static_cast<std::size_t>(i) % samples.size()]);
    return built;
  }();
  return lines;
}

// Counts UTF-8 bytes of the lines alone, without separators, so it fits only the benchmarks that
// go line by line.
std::size_t totalBytes() {
  std::size_t bytes = 0;
  for (const auto& line : transcriptLines()) bytes += line.size();
  return bytes;
}

void BM_GraphemeCountLines(benchmark::State& state) {
  const auto& lines = transcriptLines();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& line : lines) total += graphemeCount(line);
    benchmark::DoNotOptimize(total);
  }
  // Bytes of one pass times the passes run; the library divides this by the measured time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes()));
}
BENCHMARK(BM_GraphemeCountLines);

// One call over all lines joined. The added newlines make the text 4096 bytes longer than
// totalBytes(), hence text.size() below.
void BM_GraphemeCountWholeText(benchmark::State& state) {
  std::string text;
  for (const auto& line : transcriptLines()) text += line + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(graphemeCount(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GraphemeCountWholeText);

void BM_GraphemeCountAscii(benchmark::State& state) {
  std::string text;
  // Pure ASCII, yet CR LF forms one grapheme cluster in Unicode, so each 63-byte line has 62
  // clusters.
  for (int i = 0; i < 2048; ++i) text += "Action items: update the deck, email Sato-san, book the room.\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(graphemeCount(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GraphemeCountAscii);

void BM_NfkcLines(benchmark::State& state) {
  const auto& lines = transcriptLines();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& line : lines) total += nfkc(line).size();
    benchmark::DoNotOptimize(total);
  }
  // Throughput is over input bytes, since NFKC can change the length: "①" takes 3 bytes, its
  // normalized "1" takes one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes()));
}
BENCHMARK(BM_NfkcLines);

void BM_Utf16LengthLines(benchmark::State& state) {
  const auto& lines = transcriptLines();
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& line : lines) total += utf16Length(line);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(totalBytes()));
}
BENCHMARK(BM_Utf16LengthLines);

}  // namespace
