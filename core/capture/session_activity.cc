#include "core/capture/session_activity.h"

#include "core/capture/sessionizer.h"

namespace nuvaro::core {

std::optional<SessionActivity> sessionActivity(const Session& session, const CaptureTracker& tracker,
                                               platform::Date now) {
  // The same window as the sessionizer's gap: a later segment would open a
  // new session anyway.
  if (const auto pausedAt = tracker.pausedAt()) {
    if (*pausedAt - session.endedAt < Sessionizer::gap) return SessionActivity::paused;
    return std::nullopt;
  }
  if (tracker.status().phase != CaptureStatus::Phase::listening) return std::nullopt;
  if (now - session.endedAt < Sessionizer::gap) return SessionActivity::listening;
  return std::nullopt;
}

}  // namespace nuvaro::core
