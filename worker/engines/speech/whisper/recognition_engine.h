// The interface of a Whisper-family speech-recognition engine: the
// configuration it is created from, its decoding settings, its results and
// its failures. whisper.cpp is the engine of this system.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "worker/engines/speech/whisper/whisper_error.h"

namespace nuvaro::worker::whisper {

enum class DecodingTask { transcribe, translate };
enum class ChunkingStrategy { vad };

// Every setting the engine takes, in its order; an absent optional leaves
// the setting to the engine's default.
struct DecodingOptions {
  bool verbose = false;
  DecodingTask task = DecodingTask::transcribe;
  std::optional<std::string> language;
  float temperature = 0;
  float temperatureIncrementOnFallback = 0;
  int temperatureFallbackCount = 0;
  int sampleLength = 0;  // tokens
  int topK = 0;
  bool usePrefillPrompt = false;
  std::optional<bool> detectLanguage;
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestamp;
  std::optional<int> maxWindowSeek;
  std::vector<float> clipTimestamps;
  float windowClipTime = 0;
  std::optional<std::vector<int>> promptTokens;
  std::optional<std::vector<int>> prefixTokens;
  bool suppressBlank = false;
  std::vector<int> suppressTokens;
  std::optional<float> compressionRatioThreshold;
  std::optional<float> logProbThreshold;
  std::optional<float> firstTokenLogProbThreshold;
  std::optional<float> noSpeechThreshold;
  std::optional<int> concurrentWorkerCount;
  std::optional<ChunkingStrategy> chunkingStrategy;
  bool operator==(const DecodingOptions&) const = default;
};

// What the engine is created from. An absent name means none; the engine
// always uses its own compute and audio-input defaults and its own audio
// processor, feature extractor, encoder, decoder, logits filters, segment
// seeker and voice detector, so they have no field here.
struct EngineConfiguration {
  std::optional<std::string> model;
  std::optional<std::string> downloadBase;
  std::optional<std::string> modelRepository;
  std::optional<std::string> modelToken;
  std::optional<std::string> modelEndpoint;
  std::optional<std::filesystem::path> modelFolder;
  std::optional<std::filesystem::path> tokenizerFolder;
  bool verbose = false;
  std::optional<int> logLevel;
  bool prewarm = false;
  bool load = false;
  bool download = false;
  bool useBackgroundDownloadSession = false;
  bool operator==(const EngineConfiguration&) const = default;
};

// A piece of recognised text; times are seconds from the first sample.
struct Segment {
  std::string text;
  float start = 0;
  float end = 0;
  bool operator==(const Segment&) const = default;
};

struct RecognitionResult {
  std::vector<Segment> segments;
  bool operator==(const RecognitionResult&) const = default;
};

class RecognitionEngine {
 public:
  virtual ~RecognitionEngine() = default;

  // The results of `samples` (mono float, 16 kHz, all at once) decoded with
  // `options`, with no callbacks; fails with the engine's error. May be
  // called from several threads at once.
  virtual std::expected<std::vector<RecognitionResult>, WhisperError> transcribe(std::span<const float> samples,
                                                                                 const DecodingOptions& options) = 0;

  // The longest token context the model decodes.
  virtual int maxTokenContext() const = 0;
};

// Creates an engine from a configuration, leaving its model loaded and
// prewarmed when the configuration asks for it; may block while it loads.
using RecognitionEngineFactory =
    std::function<std::expected<std::unique_ptr<RecognitionEngine>, WhisperError>(const EngineConfiguration&)>;

// The factory of this system: whisper.cpp on the one model file of the
// configuration's model folder (see WhisperCppEngine::load).
std::expected<std::unique_ptr<RecognitionEngine>, WhisperError> systemRecognitionEngine(const EngineConfiguration& configuration);

}  // namespace nuvaro::worker::whisper
