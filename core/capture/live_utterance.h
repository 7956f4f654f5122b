// The live transcript of a conversation in progress, as a question about it
// carries it: the utterance record, how much of the conversation a question
// covers, and the selection that fits the utterances into a character budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/time/date.h"

namespace nuvaro::core {

// How much of the live transcript a question covers.
enum class LiveSpan {
  recent,  // the last 15 minutes, back from the latest end of any utterance
  whole,   // everything
};

// How far back `LiveSpan::recent` reaches from the latest end.
inline constexpr double recentLiveSpanSeconds = 900;

// One utterance of the live transcript. Equality compares all eight fields,
// texts under canonical equivalence.
struct LiveUtterance {
  std::string segmentID;
  std::string sessionID;
  platform::Date startedAt = 0;
  platform::Date endedAt = 0;
  std::string speakerName;  // the shown name or default label
  std::optional<std::string> sessionTitle;
  std::optional<std::string> app;  // the application it was recorded in
  std::string text;

  friend bool operator==(const LiveUtterance& a, const LiveUtterance& b);

  // The utterances (given in any order) a question covers, oldest first.
  // Newest first by start, the utterances within the span are taken while
  // their texts' characters fit into what is left of `characterBudget`; the
  // first that does not fit ends the taking, so no older utterance follows
  // it. Equal starts come out in the reverse of their given order. A
  // negative budget takes nothing.
  static std::vector<LiveUtterance> selected(std::span<const LiveUtterance> utterances, LiveSpan span,
                                             std::int64_t characterBudget);
};

}  // namespace nuvaro::core
