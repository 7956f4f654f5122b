// The live transcriber behind one preview id: one recogniser kept running
// while audio pieces arrive, reporting the text recognised so far after
// every result.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/tasks/async_stream.h"
#include "worker/engines/speech/recognizer/audio_buffer.h"
#include "worker/engines/speech/recognizer/speech_analyzer.h"
#include "worker/engines/speech/recognizer/speech_transcriber.h"
#include "worker/engines/speech/transcription/transcription_engine.h"
#include "worker/protocol/worker_error.h"

namespace nuvaro::worker {

class SpeechTranscriberPreview {
 public:
  // Receives each whole text so far; called from the preview's reading thread.
  using TextCallback = std::function<void(const std::string& text)>;

  // A running preview for `locale`, asking for provisional results. Fails
  // with transcriptionFailed("preview unavailable") when the locale's assets
  // are not installed (nothing is downloaded) or the recogniser offers no
  // format, and with the recogniser's SpeechError when its analysis cannot start.
  static std::expected<std::unique_ptr<SpeechTranscriberPreview>, TranscriptionFailure> make(
      const std::string& locale, TextCallback onText, std::size_t maxWaitingSamples = kDefaultWaitingSamples);

  // The samples a preview keeps while it waits for a recogniser, by default:
  // 30 s of audio (1.9 MB); a peer may send faster than real time.
  static constexpr std::size_t kDefaultWaitingSamples = 30 * 16000;

  // True exactly when the assets of a preview recogniser for `locale` are installed.
  static bool isAvailable(const std::string& locale);

  // Ends the preview if `end` has not.
  ~SpeechTranscriberPreview();
  SpeechTranscriberPreview(const SpeechTranscriberPreview&) = delete;
  SpeechTranscriberPreview& operator=(const SpeechTranscriberPreview&) = delete;

  // Converts `samples` (mono float, 16 kHz) into the recogniser's format and
  // queues them without waiting; an empty piece is ignored, and after `end`
  // a piece has no effect. Fails with the conversion's transcriptionFailed,
  // and with transcriptionFailed("preview waited too long for a recogniser")
  // once the audio queued while no recogniser was free would pass the
  // preview's `maxWaitingSamples`.
  std::expected<void, WorkerError> append(std::span<const float> samples);

  // Stops the recogniser at once, dropping audio not yet analysed; once it
  // returns no further text is reported. Later calls do nothing.
  void end();

 private:
  SpeechTranscriberPreview(platform::AsyncStream<speech::AnalyzerInput>::Continuation continuation,
                           std::unique_ptr<speech::SpeechAnalyzer> analyzer, speech::AudioFormat format,
                           std::shared_ptr<speech::SpeechTranscriber> module, std::size_t maxWaitingSamples)
      : continuation_(std::move(continuation)),
        analyzer_(std::move(analyzer)),
        format_(format),
        module_(std::move(module)),
        maxWaitingSamples_(maxWaitingSamples) {}

  std::mutex serial_;  // one append or end at a time
  platform::AsyncStream<speech::AnalyzerInput>::Continuation continuation_;
  std::unique_ptr<speech::SpeechAnalyzer> analyzer_;
  speech::AudioFormat format_;
  std::shared_ptr<speech::SpeechTranscriber> module_;
  const std::size_t maxWaitingSamples_;
  std::size_t waitingSamples_ = 0;  // queued while the analysis waited for its recogniser
  std::thread reader_;  // not joinable before the start and after the end
};

}  // namespace nuvaro::worker
