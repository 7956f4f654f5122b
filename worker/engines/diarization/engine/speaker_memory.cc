/*
 * Decides whether a request continues the remembered stream or breaks it. A break resets the
 * memory under a new id and returns the reason, which tells the caller to drop its own state too.
 */
#include "worker/engines/diarization/engine/speaker_memory.h"

namespace nuvaro::worker {

SpeakerMemory SpeakerMemory::fresh(double idleLimit) {
  SpeakerMemory memory;
  memory.id = platform::UUID::random().text();
  memory.idleLimit = idleLimit;
  return memory;
}

void SpeakerMemory::reset() {
  id = platform::UUID::random().text();
  stream.reset();
  segments.clear();
  lastAt.reset();
}

std::optional<ForgetReason> SpeakerMemory::admit(const SpeakerRequest& request, platform::Date now) {
  auto follow = [&] {
    stream = request.stream;
    segments.insert(request.segmentID);
    lastAt = now;
  };
  // Idleness comes first, whatever else the request would have caused.
  if (lastAt && now - *lastAt >= idleLimit) {
    reset();
    if (request.shouldDiarize) follow();
    return ForgetReason::idle;
  }
  if (request.shouldDiarize) {
    std::optional<ForgetReason> reason;
    // A changed stream outranks a repeated segment id, since ids are remembered for one stream.
    if (stream && *stream != request.stream) {
      reason = ForgetReason::newStream;
    } else if (segments.contains(request.segmentID)) {
      reason = ForgetReason::resent;
    }
    if (reason) reset();
    follow();
    return reason;
  }
  // Without a wish for turns, a request never starts a stream; it can refresh or end the current
  // one.
  if (!stream) return std::nullopt;
  if (*stream == request.stream) {
    lastAt = now;
    return std::nullopt;
  }
  reset();
  return ForgetReason::newStream;
}

}  // namespace nuvaro::worker
