/*
 * Names a failure by whichever type the variant holds, and runs a transcription only once the
 * engine has admitted it, blocking the caller until then.
 */
#include "worker/engines/speech/transcription/transcription_engine.h"

#include <future>
#include <memory>
#include <type_traits>

namespace nuvaro::worker {

std::string_view typeName(const TranscriptionFailure& failure) {
  return std::visit([](const auto& error) { return std::decay_t<decltype(error)>::kTypeName; }, failure);
}

TranscriptionOutcome TranscriptionEngine::transcribeInTurn(std::span<const float> samples) {
  auto granted = std::make_shared<std::promise<TranscriptionPass>>();
  std::future<TranscriptionPass> later = granted->get_future();
  std::optional<TranscriptionPass> pass = admit([granted](TranscriptionPass given) { granted->set_value(std::move(given)); });
  if (!pass) pass = later.get();
  // `pass` stays in scope until the transcription returns, so the place is held throughout.
  return transcribe(samples);
}

}  // namespace nuvaro::worker
