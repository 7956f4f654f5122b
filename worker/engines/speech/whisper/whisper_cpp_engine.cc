#include "worker/engines/speech/whisper/whisper_cpp_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log/logger.h"
#include "worker/engines/model_files/decode_deadline.h"
#include "worker/engines/model_files/model_folder.h"
#include "worker/engines/model_files/process_memory.h"
#include "worker/engines/speech/whisper/model_file.h"

namespace nuvaro::worker::whisper {
namespace {

constexpr int kSampleRate = 16000;
// whisper.cpp's window: 30 s of audio.
constexpr std::size_t kWindowSamples = 30 * kSampleRate;
// whisper.cpp's segment times are in hundredths of a second.
constexpr float kSecondsPerTick = 0.01f;

void silenceWhisperLog() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

int transcriptionThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

// Hands whisper.cpp the checked file: the headers as they were read during
// the check, the tensors' data from the same open file. A file that shrinks
// meanwhile makes the load fail rather than leave weights unread.
class CheckedFileReader {
 public:
  CheckedFileReader(int fd, const ModelFileLayout& layout) : fd_(fd), layout_(layout) {}

  whisper_model_loader loader() {
    return whisper_model_loader{.context = this, .read = &CheckedFileReader::read, .eof = &CheckedFileReader::eof,
                                .close = [](void*) {}};
  }
  bool failed() const { return failed_; }

 private:
  static size_t read(void* context, void* output, size_t count) {
    return static_cast<CheckedFileReader*>(context)->readInto(static_cast<char*>(output), count);
  }
  static bool eof(void* context) {
    const auto* reader = static_cast<CheckedFileReader*>(context);
    return reader->chunk_ >= reader->layout_.chunks.size();
  }

  std::size_t readInto(char* output, std::size_t count) {
    std::size_t done = 0;
    while (done < count && chunk_ < layout_.chunks.size()) {
      const ModelFileLayout::Chunk& chunk = layout_.chunks[chunk_];
      const std::uint64_t length = std::holds_alternative<std::string>(chunk) ? std::get<std::string>(chunk).size()
                                                                              : std::get<ModelFileLayout::Range>(chunk).length;
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, length - offset_));
      if (const auto* bytes = std::get_if<std::string>(&chunk)) {
        std::memcpy(output + done, bytes->data() + offset_, step);
      } else if (!model_files::readAt(fd_, std::get<ModelFileLayout::Range>(chunk).offset + offset_, output + done, step)) {
        failed_ = true;
        return done;
      }
      done += step;
      offset_ += step;
      if (offset_ == length) {
        ++chunk_;
        offset_ = 0;
      }
    }
    return done;
  }

  int fd_;
  const ModelFileLayout& layout_;
  std::size_t chunk_ = 0;
  std::uint64_t offset_ = 0;
  bool failed_ = false;
};

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// Stops the decode at the first logits that are not a number or are +inf.
// whisper.cpp sets suppressed tokens to -inf itself; a sound model never
// gives the others, and a damaged one (weights all NaN, or so large that they
// overflow) would otherwise decode garbage to the token limit at every
// temperature.
void stopOnNonFiniteLogits(whisper_context* context, whisper_state*, const whisper_token_data*, int, float* logits, void* data) {
  const int count = whisper_n_vocab(context);
  for (int i = 0; i < count; ++i) {
    if (std::isnan(logits[i]) || logits[i] == INFINITY) {
      static_cast<model_files::DecodeDeadline*>(data)->stop();
      return;
    }
  }
}

}  // namespace

std::chrono::steady_clock::duration TranscriptionDeadline::limit(std::size_t samples) const {
  const std::size_t windows = std::max<std::size_t>(1, (samples + kWindowSamples - 1) / kWindowSamples);
  return base + perWindow * static_cast<std::int64_t>(windows);
}

WhisperCppEngine::~WhisperCppEngine() {
  context_.reset();
  model_files::returnFreedMemory();
}

std::expected<std::unique_ptr<WhisperCppEngine>, WhisperError> WhisperCppEngine::load(const EngineConfiguration& configuration,
                                                                                     TranscriptionDeadline deadline) {
  auto engine = loadChecked(configuration, deadline);
  if (!engine) {
    // A failed load frees what whisper.cpp allocated, a model or a prewarm's
    // state; the memory goes back before the next choice.
    model_files::returnFreedMemory();
    platform::Logger("WhisperModel").notice("transcription model not loaded: " + engine.error().message);
  }
  return engine;
}

std::expected<std::unique_ptr<WhisperCppEngine>, WhisperError> WhisperCppEngine::loadChecked(
    const EngineConfiguration& configuration, TranscriptionDeadline deadline) {
  if (!configuration.modelFolder) return std::unexpected(WhisperError{"no model folder"});
  auto file = model_files::openModelFile(*configuration.modelFolder, kModelFileExtension, "whisper.cpp model");
  if (!file) return std::unexpected(WhisperError{file.error().message});
  const std::string path = file->path.string();
  auto layout = checkModelFile(file->fd.get(), model_files::availableMemoryBytes());
  if (!layout) return std::unexpected(WhisperError{layout.error().message + " (" + path + ")"});

  silenceWhisperLog();
  whisper_context_params parameters = whisper_context_default_params();
  parameters.use_gpu = false;
  CheckedFileReader reader(file->fd.get(), *layout);
  whisper_model_loader loader = reader.loader();
  std::unique_ptr<whisper_context, ContextDeleter> context(whisper_init_with_params_no_state(&loader, parameters));
  if (!context || reader.failed()) {
    return std::unexpected(WhisperError{"whisper.cpp cannot load the model file " + path});
  }
  std::unique_ptr<WhisperCppEngine> engine(new WhisperCppEngine(std::move(context), deadline));
  if (configuration.prewarm) {
    // One pass, greedy: what matters is that the model runs and gives
    // numbers, not the text of silence.
    DecodingOptions prewarm;
    prewarm.language = "en";
    prewarm.topK = 1;
    auto warmed = engine->transcribe(std::vector<float>(kSampleRate, 0.0f), prewarm);
    if (!warmed) return std::unexpected(WhisperError{"the model failed its prewarm: " + warmed.error().message + " (" + path + ")"});
    // The prewarm's decoding state, hundreds of MB for any model (its
    // logits and caches follow the vocabulary and the text context), is freed.
    model_files::returnFreedMemory();
  }
  return engine;
}

whisper_full_params WhisperCppEngine::fullParameters(const DecodingOptions& options) {
  whisper_full_params parameters = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  parameters.n_threads = transcriptionThreads();
  parameters.print_special = !options.skipSpecialTokens;
  parameters.print_progress = false;
  parameters.print_realtime = false;
  parameters.print_timestamps = false;
  parameters.debug_mode = options.verbose;
  parameters.translate = options.task == DecodingTask::translate;
  parameters.language = options.language ? options.language->c_str() : nullptr;
  parameters.detect_language = options.detectLanguage.value_or(false);
  // whisper.cpp tries each temperature from the first up to 1.0 in steps of
  // the increment: the first and its fallbacks.
  parameters.temperature = options.temperature;
  parameters.temperature_inc = options.temperatureIncrementOnFallback;
  parameters.greedy.best_of = options.topK;
  if (options.sampleLength > 0) parameters.n_max_text_ctx = options.sampleLength;
  parameters.no_timestamps = options.withoutTimestamps;
  parameters.token_timestamps = options.wordTimestamps;
  if (options.maxInitialTimestamp) parameters.max_initial_ts = *options.maxInitialTimestamp;
  parameters.suppress_blank = options.suppressBlank;
  // The entropy of a window's tokens stands for its compression ratio.
  if (options.compressionRatioThreshold) parameters.entropy_thold = *options.compressionRatioThreshold;
  if (options.logProbThreshold) parameters.logprob_thold = *options.logProbThreshold;
  if (options.noSpeechThreshold) parameters.no_speech_thold = *options.noSpeechThreshold;
  parameters.new_segment_callback = nullptr;
  parameters.progress_callback = nullptr;
  parameters.encoder_begin_callback = nullptr;
  parameters.abort_callback = nullptr;
  parameters.logits_filter_callback = nullptr;
  parameters.vad = false;
  return parameters;
}

std::expected<std::vector<RecognitionResult>, WhisperError> WhisperCppEngine::transcribe(std::span<const float> samples,
                                                                                       const DecodingOptions& options) {
  RecognitionResult result;
  if (samples.empty()) return std::vector{result};
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(WhisperError{"the audio is too long"});
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context_.get()));
  if (!state) return std::unexpected(WhisperError{"whisper.cpp cannot allocate a transcription"});
  model_files::DecodeDeadline deadline(deadline_.limit(samples.size()));
  whisper_full_params parameters = fullParameters(options);
  parameters.abort_callback = model_files::DecodeDeadline::abortCallback;
  parameters.abort_callback_user_data = &deadline;
  parameters.logits_filter_callback = stopOnNonFiniteLogits;
  parameters.logits_filter_callback_user_data = &deadline;
  const int status = whisper_full_with_state(context_.get(), state.get(), parameters, samples.data(), static_cast<int>(samples.size()));
  if (deadline.stopped()) return std::unexpected(WhisperError{"the model's output is not a number"});
  if (deadline.timedOut()) {
    return std::unexpected(WhisperError{"the transcription ran past its deadline of " +
                                        std::to_string(model_files::wholeSeconds(deadline.limit())) + " s"});
  }
  if (status != 0) return std::unexpected(WhisperError{"whisper.cpp could not transcribe the audio"});
  // whisper.cpp ends a window's last segment at the window's end, past the
  // audio when it is shorter.
  const float duration = static_cast<float>(samples.size()) / kSampleRate;
  const auto seconds = [duration](std::int64_t ticks) {
    return std::clamp(static_cast<float>(ticks) * kSecondsPerTick, 0.0f, duration);
  };
  const int count = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < count; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
    result.segments.push_back(Segment{text ? text : "", seconds(whisper_full_get_segment_t0_from_state(state.get(), i)),
                                      seconds(whisper_full_get_segment_t1_from_state(state.get(), i))});
  }
  return std::vector{std::move(result)};
}

int WhisperCppEngine::maxTokenContext() const { return whisper_n_text_ctx(context_.get()); }

std::expected<std::unique_ptr<RecognitionEngine>, WhisperError> systemRecognitionEngine(const EngineConfiguration& configuration) {
  auto engine = WhisperCppEngine::load(configuration);
  if (!engine) return std::unexpected(engine.error());
  return std::unique_ptr<RecognitionEngine>(std::move(*engine));
}

}  // namespace nuvaro::worker::whisper
