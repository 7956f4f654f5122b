// The batch transcription engine of a Whisper-family model folder, over a
// recognition engine that loads the folder's model.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "worker/engines/speech/transcription/transcription_engine.h"
#include "worker/engines/speech/whisper/recognition_engine.h"
#include "worker/protocol/url.h"

namespace nuvaro::worker {

class WhisperEngine final : public TranscriptionEngine {
 public:
  // Creates the recognition engine for the model in the folder `directory`
  // through `factory`, loaded and prewarmed, decoding in `languageCode`.
  // Fails with the factory's error unchanged, or with "the model folder is
  // not a local folder" for a URL without a file path; nothing is downloaded.
  static std::expected<std::shared_ptr<WhisperEngine>, whisper::WhisperError> make(
      const URL& directory, const std::string& languageCode,
      const whisper::RecognitionEngineFactory& factory = whisper::systemRecognitionEngine);

  // The configuration the recognition engine is created from: the model and
  // its "tokenizer" subfolder, loaded and prewarmed, never downloaded.
  static whisper::EngineConfiguration configuration(const std::filesystem::path& directory);

  // The decoding settings of every transcription in `languageCode`, with a
  // sample length of the model's `maxTokenContext`.
  static whisper::DecodingOptions decodingOptions(const std::string& languageCode, int maxTokenContext);

  // The segments of all results in order, each trimmed of white space at both
  // ends; blank segments are dropped. Fails with the recognition engine's
  // error unchanged. Concurrent calls share the one loaded model.
  TranscriptionOutcome transcribe(std::span<const float> samples) override;

  const whisper::DecodingOptions& options() const { return options_; }

 private:
  WhisperEngine(std::unique_ptr<whisper::RecognitionEngine> kit, whisper::DecodingOptions options)
      : kit_(std::move(kit)), options_(std::move(options)) {}

  std::unique_ptr<whisper::RecognitionEngine> kit_;
  whisper::DecodingOptions options_;
};

}  // namespace nuvaro::worker
