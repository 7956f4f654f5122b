// The language model that memory imports use, as the host application
// supplies it: given the instructions and the input, the answer text or why
// there is none.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/assistant/ai_destination.h"

namespace nuvaro::store {

// Why the model gave no answer: a fallback reason of an AI destination, or
// some other failure (no reason).
struct BrainExtractFailure {
  std::optional<core::EnrichmentFallback> fallback;
  bool operator==(const BrainExtractFailure&) const = default;
};

using BrainExtract =
    std::function<std::expected<std::string, BrainExtractFailure>(const std::string& instructions, const std::string& input)>;

// True for the failures that mean the model cannot work at the moment
// (offline, usage limit, login, key, time-out, consent, log, model): a run
// stops asking it. An answer that was not usable or too long is not one.
bool stopsExtraction(const BrainExtractFailure& failure);

}  // namespace nuvaro::store
