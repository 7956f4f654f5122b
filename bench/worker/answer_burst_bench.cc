// Answer turns in a burst of batch transcriptions, beside the same turns
// alone, through the scripted worker program (whose system language model
// answers every English step), for the program built here beside an
// earlier build (NUVARO_BENCH_BEFORE_SCRIPTED_WORKER), their rounds
// alternating in one run. Each iteration sends the answer turns at once on one connection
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
    const AssistantTurn turn{std::to_string(i), {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "en"};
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

// One worker program and its figures over the iterations.
struct Measured {
  explicit Measured(std::string program) : worker(std::move(program)) {}
  RunningWorker worker;
  std::unique_ptr<WorkerClient> client;
  std::vector<double> quietMedian, quietMax, burstMedian, burstMax, span, waitOverSpan;
  int failed = 0;

  bool start(const Data& pcm, int turns) {
    client = worker.connect();
    std::promise<bool> chosen;
    if (!client || !client->useTranscriptionLanguage("en", [&](auto outcome) { chosen.set_value(outcome.decoded.has_value()); }) ||
        !chosen.get_future().get()) {
      return false;
    }
    runRound(*client, &pcm, turns);  // loads the batch decoders once
    return true;
  }

  void measure(const Data& pcm, int turns) {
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
  }

  void report(benchmark::State& state, const std::string& prefix) const {
    state.counters[prefix + "quiet_turn_median_ms"] = median(quietMedian);
    state.counters[prefix + "quiet_turn_max_ms"] = median(quietMax);
    state.counters[prefix + "burst_turn_median_ms"] = median(burstMedian);
    state.counters[prefix + "burst_turn_max_ms"] = median(burstMax);
    state.counters[prefix + "batch_span_ms"] = median(span);
    state.counters[prefix + "wait_over_span"] = median(waitOverSpan);
    state.counters[prefix + "failed"] = failed;
  }
};

// Both programs side by side, their rounds alternating (the first to go
// alternates too), so that the machine's load falls on both alike.
void BM_AnswerTurnsInABurstOfBatches(benchmark::State& state) {
  const char* before = std::getenv("NUVARO_BENCH_BEFORE_SCRIPTED_WORKER");
  if (!before) return state.SkipWithError("NUVARO_BENCH_BEFORE_SCRIPTED_WORKER is not set");
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) return state.SkipWithError("espeak-ng or sox is not installed");
  const Data pcm = pcmBytes(*sentence);
  // 8 turns, or one more than the worker's call threads (one per hardware thread).
  const int turns = state.range(0) == 0 ? kTurns : static_cast<int>(std::thread::hardware_concurrency()) + 1;

  Measured earlier(before), built(NUVARO_SCRIPTED_WORKER_PROGRAM);
  if (!earlier.start(pcm, turns) || !built.start(pcm, turns)) return state.SkipWithError("English did not load");
  bool earlierFirst = true;
  for (auto _ : state) {
    const auto started = Clock::now();
    if (earlierFirst) earlier.measure(pcm, turns);
    built.measure(pcm, turns);
    if (!earlierFirst) earlier.measure(pcm, turns);
    earlierFirst = !earlierFirst;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  earlier.report(state, "before_");
  built.report(state, "after_");
  state.counters["turns"] = turns;
}

}  // namespace

// The turns: 0 for 8, 1 for one more than the call threads.
BENCHMARK(BM_AnswerTurnsInABurstOfBatches)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

}  // namespace nuvaro::worker
