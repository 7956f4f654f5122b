/*
 * Turns a local model folder and a language into a loaded recognition engine and one fixed set of
 * decoding options, then runs each transcription with both. The engine has to exist before the
 * options can be built, because their sample length is the text context that the loaded model
 * reports. A transcription flattens the engine's results into a single list of trimmed, timed
 * texts.
 */
#include "worker/engines/speech/whisper/whisper_engine.h"

#include <vector>

#include "platform/text/trimming.h"

namespace nuvaro::worker {

whisper::EngineConfiguration WhisperEngine::configuration(const std::filesystem::path& directory) {
  whisper::EngineConfiguration configuration;
  configuration.modelFolder = directory;
  configuration.tokenizerFolder = directory / "tokenizer";
  configuration.verbose = false;
  configuration.prewarm = true;
  configuration.load = true;
  configuration.download = false;
  configuration.useBackgroundDownloadSession = false;
  return configuration;
}

whisper::DecodingOptions WhisperEngine::decodingOptions(const std::string& languageCode, int maxTokenContext) {
  whisper::DecodingOptions options;
  options.verbose = false;
  options.task = whisper::DecodingTask::transcribe;
  options.language = languageCode;
  options.temperature = 0.0f;
  // Starting from 0, five steps of 0.2 reach a temperature of 1.0.
  options.temperatureIncrementOnFallback = 0.2f;
  options.temperatureFallbackCount = 5;
  options.sampleLength = maxTokenContext;
  options.topK = 5;
  options.usePrefillPrompt = true;
  options.skipSpecialTokens = true;
  options.withoutTimestamps = false;
  options.wordTimestamps = false;
  options.clipTimestamps = {};
  options.windowClipTime = 1.0f;
  options.suppressBlank = false;
  options.suppressTokens = {};
  options.compressionRatioThreshold = 2.4f;
  options.logProbThreshold = -1.0f;
  options.firstTokenLogProbThreshold = -1.5f;
  options.noSpeechThreshold = 0.6f;
  return options;
}

std::expected<std::shared_ptr<WhisperEngine>, whisper::WhisperError> WhisperEngine::make(
    const URL& directory, const std::string& languageCode, const whisper::RecognitionEngineFactory& factory) {
  const std::optional<std::string> path = directory.filePath();
  if (!path) return std::unexpected(whisper::WhisperError{"the model folder is not a local folder"});
  auto kit = factory(configuration(*path));
  if (!kit) return std::unexpected(kit.error());
  // Reads the context size while kit still owns the engine; the next line moves it away.
  auto options = decodingOptions(languageCode, (*kit)->maxTokenContext());
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<WhisperEngine>(new WhisperEngine(std::move(*kit), std::move(options)));
}

TranscriptionOutcome WhisperEngine::transcribe(std::span<const float> samples) {
  auto results = kit_->transcribe(samples, options_);
  if (!results) return std::unexpected(results.error());
  std::vector<TranscribedText> texts;
  for (const whisper::RecognitionResult& result : *results) {
    for (const whisper::Segment& segment : result.segments) {
      // A view into text that results owns, so what is kept is copied into a string of its own. If
      // every segment is blank, the outcome is an empty list, not an error.
      const std::string_view text = platform::trimmedWhiteSpace(segment.text);
      if (text.empty()) continue;
      texts.push_back(TranscribedText{std::string(text), static_cast<double>(segment.start), static_cast<double>(segment.end)});
    }
  }
  return texts;
}

}  // namespace nuvaro::worker
