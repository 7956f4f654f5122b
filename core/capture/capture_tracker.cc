/*
 * Keeps the capture status current from incoming events and reports which gaps to open or close.
 * Each event first updates the remembered conditions (connection, sleep, interrupted, heard,
 * denied and disabled sources), and the gap changes follow from them. During a pause the
 * conditions are still recorded but the pause's own gap is the only open one, so resumeCapture can
 * reopen whatever is still wrong. Changes are returned in the order they happened, and a closing
 * carries the id its opening was given.
 */
#include "core/capture/capture_tracker.h"

#include <algorithm>
#include <utility>

namespace nuvaro::core {
namespace {

constexpr AudioSource kSources[] = {AudioSource::mic, AudioSource::system};

}  // namespace

CaptureTracker::CaptureTracker(std::function<std::string()> makeID)
    : status_(CaptureStatus::initial()), makeID_(std::move(makeID)) {}

// Has to run after the conditions change, as it reads them afresh. A denied permission does not
// count as recovering; it shows in the source's state instead.
void CaptureTracker::applyPhaseRule() {
  const bool recovering = !isWorkerConnected_ || !interrupted_.empty() || isAsleep_;
  status_.phase = recovering ? CaptureStatus::Phase::recovering : CaptureStatus::Phase::listening;
}

void CaptureTracker::markOn(AudioSource source) {
  status_.state(source) = CaptureStatus::SourceState::on;
  applyPhaseRule();
}

// Does nothing during a pause or when the key already has an open gap, so repeated events yield
// one gap. The id is made only after both checks, and is copied into the change before it is moved
// into openGaps_.
void CaptureTracker::openGap(GapKey key, platform::Date at, std::vector<GapChange>& changes) {
  if (status_.pause) return;
  if (std::ranges::any_of(openGaps_, [&](const OpenGap& gap) { return gap.key == key; })) return;
  std::string id = makeID_();
  GapReason reason = GapReason::recovering;
  if (key.kind == GapKey::Kind::permission) reason = GapReason::noPermission;
  if (key.kind == GapKey::Kind::paused) reason = GapReason::paused;
  changes.push_back(GapChange::opened({id, at, std::nullopt, reason, key.source}));
  openGaps_.push_back({key, std::move(id)});
}

// A key without an open gap is ignored, so callers may close without checking first, also during a
// pause, when the other gaps have already been closed.
void CaptureTracker::closeGap(const GapKey& key, platform::Date at, std::vector<GapChange>& changes) {
  const auto gap = std::ranges::find(openGaps_, key, &OpenGap::key);
  if (gap == openGaps_.end()) return;
  changes.push_back(GapChange::closed(gap->id, at));
  openGaps_.erase(gap);
}

std::vector<GapChange> CaptureTracker::workerConnectionChanged(bool connected, platform::Date at) {
  std::vector<GapChange> changes;
  const bool wasConnected = isWorkerConnected_;
  isWorkerConnected_ = connected;
  if (connected) {
    applyPhaseRule();
    hasConnected_ = true;
    closeGap({GapKey::Kind::worker}, at, changes);
    return changes;
  }
  status_.phase = CaptureStatus::Phase::recovering;
  // Only a lost connection opens a gap; a report of no connection before the first one, or a
  // repeated one, does not.
  if (wasConnected) openGap({GapKey::Kind::worker}, at, changes);
  return changes;
}

std::vector<GapChange> CaptureTracker::sourceHeard(AudioSource source, platform::Date at) {
  std::vector<GapChange> changes;
  // Audio still arriving from a switched-off source must not turn its state back on.
  if (disabled_.contains(source)) return changes;
  interrupted_.erase(source);
  heard_.insert(source);
  markOn(source);
  closeGap({GapKey::Kind::source, source}, at, changes);
  return changes;
}

std::vector<GapChange> CaptureTracker::sourceInterrupted(AudioSource source, platform::Date at) {
  std::vector<GapChange> changes;
  if (disabled_.contains(source)) return changes;
  // A source that has not delivered audio yet gets no gap.
  const bool wasInterrupted = !interrupted_.insert(source).second;
  markOn(source);
  // An interruption reported again keeps the first gap. For a source already heard, outside a
  // pause, interruptions at 20 and 25 and sound at 30 give one gap from 20 to 30.
  if (heard_.contains(source) && !wasInterrupted) openGap({GapKey::Kind::source, source}, at, changes);
  return changes;
}

std::vector<GapChange> CaptureTracker::permissionDenied(AudioSource source, platform::Date at) {
  std::vector<GapChange> changes;
  // Recorded even for a disabled source, so that enabling it later shows the missing permission
  // straight away.
  denied_.insert(source);
  if (disabled_.contains(source)) return changes;
  status_.state(source) = CaptureStatus::SourceState::noPermission;
  openGap({GapKey::Kind::permission, source}, at, changes);
  return changes;
}

std::vector<GapChange> CaptureTracker::permissionGranted(AudioSource source, platform::Date at) {
  std::vector<GapChange> changes;
  if (denied_.erase(source) == 0) return changes;
  closeGap({GapKey::Kind::permission, source}, at, changes);
  if (!disabled_.contains(source)) {
    // Access alone is no proof of sound: the source counts as interrupted, and the phase as
    // recovering, until sourceHeard. The insert precedes markOn, which recomputes the phase.
    interrupted_.insert(source);
    markOn(source);
  }
  return changes;
}

std::vector<GapChange> CaptureTracker::sourceEnabledChanged(AudioSource source, bool enabled, platform::Date at) {
  std::vector<GapChange> changes;
  if (enabled) {
    if (disabled_.erase(source) == 0) return changes;
    if (!denied_.contains(source)) {
      interrupted_.insert(source);
      markOn(source);
      return changes;
    }
    status_.state(source) = CaptureStatus::SourceState::noPermission;
    applyPhaseRule();
    openGap({GapKey::Kind::permission, source}, at, changes);
    return changes;
  }
  disabled_.insert(source);
  interrupted_.erase(source);
  // Forgetting that it was heard means enabling the source again opens no gap while it starts up.
  // The denial is kept, because switching off does not change the permission.
  heard_.erase(source);
  status_.state(source) = CaptureStatus::SourceState::off;
  applyPhaseRule();
  closeGap({GapKey::Kind::source, source}, at, changes);
  closeGap({GapKey::Kind::permission, source}, at, changes);
  return changes;
}

void CaptureTracker::excludedAppChanged(std::optional<AppIdentity> app) { status_.excludedAppInUse = std::move(app); }

std::vector<GapChange> CaptureTracker::sleepChanged(bool asleep, platform::Date at) {
  std::vector<GapChange> changes;
  isAsleep_ = asleep;
  applyPhaseRule();
  if (asleep) {
    openGap({GapKey::Kind::sleep}, at, changes);
  } else {
    closeGap({GapKey::Kind::sleep}, at, changes);
  }
  return changes;
}

std::vector<GapChange> CaptureTracker::pauseCapture(Pause pause, platform::Date at) {
  std::vector<GapChange> changes;
  // Changing a running pause only replaces its end; the gap already open continues.
  if (status_.pause) {
    status_.pause = pause;
    return changes;
  }
  for (const OpenGap& gap : openGaps_) changes.push_back(GapChange::closed(gap.id, at));
  openGaps_.clear();
  status_.pause = pause;
  pausedAt_ = at;
  std::string id = makeID_();
  changes.push_back(GapChange::opened({id, at, std::nullopt, GapReason::paused, std::nullopt}));
  // Recorded directly, since openGap returns early once the pause is set.
  openGaps_.push_back({{GapKey::Kind::paused}, std::move(id)});
  return changes;
}

std::vector<GapChange> CaptureTracker::resumeCapture(platform::Date at) {
  std::vector<GapChange> changes;
  if (!status_.pause) return changes;
  // Must come before the openGap calls below, which do nothing while a pause is set. Reopened gaps
  // start at the resume: a source interrupted at 120 in a pause from 100 to 150 gets a gap from
  // 150.
  status_.pause.reset();
  pausedAt_.reset();
  closeGap({GapKey::Kind::paused}, at, changes);
  // Reopen what is still wrong; the status already reflects it.
  if (hasConnected_ && !isWorkerConnected_) openGap({GapKey::Kind::worker}, at, changes);
  if (isAsleep_) openGap({GapKey::Kind::sleep}, at, changes);
  for (const AudioSource source : kSources) {
    if (interrupted_.contains(source) && heard_.contains(source)) openGap({GapKey::Kind::source, source}, at, changes);
  }
  for (const AudioSource source : kSources) {
    if (denied_.contains(source) && !disabled_.contains(source)) {
      openGap({GapKey::Kind::permission, source}, at, changes);
    }
  }
  return changes;
}

std::vector<GapChange> CaptureTracker::resumeIfDue(platform::Date now) {
  // The negated comparison keeps a pause whose end is NaN from ever falling due. The gap closes at
  // `now`, not at the planned end: due at 500 but checked at 530, it ends at 530.
  if (!status_.pause || status_.pause->isManual() || !(now >= *status_.pause->until)) return {};
  return resumeCapture(now);
}

}  // namespace nuvaro::core
