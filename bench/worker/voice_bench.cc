// The speaker embedder and the diarizer on speech: milliseconds per 10 s
// window of the embedder beside its filterbank alone, and the diarizer's
// real-time factor through the engine beside the streaming diarizer alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "worker/engines/diarization/diarizer/streaming_diarizer.h"
#include "worker/engines/diarization/engine/sortformer_diarization_engine.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/voice/embedder/model_layer.h"
#include "worker/engines/voice/embedder/speaker_embedder.h"

namespace nuvaro::worker {
namespace {

// The source tree: __FILE__ is relative to the build folder, two levels above
// this program.
std::filesystem::path sourceTree() {
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    file = program.parent_path().parent_path() / file;
  }
  return std::filesystem::weakly_canonical(file).parent_path().parent_path().parent_path();
}

const std::filesystem::path kSource = sourceTree();
const std::filesystem::path kDiarizationModels = kSource / "worker/engines/diarization/models/classical";
const std::filesystem::path kEmbeddingModels = kSource / "worker/engines/voice/models/spectral";

// 10 s of espeak-ng speech in two voices; noise-like audio when it is missing.
const std::vector<float>& tenSeconds() {
  static const std::vector<float> samples = [] {
    std::vector<float> made;
    const char* voices[] = {"en-us+m3", "en-us+f3"};
    for (int i = 0; made.size() < 160000; ++i) {
      auto spoken = testing::spokenSentence("the children built a fort out of cardboard boxes", voices[i % 2]);
      if (!spoken) break;
      made.insert(made.end(), spoken->begin(), spoken->end());
    }
    if (made.size() < 160000) {
      std::mt19937 random(7);
      std::normal_distribution<float> noise(0, 0.1f);
      made.resize(160000);
      for (float& sample : made) sample = noise(random);
    }
    made.resize(160000);
    return made;
  }();
  return samples;
}

void BM_EmbedTenSeconds(benchmark::State& state) {
  auto embedder = SpeakerEmbedder::load(kEmbeddingModels);
  if (!embedder) return state.SkipWithError("speaker-embedding models missing");
  for (auto _ : state) benchmark::DoNotOptimize((*embedder)->embed(tenSeconds()));
}
BENCHMARK(BM_EmbedTenSeconds)->Unit(benchmark::kMillisecond);

void BM_FilterbankTenSeconds(benchmark::State& state) {
  auto fbank = loadModel(kEmbeddingModels / kFBankModelName);
  if (!fbank) return state.SkipWithError("speaker-embedding models missing");
  FeatureMap inputs;
  inputs.emplace("audio", Tensor{{1, 1, 160000}, tenSeconds()});
  for (auto _ : state) benchmark::DoNotOptimize((*fbank)->predict(inputs));
}
BENCHMARK(BM_FilterbankTenSeconds)->Unit(benchmark::kMillisecond);

// One stream of 10 s segments, each through the engine (the diarization runs
// on the shared pool, so only the wall time counts); the real-time factor is
// the time per segment over 10 s.
void BM_DiarizeTenSecondSegments(benchmark::State& state) {
  auto engine = SortformerDiarizationEngine::load(kDiarizationModels, platform::Logger("Diarization", platform::LogLevel::fault));
  if (!engine) return state.SkipWithError("diarization models missing");
  double now = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize((*engine)->turns(tenSeconds(), SpeakerRequest{platform::UUID::random(), "bench", true}, now));
    now += 10;
  }
}
BENCHMARK(BM_DiarizeTenSecondSegments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamingDiarizerTenSeconds(benchmark::State& state) {
  auto models = loadDiarizerModels(kDiarizationModels);
  if (!models) return state.SkipWithError("diarization models missing");
  auto diarizer = StreamingDiarizer::make(*models);
  if (!diarizer) return state.SkipWithError("no voice detector");
  for (auto _ : state) {
    benchmark::DoNotOptimize((*diarizer)->process(tenSeconds()));
    benchmark::DoNotOptimize((*diarizer)->timeline());
  }
}
BENCHMARK(BM_StreamingDiarizerTenSeconds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvaro::worker
