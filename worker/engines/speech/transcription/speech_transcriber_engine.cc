/*
 * Turns one batch of 16 kHz mono samples into timed texts by running a fresh module and analyzer
 * over it. A batch passes through an asset check, conversion to the analyzer's format, and a
 * single feed into the analyzer, while a second thread gathers the final results. Each step's
 * failure ends the run early, and cleanup then rests on the reverse destruction order of the
 * locals. Decoders and admission both come from the shared pool.
 */
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "worker/engines/speech/recognizer/asset_inventory.h"
#include "worker/engines/speech/recognizer/audio_converter.h"
#include "worker/engines/speech/recognizer/speech_analyzer.h"
#include "worker/engines/speech/recognizer/speech_transcriber.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {
namespace {

constexpr double kWorkerSampleRate = 16000;
// Frame counts are 32-bit, so the limit is 4294967295 frames, about 74 hours at 16 kHz.
constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();

// Collects a module's results on a thread of its own, started before the
// analyzer; leaving scope cancels the collection and waits for it.
class ResultCollector {
 public:
  explicit ResultCollector(std::shared_ptr<speech::SpeechTranscriber> module) : module_(std::move(module)) {
    thread_ = std::thread([this] {
      while (auto result = module_->results().next()) {
        if (result->isFinal) texts_.push_back(TranscribedText{result->text, result->start, result->end});
      }
    });
  }
  ~ResultCollector() {
    // Cancelling must come before the join: on an early return the sequence may not have ended,
    // and the thread would stay blocked in next().
    module_->results().cancel();
    if (thread_.joinable()) thread_.join();
  }
  ResultCollector(const ResultCollector&) = delete;
  ResultCollector& operator=(const ResultCollector&) = delete;

  // Waits for the sequence to end and returns what it delivered.
  std::vector<TranscribedText> wait() {
    // The join also makes reading texts_ free of a race, since the thread writes it without a
    // lock. Call this once, and only when the sequence is sure to end; a second join would throw.
    thread_.join();
    return std::move(texts_);
  }

 private:
  std::shared_ptr<speech::SpeechTranscriber> module_;
  std::vector<TranscribedText> texts_;
  std::thread thread_;
};

WorkerError failed(std::string message) { return WorkerError::transcriptionFailed(std::move(message)); }

}  // namespace

std::optional<speech::PCMBuffer> OneShotBuffer::take() {
  std::lock_guard guard(lock_);
  std::optional<speech::PCMBuffer> taken = std::move(buffer_);
  // A moved-from optional still holds a value, so the reset is what makes a second call return
  // nothing.
  buffer_.reset();
  return taken;
}

std::optional<std::string> SpeechTranscriberEngine::localeFor(std::string_view languageCode) {
  if (languageCode == LanguageCode::japanese) return "ja-JP";
  if (languageCode == LanguageCode::english) return "en-US";
  return std::nullopt;
}

std::expected<speech::PCMBuffer, WorkerError> SpeechTranscriberEngine::convert(std::span<const float> samples,
                                                                               speech::AudioFormat target,
                                                                               double sampleRate) {
  auto inputFormat = speech::AudioFormat::make(sampleRate, 1);
  if (!inputFormat || samples.size() > kMaxFrames) return std::unexpected(failed("cannot allocate the input buffer"));
  const auto count = static_cast<std::uint32_t>(samples.size());
  auto input = speech::PCMBuffer::make(*inputFormat, count);
  // A null channel pointer is accepted for zero samples, so an empty batch is not taken for a
  // failed allocation.
  if (!input || (count > 0 && !input->floatChannelData(0))) return std::unexpected(failed("cannot allocate the input buffer"));
  input->setFrameLength(count);
  std::ranges::copy(samples, input->floatChannelData(0));
  if (*inputFormat == target) return std::move(*input);

  auto converter = speech::AudioConverter::make(*inputFormat, target);
  if (!converter) return std::unexpected(failed("cannot convert to the transcriber format"));
  // For 16000 samples going from 16 kHz to 48 kHz this gives 48000 + 1 = 48001 frames; the spare
  // frame absorbs rounding.
  const double capacity = std::ceil(target.sampleRate * static_cast<double>(count) / sampleRate) + 1;
  // Written as a negated comparison so that a NaN capacity is refused too, before the cast to 32
  // bits.
  if (!(capacity <= static_cast<double>(kMaxFrames))) return std::unexpected(failed("cannot convert to the transcriber format"));
  auto output = speech::PCMBuffer::make(target, static_cast<std::uint32_t>(capacity));
  if (!output) return std::unexpected(failed("cannot convert to the transcriber format"));

  // Held by shared pointer so that copies of the callback draw on the same buffer: the first pull
  // gets the audio, later ones the end of the stream.
  auto oneShot = std::make_shared<OneShotBuffer>(std::move(*input));
  auto outcome = converter->convert(*output, [oneShot] {
    auto buffer = oneShot->take();
    if (!buffer) return speech::ConverterInput{std::nullopt, speech::ConverterInputStatus::endOfStream};
    return speech::ConverterInput{std::move(buffer), speech::ConverterInputStatus::haveData};
  });
  if (outcome.status == speech::ConverterOutputStatus::error) {
    return std::unexpected(failed(outcome.errorDescription.value_or("conversion failed")));
  }
  return std::move(*output);
}

std::optional<TranscriptionPass> SpeechTranscriberEngine::admit(Admitted later) {
  // The gate belongs to the pool that the analyzer in transcribe borrows from by default, and is
  // chosen by locale.
  return speech::DecoderPool::shared().gate(locale_).enter(std::move(later));
}

TranscriptionOutcome SpeechTranscriberEngine::transcribe(std::span<const float> samples) {
  // Frame counts are 32-bit all the way down; a longer batch is refused whole.
  if (samples.size() > kMaxFrames) return std::unexpected(failed("audio too long"));

  // Partials stay off. Asking for time ranges also keeps each text bare; untimed English
  // utterances after the first would start with a space.
  auto module = std::make_shared<speech::SpeechTranscriber>(locale_, speech::TranscriberOptions{.attributeAudioTimeRange = true});
  const std::vector modules{module};

  auto request = speech::AssetInventory::assetInstallationRequest(modules);
  if (!request) return std::unexpected(request.error());
  // An empty request means that the locale's assets are already there.
  if (*request) {
    if (auto installed = (*request)->downloadAndInstall(); !installed) return std::unexpected(installed.error());
  }

  auto format = speech::SpeechAnalyzer::bestAvailableAudioFormat(modules);
  if (!format) return std::unexpected(failed("no audio format for the transcriber"));
  auto buffer = convert(samples, *format, kWorkerSampleRate);
  if (!buffer) return std::unexpected(buffer.error());

  // Declared before the analyzer so that it is destroyed after it: on an early return the analyzer
  // stops first, then the collection is cancelled and joined.
  ResultCollector collector(module);
  platform::AsyncStream<speech::AnalyzerInput> input;
  auto feed = input.continuation();
  speech::SpeechAnalyzer analyzer(modules);
  if (auto started = analyzer.start(std::move(input)); !started) return std::unexpected(started.error());
  feed.yield(speech::AnalyzerInput{std::move(*buffer)});
  feed.finish();
  if (auto finished = analyzer.finalizeAndFinishThroughEndOfInput(); !finished) return std::unexpected(finished.error());
  // Finalizing has ended the module's results, so the collecting thread runs out of items and this
  // wait returns.
  return collector.wait();
}

}  // namespace nuvaro::worker
