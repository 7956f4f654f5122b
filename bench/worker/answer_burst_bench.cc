// Answer turns in a burst of batch transcriptions, beside the same turns
// alone, through the scripted worker program (whose system language model
// answers every English step), for the program built here and, with
// NUVARO_BENCH_BEFORE_SCRIPTED_WORKER set, an earlier build in the same
// run. Each iteration sends the answer turns at once on one connection
// (quiet), then a batch transcription of the espeak-ng sentence, the turns
// and 7 more batches (burst). A turn's latency runs from its send to its
// reply; the batches' span from the first send to the last batch's reply.
// With 8 turns every call finds a call thread; with one more turn than
// there are call threads, waiting turns would hold them all.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/worker/bench_timing.h"
#include "bench/worker/running_worker.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/protocol/audio.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
constexpr int kTurns = 8;
constexpr int kBatches = 8;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The replies of one round: each turn's latency, and the batches' span.
struct Round {
  std::vector<double> turnMs;
  double batchSpanMs = 0;
  int failed = 0;
};

// Sends the first batch (with `pcm`), then `turns` answer turns, then the
// other batches, all at once, and waits for every reply.
Round runRound(WorkerClient& client, const Data* pcm, int turns) {
  std::mutex mutex;
  Round round;
  Signal replied;
  const auto start = Clock::now();
  const auto since = [start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  const int batches = pcm ? kBatches : 0;
  const auto sendBatch = [&] {
    client.transcribe(*pcm, std::nullopt, [&](auto outcome) {
      std::lock_guard lock(mutex);
      round.batchSpanMs = std::max(round.batchSpanMs, since());
      if (!outcome.decoded) ++round.failed;
      replied.notify();
    });
  };
  if (batches > 0) sendBatch();
  for (int i = 0; i < turns; ++i) {
    const auto sent = since();
    const AssistantTurn turn{"t" + std::to_string(i), {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "en"};
    client.respond(turn, [&, sent](auto outcome) {
      std::lock_guard lock(mutex);
      round.turnMs.push_back(since() - sent);
      if (!outcome.decoded) ++round.failed;
      replied.notify();
    });
  }
  for (int i = 1; i < batches; ++i) sendBatch();
  replied.waitFor(turns + batches);
  return round;
}

void BM_AnswerTurnsInABurstOfBatches(benchmark::State& state) {
  std::string program = NUVARO_SCRIPTED_WORKER_PROGRAM;
  if (state.range(0) == 0) {
    const char* before = std::getenv("NUVARO_BENCH_BEFORE_SCRIPTED_WORKER");
    if (!before) return state.SkipWithError("NUVARO_BENCH_BEFORE_SCRIPTED_WORKER is not set");
    program = before;
  }
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) return state.SkipWithError("espeak-ng or sox is not installed");
  const Data pcm = pcmBytes(*sentence);

  RunningWorker worker(program);
  auto client = worker.connect();
  std::promise<bool> chosen;
  if (!client || !client->useTranscriptionLanguage("en", [&](auto outcome) { chosen.set_value(outcome.decoded.has_value()); }) ||
      !chosen.get_future().get()) {
    return state.SkipWithError("English did not load");
  }
  // 8 turns, or one more than the worker's call threads (one per hardware thread).
  const int turns = state.range(1) == 0 ? kTurns : static_cast<int>(std::thread::hardware_concurrency()) + 1;
  runRound(*client, &pcm, turns);  // loads the batch decoders once

  std::vector<double> quietMedian, quietMax, burstMedian, burstMax, span, waitOverSpan;
  int failed = 0;
  for (auto _ : state) {
    const Round quiet = runRound(*client, nullptr, turns);
    const Round burst = runRound(*client, &pcm, turns);
    failed += quiet.failed + burst.failed;
    const double burstWorst = *std::max_element(burst.turnMs.begin(), burst.turnMs.end());
    const double quietWorst = *std::max_element(quiet.turnMs.begin(), quiet.turnMs.end());
    quietMedian.push_back(median(quiet.turnMs));
    quietMax.push_back(quietWorst);
    burstMedian.push_back(median(burst.turnMs));
    burstMax.push_back(burstWorst);
    span.push_back(burst.batchSpanMs);
    // The longest a turn waited beyond what it takes alone, against the batches' span.
    waitOverSpan.push_back((burstWorst - quietWorst) / burst.batchSpanMs);
    state.SetIterationTime(burstWorst / 1000);
  }
  state.counters["quiet_turn_median_ms"] = median(quietMedian);
  state.counters["quiet_turn_max_ms"] = median(quietMax);
  state.counters["burst_turn_median_ms"] = median(burstMedian);
  state.counters["burst_turn_max_ms"] = median(burstMax);
  state.counters["batch_span_ms"] = median(span);
  state.counters["wait_over_span"] = median(waitOverSpan);
  state.counters["failed"] = failed;
  state.counters["turns"] = turns;
}

}  // namespace

// The program (0: the earlier build, 1: this one) and the turns (0: 8, 1:
// one more than the call threads).
BENCHMARK(BM_AnswerTurnsInABurstOfBatches)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace nuvaro::worker
