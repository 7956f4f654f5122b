// DroppedCounts: how many items of a model's enrichment draft grounding
// refused, by reason.
#pragma once

#include <cstdint>

namespace nuvaro::core {

// Nine counters, all 0 at the start of one grounding; the grounding steps
// only ever add to them.
struct DroppedCounts {
  std::int64_t outOfRange = 0;           // a cited line below 1 or past the last line
  std::int64_t notUser = 0;              // the user's commitment cites a line the user did not speak
  std::int64_t noEvidence = 0;           // no line cited
  std::int64_t unsupported = 0;          // no content character shared with the cited lines
  std::int64_t unknownKind = 0;          // an event kind that is none of the kinds
  std::int64_t unusableName = 0;         // an entity name too short, too long or not in the transcript
  std::int64_t unusableSpeakerName = 0;  // a proposed speaker name refused
  std::int64_t mixedSpeakers = 0;        // another's commitment cites the user or several speakers
  std::int64_t notAPromise = 0;          // another's commitment cites a line that asks or hedges

  DroppedCounts() = default;

  // All counters but `unusableSpeakerName`, in their order; that one starts at 0.
  DroppedCounts(std::int64_t outOfRange, std::int64_t notUser, std::int64_t noEvidence, std::int64_t unsupported,
                std::int64_t unknownKind, std::int64_t unusableName, std::int64_t mixedSpeakers,
                std::int64_t notAPromise)
      : outOfRange(outOfRange),
        notUser(notUser),
        noEvidence(noEvidence),
        unsupported(unsupported),
        unknownKind(unknownKind),
        unusableName(unusableName),
        mixedSpeakers(mixedSpeakers),
        notAPromise(notAPromise) {}

  bool operator==(const DroppedCounts&) const = default;
};

}  // namespace nuvaro::core
