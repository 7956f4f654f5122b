// Live-preview latency, from the append of a piece of audio to the text it
// brings: through the connection's preview streams (start, conversion, the
// preview and its id filter) against the recogniser's analyzer fed the same
// pieces directly, in one run. Pieces of 0.1 s arrive in real time, as a
// recording sends them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "worker/engines/speech/preview/preview_streams.h"
#include "worker/engines/speech/recognizer/speech_analyzer.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/transcription/transcription_engine_slot.h"

namespace nuvaro::worker {
namespace {

using Clock = std::chrono::steady_clock;

// At the 16 kHz the buffers below are made with, 1600 samples last as long as kPieceInterval;
// change one without the other and the pieces no longer arrive in real time.
constexpr std::size_t kPieceSamples = 1600;  // 0.1 s
constexpr auto kPieceInterval = std::chrono::milliseconds(100);
// Each pass replays the whole sentence, and the texts of all passes go into one probe, so the
// percentiles rest on more than one utterance.
constexpr int kPasses = 4;

// The sentence and half a second of silence, in pieces; empty when espeak-ng
// or sox is missing.
std::vector<std::vector<float>> pieces() {
  auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) return {};
  sentence->resize(sentence->size() + 8000, 0.0f);
  std::vector<std::vector<float>> split;
  for (std::size_t at = 0; at < sentence->size(); at += kPieceSamples) {
    const auto begin = sentence->begin() + static_cast<std::ptrdiff_t>(at);
    // The last piece may be shorter: 20,000 samples give twelve pieces of 1600 and one of 800.
    split.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(std::min(kPieceSamples, sentence->size() - at)));
  }
  return split;
}

// Times each text from the start of the latest append before it.
class LatencyProbe {
 public:
  void appending() { lastAppend_.store(Clock::now().time_since_epoch().count()); }
  void textArrived() {
    // The clock is read before the lock is taken, so waiting for the mutex does not count as
    // latency.
    const auto since = Clock::now().time_since_epoch().count() - lastAppend_.load();
    std::lock_guard lock(mutex_);
    // Ticks to milliseconds: with a nanosecond clock, 2,500,000 ticks become 2.5.
    milliseconds_.push_back(static_cast<double>(since) * 1e3 * Clock::period::num / Clock::period::den);
  }
  void report(benchmark::State& state) {
    std::lock_guard lock(mutex_);
    // With no texts the counters stay unset, and the indexing below needs at least one value.
    if (milliseconds_.empty()) return;
    std::sort(milliseconds_.begin(), milliseconds_.end());
    state.counters["median_ms"] = milliseconds_[milliseconds_.size() / 2];
    // The index stays below the size: 20 texts give index 18, a single text index 0.
    state.counters["p90_ms"] = milliseconds_[milliseconds_.size() * 9 / 10];
    state.counters["texts"] = static_cast<double>(milliseconds_.size());
  }

 private:
  std::atomic<Clock::rep> lastAppend_{0};
  std::mutex mutex_;
  std::vector<double> milliseconds_;
};

// Sends the pieces at their real-time pace, `send` taking each.
template <class Send>
void paced(const std::vector<std::vector<float>>& split, LatencyProbe& probe, Send send) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < split.size(); ++i) {
    // Due times count from the common start, so the time spent in `send` does not add up as drift;
    // a piece that is already late goes out at once.
    std::this_thread::sleep_until(start + kPieceInterval * static_cast<int>(i));
    // Stamped before `send`, so the cost of the call itself is part of the latency.
    probe.appending();
    send(split[i]);
  }
}

// Succeeds with an empty list, which gives the slot an engine to hold without a model to load.
class SilentEngine final : public TranscriptionEngine {
 public:
  TranscriptionOutcome transcribe(std::span<const float>) override { return std::vector<TranscribedText>{}; }
};

void BM_PreviewLatency(benchmark::State& state) {
  const auto split = pieces();
  if (split.empty()) return state.SkipWithError("espeak-ng or sox is not installed");
  auto slot = std::make_shared<TranscriptionEngineSlot>(
      std::make_shared<SilentEngine>(),
      [](const std::optional<TranscriptionModelChoice>&, const std::string&)
          -> std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> { return std::make_shared<SilentEngine>(); });
  if (!slot->useLanguage("en")) return state.SkipWithError("the slot did not switch to English");
  // Declared before the streams, whose callback holds it by reference, so it is destroyed after
  // them.
  LatencyProbe probe;
  auto streams = PreviewStreams::speechTranscriber(slot, [&](const std::string&, const std::string&) { probe.textArrived(); });
  // Runs on across iterations, so no two passes share a stream id.
  int pass = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPasses; ++i, ++pass) {
      const std::string id = std::to_string(pass);
      paced(split, probe, [&](const std::vector<float>& piece) { streams->append(id, piece); });
      streams->end(id);
    }
  }
  probe.report(state);
}

void BM_AnalyzerLatency(benchmark::State& state) {
  const auto split = pieces();
  if (split.empty()) return state.SkipWithError("espeak-ng or sox is not installed");
  LatencyProbe probe;
  for (auto _ : state) {
    for (int i = 0; i < kPasses; ++i) {
      auto module = std::make_shared<speech::SpeechTranscriber>("en-US", speech::TranscriberOptions{.reportVolatileResults = true});
      // Reads on its own thread because the pieces are being paced on this one; the loop ends when
      // the module has no more results.
      std::thread reader([&] {
        while (module->results().next()) probe.textArrived();
      });
      platform::AsyncStream<speech::AnalyzerInput> input;
      // Taken before `input` is moved into the analyzer; the pieces go in through it.
      auto feed = input.continuation();
      {
        speech::SpeechAnalyzer analyzer({module});
        if (!analyzer.start(std::move(input))) {
          reader.join();
          return state.SkipWithError("no en-US decoder");
        }
        paced(split, probe, [&](const std::vector<float>& piece) {
          auto buffer = speech::PCMBuffer::make({16000, 1}, static_cast<std::uint32_t>(piece.size()));
          std::copy(piece.begin(), piece.end(), buffer->floatChannelData(0));
          buffer->setFrameLength(static_cast<std::uint32_t>(piece.size()));
          feed.yield(speech::AnalyzerInput{std::move(*buffer)});
        });
        // Closes the input first, as the call after it works through to the input's end.
        feed.finish();
        (void)analyzer.finalizeAndFinishThroughEndOfInput();
      }
      // Waits for the pass's last texts, so none is timed against the next pass's appends or
      // missed by the report.
      reader.join();
    }
  }
  probe.report(state);
}

}  // namespace

// One iteration already holds all the passes; its time is mostly the pacing, and the latencies are
// in the counters.
BENCHMARK(BM_PreviewLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzerLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace nuvaro::worker
