#include "worker/engines/speech/whisper/whisper_cpp_engine.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files/files.h"
#include "worker/engines/speech/whisper/model_file.h"

namespace nuvaro::worker::whisper {
namespace {

constexpr int kSampleRate = 16000;
// whisper.cpp's segment times are in hundredths of a second.
constexpr float kSecondsPerTick = 0.01f;

void silenceWhisperLog() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

int transcriptionThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

// The one ".bin" entry of `folder`, whatever it is: a link or a folder of
// that name is refused when it is opened, never followed.
std::expected<std::filesystem::path, WhisperError> findModelFile(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::unexpected(WhisperError{"cannot read the model folder " + folder.string()});
  std::vector<std::filesystem::path> found;
  for (const auto& entry : entries) {
    if (entry.path().filename().string().ends_with(kModelFileExtension)) found.push_back(entry.path());
  }
  if (found.size() != 1) {
    return std::unexpected(WhisperError{std::to_string(found.size()) + " whisper.cpp model files (.bin) in " + folder.string()});
  }
  return found.front();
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
      } else if (!readAt(fd_, std::get<ModelFileLayout::Range>(chunk).offset + offset_, output + done, step)) {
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

}  // namespace

std::expected<std::unique_ptr<WhisperCppEngine>, WhisperError> WhisperCppEngine::load(const EngineConfiguration& configuration) {
  if (!configuration.modelFolder) return std::unexpected(WhisperError{"no model folder"});
  auto path = findModelFile(*configuration.modelFolder);
  if (!path) return std::unexpected(path.error());
  auto file = platform::openNoFollow(*path, O_RDONLY | O_NONBLOCK);
  if (!file) {
    return std::unexpected(WhisperError{file.error().kind == platform::FileErrorKind::symbolicLink
                                            ? "the model file " + path->string() + " is a link"
                                            : "cannot open the model file " + path->string()});
  }
  auto layout = checkModelFile(file->get());
  if (!layout) return std::unexpected(WhisperError{layout.error().message + " (" + path->string() + ")"});

  silenceWhisperLog();
  whisper_context_params parameters = whisper_context_default_params();
  parameters.use_gpu = false;
  CheckedFileReader reader(file->get(), *layout);
  whisper_model_loader loader = reader.loader();
  std::unique_ptr<whisper_context, ContextDeleter> context(whisper_init_with_params_no_state(&loader, parameters));
  if (!context || reader.failed()) {
    return std::unexpected(WhisperError{"whisper.cpp cannot load the model file " + path->string()});
  }
  std::unique_ptr<WhisperCppEngine> engine(new WhisperCppEngine(std::move(context)));
  if (configuration.prewarm) {
    DecodingOptions prewarm;
    prewarm.language = "en";
    auto warmed = engine->transcribe(std::vector<float>(kSampleRate, 0.0f), prewarm);
    if (!warmed) return std::unexpected(warmed.error());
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
  const whisper_full_params parameters = fullParameters(options);
  if (whisper_full_with_state(context_.get(), state.get(), parameters, samples.data(), static_cast<int>(samples.size())) != 0) {
    return std::unexpected(WhisperError{"whisper.cpp could not transcribe the audio"});
  }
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
