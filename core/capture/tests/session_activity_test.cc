/*
 * sessionActivity is checked for how it combines a session's end, the tracker's state and the
 * current time. Helpers bring a tracker into the wanted state by real events, and the table varies
 * the times around a limit of 300 seconds.
 */
#include "core/capture/session_activity.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

Session endingAt(platform::Date endedAt) {
  Session session;
  session.endedAt = endedAt;
  return session;
}

CaptureTracker listening() {
  // The same id for each gap will do, as no test here looks at gaps.
  CaptureTracker tracker([] { return std::string("gap"); });
  tracker.workerConnectionChanged(true, 0);
  return tracker;
}

// Connects the worker first, so the pause is the one difference from listening().
CaptureTracker pausedAt(platform::Date at) {
  CaptureTracker tracker = listening();
  tracker.pauseCapture(Pause::manual(), at);
  return tracker;
}

TEST(SessionActivityTest, Cases) {
  const CaptureTracker recovering([] { return std::string("gap"); });
  // While paused, the time from the session's end to the pause counts: 299 s passes, 300 s does
  // not, and `now` plays no part. While listening, it is the time from the end to `now`; a
  // negative span passes, as with 10 against 1000. NaN fails either comparison, and a recovering
  // tracker gives no activity even after one second.
  const struct {
    const char* name;
    CaptureTracker tracker;
    platform::Date endedAt;
    platform::Date now;
    std::optional<SessionActivity> activity;
  } cases[] = {
      {"paused 299 s after the end", pausedAt(1299), 1000, 5000, SessionActivity::paused},
      {"paused 300 s after the end", pausedAt(1300), 1000, 1001, std::nullopt},
      {"paused before the end", pausedAt(900), 1000, 5000, SessionActivity::paused},
      {"paused, NaN end", pausedAt(900), std::nan(""), 900, std::nullopt},
      {"recovering, ended a second ago", recovering, 1000, 1001, std::nullopt},
      {"listening, 120 s after the end", listening(), 1000, 1120, SessionActivity::listening},
      {"listening, 300 s after the end", listening(), 1000, 1300, std::nullopt},
      {"listening, ended after now", listening(), 1000, 10, SessionActivity::listening},
      {"listening, NaN now", listening(), 1000, std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionActivity(endingAt(c.endedAt), c.tracker, c.now), c.activity) << c.name;
}

}  // namespace
}  // namespace nuvaro::core
