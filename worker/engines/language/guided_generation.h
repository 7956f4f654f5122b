// The time-limit race of the language engine and the mapping of the model's
// generation errors onto enrichment failures.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include "platform/tasks/cancellation.h"
#include "platform/tasks/timer_race.h"
#include "worker/engines/language/system_language_model.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {

// The enrichment failure of a generation error: a too-long prompt is
// `contextExceeded`, missing assets `unavailable`, a guardrail violation or a
// refusal `refused`, and every other case `invalidOutput`.
EnrichmentFailure enrichmentFailure(GenerationError error);

// The enrichment failure of any model failure: as above for a generation
// error, `invalidOutput` for an error of another kind.
EnrichmentFailure enrichmentFailure(const ModelFailure& failure);

// A token cancelled as soon as either of two tokens is.
class LinkedCancellation {
 public:
  LinkedCancellation(const platform::CancellationToken& first, const platform::CancellationToken& second)
      : first_(first.onCancel([this] { source_.cancel(); })), second_(second.onCancel([this] { source_.cancel(); })) {}
  LinkedCancellation(const LinkedCancellation&) = delete;
  LinkedCancellation& operator=(const LinkedCancellation&) = delete;
  platform::CancellationToken token() const { return source_.token(); }

 private:
  platform::CancellationSource source_;
  platform::CancellationRegistration first_;
  platform::CancellationRegistration second_;
};

template <class T>
using EnrichmentResult = std::expected<T, EnrichmentFailure>;

// Runs `operation` against a timer of `limit` on the boot-time clock. Gives
// the operation's value or failure when it ends first, and `timeout` when the
// time runs out first; in both cases the other side is cancelled and has
// ended before this returns. Cancelling `cancellation` cancels the operation;
// an exception thrown by it becomes `invalidOutput`.
template <class T>
EnrichmentResult<T> withTimeout(std::chrono::nanoseconds limit,
                                const std::function<EnrichmentResult<T>(const platform::CancellationToken&)>& operation,
                                const platform::CancellationToken& cancellation = {}) {
  auto outcome = platform::raceWithTimer<EnrichmentResult<T>>(
      limit, [&](const platform::CancellationToken& raceToken) -> EnrichmentResult<T> {
        LinkedCancellation linked(raceToken, cancellation);
        try {
          return operation(linked.token());
        } catch (...) {
          return std::unexpected(EnrichmentFailure::invalidOutput);
        }
      });
  if (!outcome) return std::unexpected(EnrichmentFailure::timeout);
  return std::move(*outcome);
}

}  // namespace nuvaro::worker
