#include "worker/engines/speech/transcription/transcription_engine.h"

#include <type_traits>

namespace nuvaro::worker {

std::string_view typeName(const TranscriptionFailure& failure) {
  return std::visit([](const auto& error) { return std::decay_t<decltype(error)>::kTypeName; }, failure);
}

}  // namespace nuvaro::worker
