// The capture tracker: turns the events the recording side observes into
// the capture-gap changes to persist and the capture status to show.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/capture/capture_gap.h"
#include "core/capture/capture_status.h"
#include "core/capture/segment.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// A value owned by whoever runs capture, told one event at a time. Each
// event returns the gap changes it causes, in the order they must be
// persisted. While paused, only the paused gap is open: events still update
// the state, and resuming reopens a gap for every condition that still holds.
class CaptureTracker {
 public:
  // `makeID` returns a new gap id, unique among gaps; it is called once per
  // gap opened. The worker starts disconnected, both sources without
  // permission, nothing heard and nothing open.
  explicit CaptureTracker(std::function<std::string()> makeID);

  // The worker process connected (closing its gap) or went away (opening
  // one, unless it had not been connected).
  std::vector<GapChange> workerConnectionChanged(bool connected, platform::Date at);

  // Audio arrived from `source`: closes its interruption gap.
  std::vector<GapChange> sourceHeard(AudioSource source, platform::Date at);

  // Audio from `source` stopped: opens its interruption gap once, if it had
  // delivered audio before.
  std::vector<GapChange> sourceInterrupted(AudioSource source, platform::Date at);

  // Access to `source` was denied: opens its permission gap (recorded only
  // while the source is turned off).
  std::vector<GapChange> permissionDenied(AudioSource source, platform::Date at);

  // Access to `source` was granted: closes its permission gap; the source
  // then counts as interrupted until it is heard.
  std::vector<GapChange> permissionGranted(AudioSource source, platform::Date at);

  // The user turned `source` on or off. Off closes its gaps, interruption
  // first; on while denied reopens the permission gap.
  std::vector<GapChange> sourceEnabledChanged(AudioSource source, bool enabled, platform::Date at);

  // An excluded application is now in use, or (none) no longer; shown only.
  void excludedAppChanged(std::optional<AppIdentity> app);

  // The machine went to sleep (opening its gap) or woke (closing it).
  std::vector<GapChange> sleepChanged(bool asleep, platform::Date at);

  // The user paused capture: every open gap closes, oldest first, and the
  // paused gap opens. A second pause only replaces the pause.
  std::vector<GapChange> pauseCapture(Pause pause, platform::Date at);

  // Capture resumes: the paused gap closes, then gaps reopen for the worker,
  // sleep, interrupted sources and denied sources, in that order.
  std::vector<GapChange> resumeCapture(platform::Date at);

  // Resumes at `now` when a timed pause has run out (at or after its time).
  std::vector<GapChange> resumeIfDue(platform::Date now);

  const CaptureStatus& status() const { return status_; }
  std::optional<platform::Date> pausedAt() const { return pausedAt_; }

 private:
  // What an open gap stands for.
  struct GapKey {
    enum class Kind { worker, source, permission, paused, sleep };
    Kind kind = Kind::worker;
    std::optional<AudioSource> source = std::nullopt;
    bool operator==(const GapKey&) const = default;
  };
  struct OpenGap {
    GapKey key;
    std::string id;
  };

  void applyPhaseRule();
  void markOn(AudioSource source);
  void openGap(GapKey key, platform::Date at, std::vector<GapChange>& changes);
  void closeGap(const GapKey& key, platform::Date at, std::vector<GapChange>& changes);

  CaptureStatus status_;
  std::optional<platform::Date> pausedAt_;
  bool isWorkerConnected_ = false;
  bool isAsleep_ = false;
  bool hasConnected_ = false;
  std::set<AudioSource> interrupted_;
  std::set<AudioSource> heard_;
  std::set<AudioSource> denied_;
  std::set<AudioSource> disabled_;
  std::vector<OpenGap> openGaps_;  // oldest first, at most one per key
  std::function<std::string()> makeID_;
};

}  // namespace nuvaro::core
