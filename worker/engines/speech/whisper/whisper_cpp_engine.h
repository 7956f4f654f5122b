// whisper.cpp as the Whisper-family recognition engine: one model file read
// into memory after it has been checked, shared by every transcription, each
// of which runs on a decoding state of its own.
#pragma once

#include <whisper.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "worker/engines/speech/whisper/recognition_engine.h"

namespace nuvaro::worker::whisper {

// The ".bin" ending of a whisper.cpp model file in a model folder.
inline constexpr std::string_view kModelFileExtension = ".bin";

class WhisperCppEngine final : public RecognitionEngine {
 public:
  // Loads the one ".bin" file of the configuration's model folder (any
  // "tokenizer" subfolder is ignored: the file carries its own vocabulary),
  // opened without following a link, checked, then read, never mapped.
  // Prewarms with one second of silence when the configuration asks for it.
  // Fails for a folder with no such file or more than one, for a link in
  // its place, and for a file that is damaged, cut short or not a model.
  static std::expected<std::unique_ptr<WhisperCppEngine>, WhisperError> load(const EngineConfiguration& configuration);

  // whisper.cpp's parameters for `options`: no callbacks, nothing printed.
  // The language points into `options`, which must outlive them.
  static whisper_full_params fullParameters(const DecodingOptions& options);

  // One result holding the segments in order, their times clamped to the
  // audio's duration.
  std::expected<std::vector<RecognitionResult>, WhisperError> transcribe(std::span<const float> samples,
                                                                         const DecodingOptions& options) override;

  // The model's text context.
  int maxTokenContext() const override;

 private:
  struct ContextDeleter {
    void operator()(whisper_context* context) const { whisper_free(context); }
  };
  explicit WhisperCppEngine(std::unique_ptr<whisper_context, ContextDeleter> context) : context_(std::move(context)) {}

  std::unique_ptr<whisper_context, ContextDeleter> context_;
};

}  // namespace nuvaro::worker::whisper
