// NuvaroWorker itself through its socket, each beside its limit in the same
// run: a ping through the service against the raw transport's ping-pong
// (BM_RawPingPong), and 10 s of English speech transcribed through the
// socket against the same engine called directly.
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bench/worker/bench_timing.h"
#include "bench/worker/running_worker.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"
#include "worker/protocol/client/worker_client.h"

namespace nuvaro::worker {
namespace {

void BM_ServicePing(benchmark::State& state) {
  RunningWorker worker;
  auto client = worker.connect();
  if (!client) return state.SkipWithError("the worker never listened");
  Signal replied;
  long count = 0;
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    client->ping([&](auto) { replied.notify(); });
    replied.waitFor(++count);
    timings.add(state, Clock::now() - start);
  }
  timings.report(state);
}

// Ten seconds of speech: the espeak-ng sentence again and again, each
// followed by half a second of silence.
std::optional<std::vector<float>> tenSecondsOfSpeech() {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) return std::nullopt;
  std::vector<float> audio;
  while (audio.size() < 160000) {
    audio.insert(audio.end(), sentence->begin(), sentence->end());
    audio.resize(audio.size() + 8000, 0.0f);
  }
  audio.resize(160000);
  return audio;
}

void reportRealTimeFactor(benchmark::State& state, Timings& timings) {
  timings.report(state);
  state.counters["rtf"] = state.counters["median_us"] / 1e6 / 10.0;
}

void BM_ServiceTranscribeTenSeconds(benchmark::State& state) {
  const auto audio = tenSecondsOfSpeech();
  if (!audio) return state.SkipWithError("espeak-ng or sox is not installed");
  RunningWorker worker;
  auto client = worker.connect();
  if (!client) return state.SkipWithError("the worker never listened");
  std::promise<bool> chosen;
  client->useTranscriptionLanguage("en", [&](auto outcome) { chosen.set_value(outcome.decoded.has_value()); });
  if (!chosen.get_future().get()) return state.SkipWithError("English did not load");
  const auto pcm = pcmBytes(*audio);
  Timings timings;
  for (auto _ : state) {
    std::promise<bool> done;
    const auto start = Clock::now();
    client->transcribe(pcm, std::nullopt, [&](auto outcome) { done.set_value(outcome.decoded.has_value()); });
    const bool transcribed = done.get_future().get();
    timings.add(state, Clock::now() - start);
    if (!transcribed) return state.SkipWithError("the transcription failed");
  }
  reportRealTimeFactor(state, timings);
}

void BM_EngineTranscribeTenSeconds(benchmark::State& state) {
  const auto audio = tenSecondsOfSpeech();
  if (!audio) return state.SkipWithError("espeak-ng or sox is not installed");
  SpeechTranscriberEngine engine("en-US");
  if (!engine.transcribe(*audio)) return state.SkipWithError("the engine failed");  // loads the models once, as the worker's choice did
  Timings timings;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto texts = engine.transcribe(*audio);
    timings.add(state, Clock::now() - start);
    benchmark::DoNotOptimize(texts);
  }
  reportRealTimeFactor(state, timings);
}

BENCHMARK(BM_ServicePing)->UseManualTime()->MinTime(1.0);
BENCHMARK(BM_ServiceTranscribeTenSeconds)->UseManualTime()->Iterations(8);
BENCHMARK(BM_EngineTranscribeTenSeconds)->UseManualTime()->Iterations(8);

}  // namespace
}  // namespace nuvaro::worker
