/*
 * Scripted events are fed to a CaptureTracker, and the gap changes each one returns are compared
 * with a short text. The small helper functions build Steps, run() plays them in order on a
 * Fixture's tracker, and describe() turns each result into the text to compare. State builds up
 * across the run() calls of a test, so a step's expectation depends on the steps before it. Checks
 * on status() between runs cover what the changes do not show, chiefly the phase and the state of
 * a source. Gap ids come from a counter, so an expected id also tells how many gaps were opened
 * before.
 */
#include "core/capture/capture_tracker.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

using Phase = CaptureStatus::Phase;
using State = CaptureStatus::SourceState;
using enum AudioSource;

// Changes written compactly: "+g1 recovering mic @10" for an opening (the
// source left out when absent), "-g1 @20" for a close.
std::string describe(const std::vector<GapChange>& changes) {
  // Changes are joined in the order returned, so a script also fixes the order of closes and
  // openings. An event that changes nothing gives "", which is what the quiet steps expect.
  std::string out;
  for (const GapChange& change : changes) {
    if (!out.empty()) out += ", ";
    // The cast cuts off fractions: 3.9 would print as 3, so scripts keep to whole times.
    const auto number = [](double at) { return std::to_string(static_cast<long long>(at)); };
    // A change is either an opening or a close, and the accessor for the other kind gives null.
    // The else branch relies on this when it dereferences closedGap().
    if (const CaptureGap* gap = change.openedGap()) {
      out += "+" + gap->id + " " + std::string(rawValue(gap->reason));
      if (gap->source) out += " " + std::string(rawValue(*gap->source));
      out += " @" + number(gap->startedAt);
      // Checked here because the text has no place for an end: a gap just opened must not carry
      // one.
      EXPECT_EQ(gap->endedAt, std::nullopt);
    } else {
      out += "-" + change.closedGap()->id + " @" + number(change.closedGap()->at);
    }
  }
  return out;
}

// A tracker whose gap ids are g1, g2, …
struct Fixture {
  // Counts the ids handed out, so a test can show that a suppressed gap did not even draw one. The
  // generator captures `this`, so a copied Fixture's tracker would go on counting in the original.
  int made = 0;
  CaptureTracker tracker{[this] { return "g" + std::to_string(++made); }};
};

// One event of a script: what it is told and what it must yield.
struct Step {
  std::function<std::vector<GapChange>(CaptureTracker&)> event;
  std::string changes;
};

// A mismatch does not stop the script. One gap too many or too few shifts the later ids, so read
// the first failing step first; the step index starts at 0 again in each run() call.
void run(CaptureTracker& tracker, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(describe(steps[i].event(tracker)), steps[i].changes) << "step " << i;
}

// The lambda copies the arguments, as it runs after this helper has returned. [=] takes just the
// variables the body uses, so `changes` is not captured and can be moved into the Step.
Step worker(bool connected, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.workerConnectionChanged(connected, at); }, std::move(changes)};
}
Step heard(AudioSource s, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.sourceHeard(s, at); }, std::move(changes)};
}
Step interrupted(AudioSource s, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.sourceInterrupted(s, at); }, std::move(changes)};
}
Step denied(AudioSource s, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.permissionDenied(s, at); }, std::move(changes)};
}
Step granted(AudioSource s, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.permissionGranted(s, at); }, std::move(changes)};
}
Step enabled(AudioSource s, bool on, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.sourceEnabledChanged(s, on, at); }, std::move(changes)};
}
Step sleep(bool asleep, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.sleepChanged(asleep, at); }, std::move(changes)};
}
Step pause(Pause p, double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.pauseCapture(p, at); }, std::move(changes)};
}
Step resume(double at, std::string changes) {
  return {[=](CaptureTracker& t) { return t.resumeCapture(at); }, std::move(changes)};
}
// Takes the current time, not the end of the pause; a close is stamped with this time.
Step resumeIfDue(double now, std::string changes) {
  return {[=](CaptureTracker& t) { return t.resumeIfDue(now); }, std::move(changes)};
}

TEST(CaptureTrackerTest, WorkerGaps) {
  Fixture f;
  run(f.tracker, {worker(false, 1, "")});  // never connected: no gap
  EXPECT_EQ(f.tracker.status(), CaptureStatus::initial());
  run(f.tracker, {worker(true, 2, "")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);
  // A gap needs an earlier connection, here the one at 2. The repeated loss at 4 finds g1 open and
  // adds nothing, and the repeated connection at 6 finds nothing to close.
  run(f.tracker, {worker(false, 3, "+g1 recovering @3")});
  EXPECT_EQ(f.tracker.status().phase, Phase::recovering);
  run(f.tracker, {worker(false, 4, ""), worker(true, 5, "-g1 @5"), worker(true, 6, "")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);
  EXPECT_EQ(f.made, 1);
}

TEST(CaptureTrackerTest, SourceInterruptions) {
  Fixture f;
  // Phase and gaps are separate: an interruption before the first sound turns the phase to
  // recovering but opens no gap, and the source still counts as on.
  run(f.tracker, {worker(true, 0, ""), interrupted(mic, 1, "")});  // the mic had not been heard yet
  EXPECT_EQ(f.tracker.status().phase, Phase::recovering);
  EXPECT_EQ(f.tracker.status().mic, State::on);
  run(f.tracker, {heard(mic, 2, "")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);
  run(f.tracker, {interrupted(mic, 3, "+g1 recovering mic @3"), interrupted(mic, 4, ""), heard(mic, 5, "-g1 @5")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);
  EXPECT_EQ(f.tracker.status().system, State::noPermission);  // never heard, never granted
}

TEST(CaptureTrackerTest, Permissions) {
  Fixture f;
  run(f.tracker, {worker(true, 0, ""), heard(mic, 0, ""), heard(system, 0, "")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);
  // The second denial finds the permission gap open, so g1 keeps its start of 1.
  run(f.tracker, {denied(system, 1, "+g1 no_permission system @1"), denied(system, 2, "")});
  EXPECT_EQ(f.tracker.status().system, State::noPermission);
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);  // a denial leaves the phase alone
  // The grant closes g1 and opens no recovering gap in its place, though the phase now says
  // recovering. Silence after a grant therefore shows in the status alone.
  run(f.tracker, {granted(system, 3, "-g1 @3")});
  EXPECT_EQ(f.tracker.status().system, State::on);
  EXPECT_EQ(f.tracker.status().phase, Phase::recovering);  // interrupted until heard
  // Interrupted after a grant, but heard before: the next interruption is no new gap.
  run(f.tracker, {interrupted(system, 4, ""), heard(system, 5, "")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);

  // Granting what was not denied, enabling what was not disabled: nothing at all.
  const CaptureStatus before = f.tracker.status();
  run(f.tracker, {granted(mic, 6, ""), enabled(mic, true, 7, "")});
  EXPECT_EQ(f.tracker.status(), before);
  // Still one id: neither the interruption at 4 nor the calls without effect drew another.
  EXPECT_EQ(f.made, 1);
}

TEST(CaptureTrackerTest, TurningSourcesOffAndOn) {
  Fixture f;
  // One source can have two gaps open at once when their reasons differ. Turning it off closes
  // both at the same time, in the order they were opened.
  run(f.tracker, {worker(true, 0, ""), heard(mic, 1, ""), interrupted(mic, 2, "+g1 recovering mic @2"),
                  denied(mic, 3, "+g2 no_permission mic @3"), enabled(mic, false, 4, "-g1 @4, -g2 @4")});
  EXPECT_EQ(f.tracker.status().mic, State::off);
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);  // an off source is not interrupted
  // Heard or interrupted while off: nothing changes.
  run(f.tracker, {heard(mic, 5, ""), interrupted(mic, 6, "")});
  EXPECT_EQ(f.tracker.status().mic, State::off);
  // On again while still denied: the permission gap reopens.
  run(f.tracker, {enabled(mic, true, 7, "+g3 no_permission mic @7")});
  EXPECT_EQ(f.tracker.status().mic, State::noPermission);

  // A denial of a disabled source is only recorded.
  run(f.tracker, {enabled(system, false, 8, ""), denied(system, 9, "")});
  // Off takes precedence over a missing permission in the status; the denial shows once the source
  // is enabled again.
  EXPECT_EQ(f.tracker.status().system, State::off);
  run(f.tracker, {enabled(system, true, 10, "+g4 no_permission system @10")});
  EXPECT_EQ(f.tracker.status().system, State::noPermission);
  // Granted while disabled: the gap closes, the source stays off and uninterrupted.
  run(f.tracker, {enabled(system, false, 11, "-g4 @11"), granted(system, 12, ""), enabled(system, true, 13, "")});
  EXPECT_EQ(f.tracker.status().system, State::on);
  EXPECT_EQ(f.tracker.status().phase, Phase::recovering);  // on again: interrupted until heard
}

TEST(CaptureTrackerTest, PauseClosesEverythingAndResumeReopensWhatStillHolds) {
  Fixture f;
  // The pause closes the open gaps before it opens its own, all at time 4, so the paused gap does
  // not overlap them.
  run(f.tracker, {worker(true, 0, ""), heard(mic, 1, ""), worker(false, 2, "+g1 recovering @2"),
                  interrupted(mic, 3, "+g2 recovering mic @3"), pause(Pause::manual(), 4, "-g1 @4, -g2 @4, +g3 paused @4")});
  EXPECT_EQ(f.tracker.pausedAt(), 4);
  EXPECT_EQ(f.tracker.status().pause, Pause::manual());
  // Nothing opens during the pause; closes find nothing.
  run(f.tracker, {denied(system, 5, ""), sleep(true, 6, ""), sleep(false, 7, ""), interrupted(mic, 8, ""),
                  worker(false, 9, ""), resumeIfDue(1e9, "")});
  EXPECT_EQ(f.tracker.status().system, State::noPermission);
  // What still holds gets new ids and starts at 10, the moment of resuming, not when the trouble
  // began. The order is the pause's close, then worker, mic and system.
  run(f.tracker, {resume(10, "-g3 @10, +g4 recovering @10, +g5 recovering mic @10, +g6 no_permission system @10")});
  EXPECT_EQ(f.tracker.pausedAt(), std::nullopt);
  EXPECT_EQ(f.tracker.status().pause, std::nullopt);
  // A second resume finds no pause and must not open the gaps again.
  run(f.tracker, {resume(11, ""), worker(true, 12, "-g4 @12"), heard(mic, 13, "-g5 @13")});
}

TEST(CaptureTrackerTest, SleepDuringAPauseOpensOnResume) {
  Fixture f;
  run(f.tracker, {worker(true, 0, ""), sleep(true, 1, "+g1 recovering @1"), sleep(false, 2, "-g1 @2"),
                  pause(Pause::manual(), 3, "+g2 paused @3"), sleep(true, 4, "")});
  // The phase follows the sleep even under a pause; the pause itself is reported through
  // status().pause.
  EXPECT_EQ(f.tracker.status().phase, Phase::recovering);
  run(f.tracker, {resume(5, "-g2 @5, +g3 recovering @5"), sleep(false, 6, "-g3 @6")});
  EXPECT_EQ(f.tracker.status().phase, Phase::listening);
}

TEST(CaptureTrackerTest, TimedPauses) {
  Fixture f;
  // A pause during a pause replaces the kind but opens no second gap.
  run(f.tracker, {pause(Pause::untilTime(50), 5, "+g1 paused @5"), pause(Pause::manual(), 6, "")});
  EXPECT_EQ(f.tracker.pausedAt(), 5);  // the first pause's time stays
  EXPECT_EQ(f.tracker.status().pause, Pause::manual());
  run(f.tracker, {resumeIfDue(1e9, "")});  // a manual pause never runs out

  Fixture due;
  // The limit is inclusive: 49 is too early, 50 resumes.
  run(due.tracker, {pause(Pause::untilTime(50), 5, "+g1 paused @5"), resumeIfDue(49, ""), resumeIfDue(50, "-g1 @50")});
  Fixture late;
  // A late check closes the gap at 75, when capture really resumed, not at the planned 50. By 80
  // the pause is gone and nothing more is reported.
  run(late.tracker, {pause(Pause::untilTime(50), 5, "+g1 paused @5"), resumeIfDue(75, "-g1 @75"), resumeIfDue(80, "")});
  // The worker gap reopens only once the worker had ever connected.
  EXPECT_EQ(late.made, 1);
}

TEST(CaptureTrackerTest, ExcludedApplicationIsShownOnly) {
  Fixture f;
  f.tracker.excludedAppChanged(AppIdentity{"com.bank.app", "Bank"});
  EXPECT_EQ(f.tracker.status().excludedAppInUse, (AppIdentity{"com.bank.app", "Bank"}));
  // The worker never connected in this test, so listening is not to be expected with or without
  // the application.
  EXPECT_EQ(f.tracker.status().phase, Phase::recovering);
  f.tracker.excludedAppChanged(std::nullopt);
  EXPECT_EQ(f.tracker.status(), CaptureStatus::initial());
  EXPECT_EQ(f.made, 0);
}

TEST(GapChangeTest, Equality) {
  const GapChange closed = GapChange::closed("g1", 10);
  EXPECT_EQ(closed, GapChange::closed("g1", 10));
  EXPECT_NE(closed, GapChange::closed("g1", 11));
  EXPECT_NE(closed, GapChange::closed("g2", 10));
  const GapChange opened = GapChange::opened({"g1", 10, std::nullopt, GapReason::paused, std::nullopt});
  EXPECT_NE(closed, opened);
  EXPECT_EQ(opened, GapChange::opened({"g1", 10, std::nullopt, GapReason::paused, std::nullopt}));
  // An absent source is a value of its own and differs from mic.
  EXPECT_NE(opened, GapChange::opened({"g1", 10, std::nullopt, GapReason::paused, mic}));
  EXPECT_EQ(opened.closedGap(), nullptr);
  EXPECT_EQ(closed.openedGap(), nullptr);
}

}  // namespace
}  // namespace nuvaro::core
