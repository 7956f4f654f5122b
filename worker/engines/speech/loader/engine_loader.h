// Builds the batch transcription engine for a model choice and a language.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "worker/engines/speech/transcription/transcription_engine.h"
#include "worker/protocol/transcription.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

struct EngineLoader {
  EngineLoader() = delete;

  // The engine of `choice` (none: the system recogniser) for `languageCode`:
  // "system" is the system recogniser, "coreml" the Whisper-family model in
  // the choice's folder on whisper.cpp. Fails with loadFailed for a language
  // other than "ja" and "en", for any other runtime, and for a model folder
  // that does not load.
  static std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> load(
      const std::optional<TranscriptionModelChoice>& choice, const std::string& languageCode);

  // Whisper-family transcriptions that run at once in the whole process,
  // each with its own decoding state, unless the program sets another cap.
  static constexpr std::size_t kDefaultWhisperBatches = 2;

  // The cap of Whisper-family transcriptions at once, for every engine the
  // loader makes: the program's own, set once at start-up before the first
  // load; later calls change nothing.
  static void setWhisperBatchLimit(std::size_t concurrent);
};

}  // namespace nuvaro::worker
