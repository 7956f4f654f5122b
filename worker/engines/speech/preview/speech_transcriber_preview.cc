#include "worker/engines/speech/preview/speech_transcriber_preview.h"

#include <algorithm>
#include <vector>

#include "worker/engines/speech/preview/preview_text.h"
#include "worker/engines/speech/recognizer/asset_inventory.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

namespace nuvaro::worker {
namespace {

constexpr double kWorkerSampleRate = 16000;

// Provisional results, as early as the recogniser gives them, without time ranges.
constexpr speech::TranscriberOptions kPreviewOptions{.reportVolatileResults = true, .attributeAudioTimeRange = false};

bool assetsInstalled(const std::vector<std::shared_ptr<speech::SpeechTranscriber>>& modules) {
  auto request = speech::AssetInventory::assetInstallationRequest(modules);
  return request.has_value() && !request->has_value();
}

TranscriptionFailure unavailable() { return WorkerError::transcriptionFailed("preview unavailable"); }

}  // namespace

bool SpeechTranscriberPreview::isAvailable(const std::string& locale) {
  return assetsInstalled({std::make_shared<speech::SpeechTranscriber>(locale, kPreviewOptions)});
}

std::expected<std::unique_ptr<SpeechTranscriberPreview>, TranscriptionFailure> SpeechTranscriberPreview::make(
    const std::string& locale, TextCallback onText, std::size_t maxWaitingSamples) {
  auto module = std::make_shared<speech::SpeechTranscriber>(locale, kPreviewOptions);
  const std::vector modules{module};
  if (!assetsInstalled(modules)) return std::unexpected(unavailable());
  auto format = speech::SpeechAnalyzer::bestAvailableAudioFormat(modules);
  if (!format) return std::unexpected(unavailable());

  platform::AsyncStream<speech::AnalyzerInput> input;
  auto continuation = input.continuation();
  // The previews' pool keeps a decoder a while after its preview ends, so a
  // next preview of the locale finds one ready; a preview beyond the pool's
  // cap starts at once and is heard once an earlier one has ended, keeping
  // what it is sent meanwhile up to its allowance.
  auto analyzer = std::make_unique<speech::SpeechAnalyzer>(modules, speech::DecoderPool::previews());
  if (auto started = analyzer->start(std::move(input)); !started) return std::unexpected(started.error());

  std::unique_ptr<SpeechTranscriberPreview> preview(
      new SpeechTranscriberPreview(std::move(continuation), std::move(analyzer), *format, module, maxWaitingSamples));
  preview->reader_ = std::thread([module, onText = std::move(onText)] {
    PreviewText text;
    while (auto result = module->results().next()) onText(text.add(*result));
  });
  return preview;
}

SpeechTranscriberPreview::~SpeechTranscriberPreview() { end(); }

std::expected<void, WorkerError> SpeechTranscriberPreview::append(std::span<const float> samples) {
  std::lock_guard lock(serial_);
  if (samples.empty()) return {};
  if (analyzer_ && analyzer_->isWaitingForDecoders()) {
    if (samples.size() > maxWaitingSamples_ - std::min(waitingSamples_, maxWaitingSamples_)) {
      return std::unexpected(WorkerError::transcriptionFailed("preview waited too long for a recogniser"));
    }
    waitingSamples_ += samples.size();
  }
  auto buffer = SpeechTranscriberEngine::convert(samples, format_, kWorkerSampleRate);
  if (!buffer) return std::unexpected(buffer.error());
  continuation_.yield(speech::AnalyzerInput{std::move(*buffer)});
  return {};
}

void SpeechTranscriberPreview::end() {
  std::lock_guard lock(serial_);
  continuation_.finish();
  analyzer_.reset();  // cancels the analysis at once and ends the results
  module_->results().cancel();
  if (reader_.joinable()) reader_.join();
}

}  // namespace nuvaro::worker
