/*
 * Tells a decode whether to stop, reading the clock only while no earlier reason holds, and rounds
 * limits up to whole seconds.
 */
#include "worker/engines/model_files/decode_deadline.h"

namespace nuvaro::worker::model_files {

bool DecodeDeadline::reached() const {
  // Tested before the clock, so a decode stopped or cancelled first is not marked as timed out
  // here.
  if (stopped() || cancelled()) return true;
  if (timedOut()) return true;
  if (Clock::now() < end_) return false;
  timedOut_.store(true, std::memory_order_relaxed);
  return true;
}

long long wholeSeconds(DecodeDeadline::Clock::duration limit) {
  return std::chrono::ceil<std::chrono::seconds>(limit).count();
}

}  // namespace nuvaro::worker::model_files
