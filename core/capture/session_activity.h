// Whether capture is still going on in a session (listening) or was paused
// close to its end.
#pragma once

#include <optional>

#include "core/capture/capture_tracker.h"
#include "core/capture/session.h"
#include "platform/time/date.h"

namespace nuvaro::core {

enum class SessionActivity { listening, paused };

// `paused` when the tracker's pause began less than 300 s after the session
// ended; otherwise, while the tracker is listening, `listening` when `now`
// is less than 300 s after the session's end. A session that ended after
// the reference moment counts as recent; a NaN difference as not. None
// in every other case.
std::optional<SessionActivity> sessionActivity(const Session& session, const CaptureTracker& tracker,
                                               platform::Date now);

}  // namespace nuvaro::core
