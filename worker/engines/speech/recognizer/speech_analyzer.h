// The analyzer: runs recogniser modules over a sequence of audio buffers and
// delivers their results, utterance by utterance.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/tasks/async_stream.h"
#include "worker/engines/speech/recognizer/audio_buffer.h"
#include "worker/engines/speech/recognizer/decoder_pool.h"
#include "worker/engines/speech/recognizer/speech_error.h"
#include "worker/engines/speech/recognizer/speech_transcriber.h"

namespace nuvaro::worker::speech {

struct AnalyzerInput {
  PCMBuffer buffer;
};

class SpeechAnalyzer {
 public:
  // The modules take their decoders from `pool`, which outlives the analyzer.
  explicit SpeechAnalyzer(std::vector<std::shared_ptr<SpeechTranscriber>> modules, DecoderPool& pool = DecoderPool::shared())
      : modules_(std::move(modules)), pool_(pool) {}
  // Stops an analysis still running and ends its modules' results.
  ~SpeechAnalyzer();
  SpeechAnalyzer(const SpeechAnalyzer&) = delete;
  SpeechAnalyzer& operator=(const SpeechAnalyzer&) = delete;

  // The format the modules want: 16 kHz mono float; none without modules.
  static std::optional<AudioFormat> bestAvailableAudioFormat(const std::vector<std::shared_ptr<SpeechTranscriber>>& modules);

  // Starts analysing `input` on a thread of its own: each module takes a
  // place in the pool's line for a decoder of its locale, and the analysis
  // begins once they have come (the input waits meanwhile). Fails with
  // decoderUnavailable when a locale has no models, or analysisFailed when
  // the analyzer was started already; a decoder that does not load fails
  // the analysis.
  std::expected<void, SpeechError> start(platform::AsyncStream<AnalyzerInput> input);

  // Waits until all input fed before the sequence finished has been analysed
  // and ends the modules' results. Fails with the analysis's own failure
  // (an input of another format than bestAvailableAudioFormat's gives
  // unsupportedFormat) or analysisFailed when it was never started.
  std::expected<void, SpeechError> finalizeAndFinishThroughEndOfInput();

  // True from `start` until every module has its decoder (or one could not
  // be had): the input fed meanwhile waits unanalysed.
  bool isWaitingForDecoders() const;

 private:
  struct Run;
  std::vector<std::shared_ptr<SpeechTranscriber>> modules_;
  DecoderPool& pool_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace nuvaro::worker::speech
