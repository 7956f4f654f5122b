// The enrichment pipeline's own cost over a two-hour transcript (3,000 lines,
// about 150,000 characters) with a model that answers at once, beside the
// numbering of the same lines alone.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/tasks/timer_race.h"
#include "worker/engines/language/enrichment_output_types.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/line_numbering.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

// Answers every call at once: key lines name the first five lines of their
// chunk, the other calls give a few records citing the prompt's first line.
class InstantModel final : public SystemLanguageModel {
 public:
  ModelAvailability availability() const override { return {}; }
  std::expected<GeneratedContent, ModelFailure> respond(const GenerationRequest& request,
                                                        const platform::CancellationToken&) const override {
    std::int64_t first = std::stoll(request.prompt.empty() ? "1" : request.prompt.substr(1));
    const std::string& type = request.schema.typeName;
    if (type == "KeyLineNumbers") return KeyLineNumbers{{first, first + 1, first + 2, first + 3, first + 4}}.generatedContent();
    if (type == "SummaryOutput") {
      return SummaryOutput{"見積もりの打ち合わせ", {{"見積もりを送る", {first}}, {"納期は来月", {first + 2}}}, {"見積もり"}, "A社"}
          .generatedContent();
    }
    if (type == "ActionItemsOutput") return ActionItemsOutput{{{"資料を送る" + std::to_string(first), {first}, "金曜"}}}.generatedContent();
    if (type == "TheirCommitmentsOutput") return TheirCommitmentsOutput{{{"連絡する", {first}, ""}}}.generatedContent();
    if (type == "EventsOutput") return EventsOutput{{{"納期が決まった", "決定", {first}, "来月", {"田中"}, {"A社"}, {}}}}.generatedContent();
    return SpeakerNamesOutput{{{"相手A", "田中", first}}}.generatedContent();
  }
};

// 3,000 lines of about 50 characters (150,000 in all), the user speaking every third line,
// someone addressed by name every hundred lines.
EnrichmentRequest twoHourTranscript() {
  EnrichmentRequest request;
  request.language = "ja";
  request.knownCounterparts = {"A社", "B社"};
  for (int i = 0; i < 3000; ++i) {
    bool isUser = i % 3 == 2;
    std::string text = i % 100 == 50 ? "田中さん、" : "";
    text += "来週までに見積もりの資料をまとめて、A社の担当の方に送ることになりました";
    request.lines.push_back({isUser, isUser ? "自分" : "相手A", text});
  }
  return request;
}

void BM_EnrichTwoHourTranscript(benchmark::State& state) {
  FoundationModelsEngine engine(60s, 300s, std::make_shared<InstantModel>());
  EnrichmentRequest request = twoHourTranscript();
  for (auto _ : state) {
    auto result = engine.enrich(request);
    if (!result) state.SkipWithError("enrichment failed");
    benchmark::DoNotOptimize(result);
  }
  auto lines = numberedLines(request.lines);
  state.counters["characters"] = static_cast<double>(characterTotal(lines));
  // Model calls per enrichment: one per chunk and per batch, then four.
  state.counters["calls"] = static_cast<double>(summaryChunks(lines, 2000).size() +
                                                windowBatches(userLineWindows(lines), 2000).size() + 4);
}
BENCHMARK(BM_EnrichTwoHourTranscript)->Unit(benchmark::kMillisecond);

// One guided generation with the instant model: a session, the model's
// answer, its decoding and the race against the time-out.
void BM_OneInstantGeneration(benchmark::State& state) {
  FoundationModelsEngine engine(60s, 300s, std::make_shared<InstantModel>());
  for (auto _ : state) benchmark::DoNotOptimize(engine.generate<KeyLineNumbers>("i", "[1] 相手A: はい"));
}
BENCHMARK(BM_OneInstantGeneration)->Unit(benchmark::kMicrosecond);

// The race alone, around an operation that returns at once: what every
// model call pays for its time-out.
void BM_OneRaceAlone(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::raceWithTimer<int>(60s, [](const platform::CancellationToken&) { return 1; }));
  }
}
BENCHMARK(BM_OneRaceAlone)->Unit(benchmark::kMicrosecond);

void BM_NumberTwoHourTranscript(benchmark::State& state) {
  EnrichmentRequest request = twoHourTranscript();
  for (auto _ : state) benchmark::DoNotOptimize(numberedLines(request.lines));
}
BENCHMARK(BM_NumberTwoHourTranscript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvaro::worker
