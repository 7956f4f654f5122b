// whisper.cpp as the Whisper-family recognition engine: one model file read
// into memory after it has been checked, shared by every transcription, each
// of which runs on a decoding state of its own.
#pragma once

#include <whisper.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "worker/engines/speech/whisper/recognition_engine.h"

namespace nuvaro::worker::whisper {

// The ".bin" ending of a whisper.cpp model file in a model folder.
inline constexpr std::string_view kModelFileExtension = ".bin";

// How long one transcription may decode: whisper.cpp decodes in windows of
// 30 s of audio, each an encoding and at most a text context of tokens for
// every temperature it falls back to, so the limit grows with the windows.
// The default leaves the largest models on a slow processor many times what
// they need; it only stops a model that never ends.
struct TranscriptionDeadline {
  std::chrono::steady_clock::duration base = std::chrono::seconds(20);
  std::chrono::steady_clock::duration perWindow = std::chrono::seconds(60);

  // The limit for `samples` samples of 16 kHz audio.
  std::chrono::steady_clock::duration limit(std::size_t samples) const;
  bool operator==(const TranscriptionDeadline&) const = default;
};

class WhisperCppEngine final : public RecognitionEngine {
 public:
  // Loads the one ".bin" file of the configuration's model folder (any
  // "tokenizer" subfolder is ignored: the file carries its own vocabulary),
  // opened without following a link, checked, then read, never mapped.
  // Prewarms with one second of silence when the configuration asks for it.
  // Fails for a folder with no such file or more than one, for a link in
  // its place, for a file that is damaged, cut short, not a model, beyond the
  // published architectures or larger than the memory the system can give,
  // and for a prewarm that fails (see transcribe). Every transcription of the
  // engine decodes within `deadline`. Whatever fails, the memory it took is
  // given back.
  static std::expected<std::unique_ptr<WhisperCppEngine>, WhisperError> load(const EngineConfiguration& configuration,
                                                                            TranscriptionDeadline deadline = {});

  // Frees the model and gives its memory back to the system.
  ~WhisperCppEngine() override;

  // whisper.cpp's parameters for `options`: no callbacks, nothing printed.
  // The language points into `options`, which must outlive them.
  static whisper_full_params fullParameters(const DecodingOptions& options);

  // One result holding the segments in order, their times clamped to the
  // audio's duration. Fails when the decode runs past the engine's deadline
  // for audio of this length, and when the model's output is not a number or
  // infinite (a model of damaged weights), stopped at that point either way.
  std::expected<std::vector<RecognitionResult>, WhisperError> transcribe(std::span<const float> samples,
                                                                         const DecodingOptions& options) override;

  // The model's text context.
  int maxTokenContext() const override;

 private:
  struct ContextDeleter {
    void operator()(whisper_context* context) const { whisper_free(context); }
  };
  WhisperCppEngine(std::unique_ptr<whisper_context, ContextDeleter> context, TranscriptionDeadline deadline)
      : context_(std::move(context)), deadline_(deadline) {}

  static std::expected<std::unique_ptr<WhisperCppEngine>, WhisperError> loadChecked(const EngineConfiguration& configuration,
                                                                                   TranscriptionDeadline deadline);

  std::unique_ptr<whisper_context, ContextDeleter> context_;
  TranscriptionDeadline deadline_;
};

}  // namespace nuvaro::worker::whisper
