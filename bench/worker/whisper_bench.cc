// The Whisper-family engine on whisper.cpp through NuvaroWorker's socket,
// beside whisper.cpp's own tools on the same model file in the same run:
// 30 s of audio on a base-sized model (random weights, the published shapes)
// against whisper-cli on the same WAV file and whisper-bench's encoder and
// decoder, in alternating order; and the load time and resident size of the
// tiny, base and small shapes beside whisper.cpp's own load of the same file.
// bench/whisper_bench.sh builds the two tools; without them the 30 s
// benchmark is skipped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/worker/bench_timing.h"
#include "platform/text/trimming.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/whisper/testing/random_model.h"
#include "worker/engines/speech/whisper/whisper_cpp_engine.h"
#include "worker/engines/speech/whisper/whisper_engine.h"
#include "worker/protocol/client/worker_client.h"

extern char** environ;

namespace nuvaro::worker {
namespace {

namespace fs = std::filesystem;
using whisper::ModelHyperparameters;

constexpr double kAudioSeconds = 30.0;
constexpr int kThreads = 4;  // the engine's own count on this machine, given to the tools too
const fs::path kCache = NUVARO_WHISPER_BENCH_CACHE;
const fs::path kTools = NUVARO_WHISPER_TOOLS;

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

// The cache folder, made owner-only.
void makeCacheFolder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

// The model of `shape` in the cache, written once (under a temporary name,
// renamed into place) and reused by later runs.
std::optional<fs::path> cachedModel(const std::string& name, const ModelHyperparameters& shape) {
  const fs::path folder = kCache / name;
  const fs::path file = folder / ("ggml-" + name + "-random.bin");
  if (fs::exists(file)) return file;
  makeCacheFolder(kCache);
  makeCacheFolder(folder);
  const fs::path staging = folder / ".writing";
  if (!whisper::testing::writeRandomModel(staging, shape)) return std::nullopt;
  fs::rename(staging, file);
  return file;
}

// `seconds` of the tone in noise as 16-bit samples: the WAV file the tools
// read and the floats the worker is sent are the same values.
std::vector<float> quantised(double seconds) {
  std::vector<float> samples = testing::toneInNoise(seconds);
  for (float& sample : samples) {
    sample = static_cast<float>(static_cast<std::int16_t>(std::clamp(sample, -1.0f, 32767.0f / 32768.0f) * 32768.0f)) / 32768.0f;
  }
  return samples;
}

fs::path cachedWav(const std::vector<float>& samples, const std::string& name) {
  makeCacheFolder(kCache);
  const fs::path file = kCache / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2),
      u16(16), out.write("data", 4), u32(bytes);
  for (float sample : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(sample * 32768.0f)));
  return file;
}

// One finished run of a tool: its output, its wall time and its largest
// resident size.
struct ToolRun {
  std::string out;
  std::string err;
  double wallSeconds = 0;
  double maxResidentMB = 0;
  bool ok = false;
};

ToolRun runTool(const std::string& tool, std::vector<std::string> arguments) {
  ToolRun run;
  const fs::path program = kTools / tool;
  const fs::path outFile = kCache / (tool + ".out");
  const fs::path errFile = kCache / (tool + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  arguments.insert(arguments.begin(), program.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto start = Clock::now();
  const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wallSeconds = seconds(Clock::now() - start);
  run.maxResidentMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const auto slurp = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = slurp(outFile);
  run.err = slurp(errFile);
  return run;
}

// The milliseconds whisper.cpp's timings print after `label` ("load time =").
double printedMilliseconds(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + label.size()));
}
// The milliseconds per run printed for `label` ("encode time =").
double printedMillisecondsPerRun(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return -1;
  const auto open = text.find('(', at);
  return open == std::string::npos ? -1 : std::stod(text.substr(open + 1));
}

// whisper-cli's segment texts, one a line after its "[start --> end]".
std::vector<std::string> cliTexts(const std::string& out) {
  std::vector<std::string> texts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto close = line.find(']');
    if (!line.starts_with('[') || close == std::string::npos) continue;
    const std::string_view text = platform::trimmedWhiteSpace(std::string_view(line).substr(close + 1));
    if (!text.empty()) texts.emplace_back(text);
  }
  return texts;
}

// whisper-cli with the engine's decoding settings, greedy (its default is a
// beam search of 5), as far as it takes them: blank suppression stays on.
std::vector<std::string> cliArguments(const fs::path& model, const fs::path& wav) {
  return {"-m", model.string(), "-f", wav.string(), "-l", "en", "-t", std::to_string(kThreads), "-bs", "1", "-bo", "5",
          "-tp", "0", "-tpi", "0.2", "-et", "2.4", "-lpt", "-1.0", "-nth", "0.6"};
}

// The worker listening in a fresh owner-only folder, ended with SIGTERM.
class RunningWorker {
 public:
  RunningWorker() {
    std::string pattern = (fs::temp_directory_path() / "nuvaro-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    socket_ = folder_ + "/run/worker.sock";
    std::string program = NUVARO_WORKER_PROGRAM, flag = "--listen";
    char* argv[] = {program.data(), flag.data(), socket_.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int attempt = 0; attempt < 500 && pid_ > 0 && !client_; ++attempt) {
      if (auto client = WorkerClient::connect(socket_)) {
        client_ = std::move(*client);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~RunningWorker() {
    client_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(folder_);
  }
  WorkerClient* client() { return client_.get(); }

  bool choose(const fs::path& model) {
    std::promise<bool> english, chosen;
    client_->useTranscriptionLanguage("en", [&](auto outcome) { english.set_value(outcome.decoded.has_value()); });
    if (!english.get_future().get()) return false;
    const TranscriptionModelChoice choice{"whisper", "coreml", *URL::fileURL(model.parent_path().string(), true)};
    client_->useTranscriptionModel(choice, [&](auto outcome) { chosen.set_value(outcome.decoded.has_value()); });
    return chosen.get_future().get();
  }

  std::optional<std::vector<std::string>> transcribe(const Data& pcm) {
    std::promise<std::optional<TranscriptionResult>> done;
    client_->transcribe(pcm, std::nullopt, [&](auto outcome) {
      done.set_value(outcome.decoded.has_value() ? std::optional(std::move(outcome.decoded.value())) : std::nullopt);
    });
    const std::optional<TranscriptionResult> result = done.get_future().get();
    if (!result) return std::nullopt;
    std::vector<std::string> texts;
    for (const TranscribedText& text : result->texts) texts.push_back(text.text);
    return texts;
  }

 private:
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
  std::unique_ptr<WorkerClient> client_;
};

bool toolsBuilt() { return fs::exists(kTools / "whisper-cli") && fs::exists(kTools / "whisper-bench"); }

// whisper.cpp called directly in this process on the same file: its own
// loader, the context's own state kept from call to call, the engine's
// decoding settings (with blank suppression as given).
class DirectWhisper {
 public:
  explicit DirectWhisper(const fs::path& model) {
    whisper_context_params parameters = whisper_context_default_params();
    parameters.use_gpu = false;
    context_ = whisper_init_from_file_with_params(model.c_str(), parameters);
  }
  ~DirectWhisper() { whisper_free(context_); }
  bool loaded() const { return context_ != nullptr; }

  std::optional<std::vector<std::string>> transcribe(const std::vector<float>& samples, bool suppressBlank) {
    const whisper::DecodingOptions options = WhisperEngine::decodingOptions("en", whisper_n_text_ctx(context_));
    whisper_full_params parameters = whisper::WhisperCppEngine::fullParameters(options);
    parameters.suppress_blank = suppressBlank;
    if (whisper_full(context_, parameters, samples.data(), static_cast<int>(samples.size())) != 0) return std::nullopt;
    std::vector<std::string> texts;
    for (int i = 0; i < whisper_full_n_segments(context_); ++i) {
      const std::string_view text = platform::trimmedWhiteSpace(whisper_full_get_segment_text(context_, i));
      if (!text.empty()) texts.emplace_back(text);
    }
    return texts;
  }

 private:
  whisper_context* context_ = nullptr;
};

// In alternating order, on 30 s of the same audio: the worker's
// transcription through its socket; whisper.cpp called directly with the
// same settings (the same tokens decoded: the limit); whisper-cli on the WAV
// file (its transcription time: total less load), which cannot turn blank
// suppression off, beside the direct call with it on (the same tokens as
// whisper-cli); and whisper-bench's encoder and per-token decoder.
void BM_WhisperBaseThirtySecondsPaired(benchmark::State& state) {
  if (!toolsBuilt()) return state.SkipWithError("whisper-cli and whisper-bench are not built (bench/whisper_bench.sh)");
  const auto model = cachedModel("base", whisper::testing::basePublishedShape());
  if (!model) return state.SkipWithError("cannot write the base-sized model");
  const std::vector<float> audio = quantised(kAudioSeconds);
  const fs::path wav = cachedWav(audio, "thirty-seconds.wav");
  const Data pcm = pcmBytes(audio);
  RunningWorker worker;
  if (!worker.client() || !worker.choose(*model)) return state.SkipWithError("the worker did not load the model");
  DirectWhisper direct(*model);
  if (!direct.loaded()) return state.SkipWithError("whisper.cpp did not load the model");

  std::vector<double> ours, directOff, directOn, cli, cliProcess, encode, decode;
  std::optional<std::vector<std::string>> ourTexts, directOffTexts, directOnTexts;
  std::vector<std::string> cliTextsSeen;
  bool failed = false;
  const auto timed = [](std::vector<double>& into, const auto& run) {
    const auto start = Clock::now();
    auto result = run();
    into.push_back(seconds(Clock::now() - start));
    return result;
  };
  const auto runOurs = [&] {
    ourTexts = timed(ours, [&] { return worker.transcribe(pcm); });
    failed |= !ourTexts;
  };
  const auto runDirect = [&] {
    directOffTexts = timed(directOff, [&] { return direct.transcribe(audio, false); });
    directOnTexts = timed(directOn, [&] { return direct.transcribe(audio, true); });
    failed |= !directOffTexts || !directOnTexts;
  };
  const auto runCli = [&] {
    const ToolRun run = runTool("whisper-cli", cliArguments(*model, wav));
    const double total = printedMilliseconds(run.err, "total time =");
    const double load = printedMilliseconds(run.err, "load time =");
    failed |= !run.ok || total < 0 || load < 0;
    cli.push_back((total - load) / 1000.0);
    cliProcess.push_back(run.wallSeconds);
    cliTextsSeen = cliTexts(run.out);
  };
  const auto runBench = [&] {
    const ToolRun run = runTool("whisper-bench", {"-m", model->string(), "-t", std::to_string(kThreads), "-w", "0"});
    failed |= !run.ok;
    encode.push_back(printedMillisecondsPerRun(run.err, "encode time =") / 1000.0);
    decode.push_back(printedMillisecondsPerRun(run.err, "decode time ="));
  };
  for (auto _ : state) {
    if (ours.size() % 2 == 0) {
      runOurs(), runDirect(), runCli(), runBench();
    } else {
      runBench(), runCli(), runDirect(), runOurs();
    }
    if (failed) return state.SkipWithError("a transcription failed");
    state.SetIterationTime(ours.back());
  }
  state.counters["worker_rtf"] = median(ours) / kAudioSeconds;
  state.counters["direct_rtf"] = median(directOff) / kAudioSeconds;
  state.counters["ratio_direct"] = median(ours) / median(directOff);
  state.counters["same_text_direct"] = *ourTexts == *directOffTexts ? 1 : 0;
  state.counters["direct_blank_suppressed_rtf"] = median(directOn) / kAudioSeconds;
  state.counters["cli_rtf"] = median(cli) / kAudioSeconds;
  state.counters["cli_process_rtf"] = median(cliProcess) / kAudioSeconds;
  state.counters["ratio_cli_direct_blank_suppressed"] = median(cli) / median(directOn);
  state.counters["same_text_cli"] = *directOnTexts == cliTextsSeen ? 1 : 0;
  state.counters["ratio_worker_cli"] = median(ours) / median(cli);
  state.counters["bench_encode_s"] = median(encode);
  state.counters["bench_decode_ms_per_token"] = median(decode);
  state.counters["segments"] = static_cast<double>(ourTexts->size());
}

// The resident size of this process now, in MB.
double residentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The engine's load of the model file (the check, then the read through the
// checked handle; no prewarm: on random weights every window decodes to its
// limit with every fallback) against whisper.cpp's own load of the same file
// by its path, in alternating order, with the memory each adds.
void BM_WhisperLoadPaired(benchmark::State& state) {
  static const std::vector<std::pair<std::string, ModelHyperparameters>> shapes{
      {"tiny", whisper::testing::tinyPublishedShape()},
      {"base", whisper::testing::basePublishedShape()},
      {"small", whisper::testing::smallPublishedShape()}};
  const auto& [name, shape] = shapes[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(name);
  const auto model = cachedModel(name, shape);
  if (!model) return state.SkipWithError("cannot write the model");
  whisper::EngineConfiguration configuration;
  configuration.modelFolder = model->parent_path();
  std::vector<double> ours, direct, oursAdded, directAdded;
  bool failed = false;
  const auto runOurs = [&] {
    const double before = residentMB();
    const auto start = Clock::now();
    auto engine = whisper::WhisperCppEngine::load(configuration);
    ours.push_back(seconds(Clock::now() - start));
    oursAdded.push_back(residentMB() - before);
    failed |= !engine;
  };
  const auto runDirect = [&] {
    whisper_context_params parameters = whisper_context_default_params();
    parameters.use_gpu = false;
    const double before = residentMB();
    const auto start = Clock::now();
    whisper_context* context = whisper_init_from_file_with_params_no_state(model->c_str(), parameters);
    direct.push_back(seconds(Clock::now() - start));
    directAdded.push_back(residentMB() - before);
    failed |= context == nullptr;
    whisper_free(context);
  };
  for (auto _ : state) {
    if (ours.size() % 2 == 0) {
      runOurs(), runDirect();
    } else {
      runDirect(), runOurs();
    }
    if (failed) return state.SkipWithError("a load failed");
    state.SetIterationTime(ours.back());
  }
  state.counters["load_s"] = median(ours);
  state.counters["direct_load_s"] = median(direct);
  state.counters["ratio"] = median(ours) / median(direct);
  state.counters["added_rss_mb"] = median(oursAdded);
  state.counters["direct_added_rss_mb"] = median(directAdded);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(*model)) / (1024.0 * 1024.0);
}

// On random weights a 30 s window decodes to its limit with every fallback:
// three rounds.
BENCHMARK(BM_WhisperBaseThirtySecondsPaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WhisperLoadPaired)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
}  // namespace nuvaro::worker
