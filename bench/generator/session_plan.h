// One synthetic session as the capture pipeline and enrichment would leave
// it: its captured segments (with the occasional revised segment and a gap
// before it), the enrichment result the host would store, and the speaker
// names the user typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/generator/seeded_random.h"
#include "core/assistant/ai_destination.h"
#include "core/capture/capture_gap.h"
#include "core/capture/speaker_names.h"
#include "core/intelligence/enrichment.h"
#include "store/writer/capture_writes.h"

namespace nuvaro::bench {

// What happened to the session's enrichment.
enum class EnrichmentOutcome {
  enriched,  // a result was stored
  waiting,   // not done yet (recent sessions); a session too short to enrich is judged so by the queue
  failed,    // the enrichment failed for good
};

// Where the session sits in the generated history.
struct SessionShape {
  std::int64_t segmentCount = 0;          // segments the session keeps
  std::int64_t startedAtMilliseconds = 0;  // its first segment's start
  bool isRecent = false;                   // among the newest sessions, not enriched yet
  std::size_t index = 0;                   // its place in the history, the first 0
};

struct UserSpeakerName {
  std::string speakerKey;
  std::string name;
  bool operator==(const UserSpeakerName&) const = default;
};

struct PlannedSession {
  std::string id;
  // In capture order; the first opens the session. A revised segment comes
  // right after the draft it replaces, so there are more captures than kept
  // segments when the session has one.
  std::vector<store::CaptureWrite> captures;
  std::int64_t endedAtMilliseconds = 0;
  std::optional<core::CaptureGap> gapBefore;
  EnrichmentOutcome outcome = EnrichmentOutcome::waiting;
  std::optional<core::EnrichmentResult> result;  // exactly for `enriched`
  core::AIDestination destination = core::AIDestination::onDevice();
  // When enrichment ran (or failed): a few minutes after the session ended.
  std::int64_t enrichedAtMilliseconds = 0;
  std::vector<UserSpeakerName> userSpeakerNames;
};

// The session of `shape`, drawn from `random`. Deterministic: the same
// random state and shape give the same session.
PlannedSession planSession(SeededRandom& random, const SessionShape& shape);

// Midnight in Japan (UTC+9, no daylight saving) of the day holding `milliseconds`.
std::int64_t japanMidnight(std::int64_t milliseconds);

}  // namespace nuvaro::bench
