/*
 * Compares live utterances and picks those that fit a time span and a character budget. The
 * selection sorts pointers newest first, copies a record only once it is taken, and turns the
 * result round at the end. Length is measured in graphemes, not bytes.
 */
#include "core/capture/live_utterance.h"

#include <algorithm>

#include "platform/text/canonical_text.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

bool operator==(const LiveUtterance& a, const LiveUtterance& b) {
  return platform::canonicallyEqual(a.segmentID, b.segmentID) && platform::canonicallyEqual(a.sessionID, b.sessionID) &&
         a.startedAt == b.startedAt && a.endedAt == b.endedAt &&
         platform::canonicallyEqual(a.speakerName, b.speakerName) &&
         platform::canonicallyEqualOptional(a.sessionTitle, b.sessionTitle) &&
         platform::canonicallyEqualOptional(a.app, b.app) && platform::canonicallyEqual(a.text, b.text);
}

std::vector<LiveUtterance> LiveUtterance::selected(std::span<const LiveUtterance> utterances, LiveSpan span,
                                                   std::int64_t characterBudget) {
  if (utterances.empty()) return {};
  platform::Date latest = utterances.front().endedAt;
  // The input may be unordered, so the latest end has to be searched for.
  for (const LiveUtterance& utterance : utterances) latest = std::max(latest, utterance.endedAt);
  const std::optional<platform::Date> cutOff =
      span == LiveSpan::recent ? std::optional(latest - recentLiveSpanSeconds) : std::nullopt;

  std::vector<const LiveUtterance*> newestFirst;
  newestFirst.reserve(utterances.size());
  for (const LiveUtterance& utterance : utterances) newestFirst.push_back(&utterance);
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const LiveUtterance* a, const LiveUtterance* b) { return a->startedAt > b->startedAt; });

  std::vector<LiveUtterance> taken;
  std::int64_t remaining = characterBudget;
  for (const LiveUtterance* utterance : newestFirst) {
    // The start alone decides: with a latest end of 2000 the cut-off is 1100, and an utterance
    // from 1090 to 1150 is left out whole.
    if (cutOff && utterance->startedAt < *cutOff) continue;
    // The sign is tested before the cast, which would turn a negative budget into a huge limit.
    // With a budget of 10 and texts of 6, 5 and 2 characters, newest first, only the 6 is taken: 5
    // exceeds the remaining 4 and ends the loop.
    if (remaining < 0 || platform::graphemeCountExceeds(utterance->text, static_cast<std::size_t>(remaining))) break;
    remaining -= static_cast<std::int64_t>(platform::graphemeCount(utterance->text));
    taken.push_back(*utterance);
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

}  // namespace nuvaro::core
