// The model files users bring: the load of a checked file beside the
// runtimes' own loaders of the same file in the same run (GGUF answer models
// here; whisper.cpp files in whisper_bench.cc), the memory a worker holds
// once a failed or replaced model is gone, against what it held before, and
// the worker's peak while it refuses a hostile GGUF file.
#include <llama.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/worker/bench_timing.h"
#include "bench/worker/running_worker.h"
#include "worker/engines/answer/llama/gguf_file.h"
#include "worker/engines/answer/llama/gguf_model_check.h"
#include "worker/engines/answer/llama/llama_runtime.h"
#include "worker/engines/answer/llama/testing/hostile_gguf.h"
#include "worker/engines/answer/llama/testing/tiny_model.h"
#include "worker/engines/model_files/model_folder.h"
#include "worker/engines/model_files/process_memory.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/whisper/testing/random_model.h"
#include "worker/engines/speech/whisper/whisper_cpp_engine.h"
#include "worker/engines/speech/whisper/whisper_engine.h"

namespace nuvaro::worker {
namespace {

namespace fs = std::filesystem;

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

double residentMB() { return static_cast<double>(model_files::residentMemoryBytes().value_or(0)) / (1024.0 * 1024.0); }

// A folder removed at exit.
struct Folder {
  fs::path path;
  Folder() {
    char pattern[] = "/tmp/nuvaro-model-file-bench-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

const fs::path kVocabularies = NUVARO_LLAMA_VOCAB_DIR;

// The test model's shape, and one some twenty times larger (of some 400 MB in
// single precision): the check reads the same vocabulary for both, the load
// reads all of each.
llama::testing::TinyModelShape ggufShape(int index) {
  if (index == 0) return {};
  return {.embedding = 1024, .feedForward = 2816, .heads = 16, .trainedContext = 4096, .seed = 7};
}

// Our load (open without following a link, read and check the header, then
// llama.cpp's load from the checked descriptor) against llama.cpp's own load of
// the same file by its path with the same settings, in alternating order.
void BM_GgufLoadPaired(benchmark::State& state) {
  Folder folder;
  const auto shape = ggufShape(static_cast<int>(state.range(0)));
  const fs::path file = folder.path / "model.gguf";
  if (!llama::testing::writeTinyModel(file, kVocabularies / "ggml-vocab-llama-spm.gguf", llama::testing::kTinyChatTemplate, shape)) {
    return state.SkipWithError("cannot write the model");
  }
  state.SetLabel(state.range(0) == 0 ? "tiny" : "larger");
  llama::initialiseLlama();
  std::vector<double> ours, library, check;
  bool failed = false;
  const auto runOurs = [&] {
    const auto start = Clock::now();
    auto runtime = llama::LlamaRuntime::load(folder.path);
    ours.push_back(seconds(Clock::now() - start));
    failed |= !runtime;
  };
  const auto runLibrary = [&] {
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    params.lazy_mode = LLAMA_LAZY_MODE_OFF;
    const auto start = Clock::now();
    llama_model* model = llama_model_load_from_file(file.c_str(), params);
    library.push_back(seconds(Clock::now() - start));
    failed |= model == nullptr;
    llama_model_free(model);
    model_files::returnFreedMemory();  // as ours does when its runtime goes
  };
  const auto runCheck = [&] {
    const auto start = Clock::now();
    auto opened = model_files::openModelFile(folder.path, ".gguf", "GGUF model");
    auto header = opened ? llama::readGgufFile(opened->fd.get(), opened->size) : std::unexpected(std::string("no file"));
    failed |= !header || !llama::checkAnswerModel(*header, model_files::availableMemoryBytes());
    check.push_back(seconds(Clock::now() - start));
  };
  for (auto _ : state) {
    if (ours.size() % 2 == 0) {
      runOurs(), runLibrary(), runCheck();
    } else {
      runCheck(), runLibrary(), runOurs();
    }
    if (failed) return state.SkipWithError("a load failed");
    state.SetIterationTime(ours.back());
  }
  state.counters["load_ms"] = median(ours) * 1e3;
  state.counters["library_load_ms"] = median(library) * 1e3;
  state.counters["ratio"] = median(ours) / median(library);
  state.counters["check_ms"] = median(check) * 1e3;
  state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
}

// The highest resident memory while it lives, sampled every 10 ms.
class PeakSampler {
 public:
  PeakSampler() : thread_([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        peak_.store(std::max(peak_.load(), residentMB()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }) {}
  double peak() const { return std::max(peak_.load(), residentMB()); }

 private:
  std::atomic<double> peak_{0};
  std::jthread thread_;
};

// Resident memory, once it has settled: the worker's goal is that it is back
// within 50 MB of its earlier level 10 s after a failed or replaced load.
double settledResidentMB() {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  double last = residentMB();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double now = residentMB();
    if (std::abs(now - last) < 1.0) return now;
    last = now;
  }
  return last;
}

// Rounds of: `serve()` loads the sound model, memory settles, then `churn`
// loads the other models, replacing what `serving` holds, and ends with the
// sound model serving again; memory settles once more. Reports the medians
// of the levels before, at the peak and after, and how far after is from
// before.
template <typename Serve, typename Churn>
void measureMemory(benchmark::State& state, const Serve& serve, const Churn& churn) {
  std::vector<double> before, after, peak;
  for (auto _ : state) {
    auto serving = serve();
    if (!serving) return state.SkipWithError("the sound model does not load");
    before.push_back(settledResidentMB());
    {
      PeakSampler sampler;
      if (!churn(serving)) return state.SkipWithError("a damaged model loaded");
      peak.push_back(sampler.peak());
    }
    after.push_back(settledResidentMB());
    state.SetIterationTime(1);
  }
  state.counters["rss_before_mb"] = median(before);
  state.counters["rss_peak_mb"] = median(peak);
  state.counters["rss_after_mb"] = median(after);
  state.counters["rss_back_within_mb"] = median(after) - median(before);
}

// A serving engine on a sound base-sized model, then the damaged or odd models of
// the reports one after another (a width-1 one-head model that loads and
// transcribes, one with NaN mel filters and one of NaN weights that fail
// their prewarm), then the sound model chosen again: memory against the
// level with the sound model alone.
void BM_WhisperMemoryAfterFailedAndReplacedModels(benchmark::State& state) {
  Folder folder;
  const auto write = [&](const std::string& name, whisper::ModelHyperparameters shape, whisper::testing::ModelFill fill = {}) {
    fs::create_directory(folder.path / name);
    return whisper::testing::writeRandomModel(folder.path / name / ("ggml-" + name + ".bin"), shape, 7, fill).has_value();
  };
  // Width 1 and one head, otherwise the shape of the published tiny model.
  whisper::ModelHyperparameters narrow = whisper::testing::publishedShape(1, 1, 4);
  if (!write("sound", whisper::testing::basePublishedShape()) || !write("narrow", narrow) ||
      !write("nan-filters", whisper::testing::tinyShape(), {.weights = {}, .melFilters = std::nanf("")}) ||
      !write("nan-weights", whisper::testing::tinyShape(), {.weights = std::nanf(""), .melFilters = {}})) {
    return state.SkipWithError("cannot write the models");
  }
  const std::vector<float> audio = testing::toneInNoise(5.0);
  const auto load = [&](const std::string& name) { return whisper::WhisperCppEngine::load(WhisperEngine::configuration(folder.path / name)); };
  measureMemory(state, [&] { return load("sound"); }, [&](auto& serving) {
    if (auto narrowEngine = load("narrow")) {
      (void)(*narrowEngine)->transcribe(audio, WhisperEngine::decodingOptions("en", (*narrowEngine)->maxTokenContext()));
      serving = std::move(narrowEngine);  // replaced: the sound engine goes
    }
    for (const char* damaged : {"nan-filters", "nan-weights"}) {
      if (load(damaged)) return false;
    }
    serving = load("sound");  // replaces the narrow one
    return true;
  });
}

// The same for answer models: a serving tiny model, the refused files of the
// reports (checked and refused before llama.cpp reads them) and a larger
// model that replaces it and is replaced in turn.
void BM_GgufMemoryAfterFailedAndReplacedModels(benchmark::State& state) {
  Folder folder;
  const fs::path vocabulary = kVocabularies / "ggml-vocab-llama-spm.gguf";
  for (const char* name : {"sound", "larger", "no-layers", "nan-epsilon"}) fs::create_directory(folder.path / name);
  if (!llama::testing::writeTinyModel(folder.path / "sound" / "m.gguf", vocabulary) ||
      !llama::testing::writeTinyModel(folder.path / "larger" / "m.gguf", vocabulary, llama::testing::kTinyChatTemplate, ggufShape(1)) ||
      !llama::testing::rewriteModel(folder.path / "sound" / "m.gguf", folder.path / "no-layers" / "m.gguf",
                                    [](gguf_context* m) { gguf_set_val_u32(m, "llama.block_count", 0); }) ||
      !llama::testing::rewriteModel(folder.path / "sound" / "m.gguf", folder.path / "nan-epsilon" / "m.gguf",
                                    [](gguf_context* m) { gguf_set_val_f32(m, "llama.attention.layer_norm_rms_epsilon", std::nanf("")); })) {
    return state.SkipWithError("cannot write the models");
  }
  const auto load = [&](const char* name) { return llama::LlamaRuntime::load(folder.path / name); };
  measureMemory(state, [&] { return load("sound"); }, [&](auto& serving) {
    for (const char* damaged : {"no-layers", "nan-epsilon"}) {
      if (load(damaged)) return false;
    }
    if (auto larger = load("larger")) serving = std::move(larger);
    serving = load("sound");
    return true;
  });
}

// A fresh NuvaroWorker (or NUVARO_BENCH_WORKER_PROGRAM's) chooses the
// hostile file of the argument and is asked for an answer turn, which loads
// it: the time until the refusal comes back, the worker's peak resident
// memory meanwhile (its high-water mark, reset first) above its resting
// memory, and whether it still serves. Goal: a peak under 64 MiB above.
void BM_GgufRefusalPeak(benchmark::State& state) {
  const auto& hostile = llama::testing::kHostileGgufCases[state.range(0)];
  state.SetLabel(hostile.name);
  Folder folder;
  if (!llama::testing::writeHostileGguf(folder.path / "bad.gguf", hostile.kind)) return state.SkipWithError("cannot write the file");
  for (auto _ : state) {
    RunningWorker worker;
    auto client = worker.connect();
    std::promise<void> pinged;
    if (!client || !client->ping([&](auto) { pinged.set_value(); })) return state.SkipWithError("the worker never answered");
    pinged.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double resting = worker.residentMiB();
    if (!worker.resetPeakMemory()) return state.SkipWithError("cannot reset the worker's high-water mark");
    std::promise<void> chosen;
    client->useAnswerModel({"hostile", *URL::fileURL(folder.path.string(), true)}, [&](auto) { chosen.set_value(); });
    chosen.get_future().wait();  // the model loads with the first turn after the choice
    const auto start = Clock::now();
    std::promise<bool> answered;
    const AssistantTurn turn{"t", {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 4, "en"};
    client->respond(turn, [&](auto outcome) { answered.set_value(outcome.raw == platform::ipc::Reply{std::nullopt, "unavailable"}); });
    const bool refused = answered.get_future().get();
    state.SetIterationTime(seconds(Clock::now() - start));
    state.counters["refuse_ms"] = seconds(Clock::now() - start) * 1e3;
    state.counters["peak_above_resting_MiB"] = static_cast<double>(worker.status("VmHWM").value_or(0)) / 1024.0 - resting;
    state.counters["goal_MiB"] = 64;
    state.counters["refused"] = refused;
    std::promise<void> again;
    state.counters["still_serves"] = client->ping([&](auto) { again.set_value(); }) &&
                                     again.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
}

BENCHMARK(BM_GgufLoadPaired)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_WhisperMemoryAfterFailedAndReplacedModels)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GgufMemoryAfterFailedAndReplacedModels)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GgufRefusalPeak)
    ->DenseRange(0, std::size(llama::testing::kHostileGgufCases) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace nuvaro::worker
