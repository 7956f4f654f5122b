// Enrichment of one session: the language model's draft (title, summary
// sentences, topics, commitments, counterpart, events, speaker names, each
// citing transcript lines by number), the grounded result the store keeps,
// and the minimum transcript worth enriching.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/capture/segment.h"
#include "core/capture/speaker_names.h"
#include "core/intelligence/action_item.h"
#include "core/intelligence/dropped_counts.h"
#include "core/intelligence/events.h"
#include "platform/json/reader.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// One sentence the model proposed, with the lines it cites (any order,
// repeats and bad numbers possible).
struct DraftText {
  std::string text;
  std::vector<std::int64_t> lineNumbers;
  bool operator==(const DraftText&) const = default;
};

// One sentence kept by grounding.
struct GroundedText {
  std::string text;                     // cleaned, 1 to 200 characters
  std::vector<std::string> segmentIDs;  // 1 to 3, in ascending line order
  bool operator==(const GroundedText&) const = default;
};

// The JSON form: {"segmentIDs": [..], "text": ".."}; reading needs both keys
// (`missingMember` otherwise) with a string and an array of strings.
nlohmann::json toJson(const GroundedText& text);
std::expected<GroundedText, platform::JsonError> groundedTextFromJson(const nlohmann::json& value, std::string_view path = {});

struct GroundedEnrichment;

// The model's draft for one session. Line numbers are 1-based positions in
// the segment list given to grounding.
struct EnrichmentDraft {
  std::string title;
  std::vector<DraftText> summarySentences;
  std::vector<std::string> topics;
  std::vector<ActionItemDraft> commitments;  // both owners in one list
  bool theirsWereMade = false;  // the other participants' commitments were drafted too
  std::optional<std::string> counterpart;
  std::optional<std::vector<EventDraft>> events;
  std::optional<std::vector<SpeakerNameDraft>> speakerNames;  // absent when the draft has no such list
  bool operator==(const EnrichmentDraft&) const = default;

  // The draft grounded against `segments` (line n is segments[n - 1], the
  // order the lines were numbered for the model), due texts and event
  // periods read in `calendar`. No result without a usable title or a
  // surviving summary sentence; the counts then hold only the summary and
  // commitment drops, since topics, counterpart, events and speaker names are
  // not looked at. (Defined with the enrichment grounding.)
  GroundedEnrichment grounded(std::span<const Segment> segments, const platform::Calendar& calendar) const;
};

// The grounded enrichment of one session.
struct EnrichmentResult {
  std::string title;                           // 1 to 60 characters
  std::vector<GroundedText> summarySentences;  // 1 to 8
  std::vector<std::string> topics;             // 0 to 5 distinct, 1 to 30 characters each
  std::vector<GroundedActionItem> actionItems;  // 0 to 10
  // Copied from the draft: when false the store reconciles only the user's
  // stored commitments, leaving the other side's alone.
  bool theirsWereMade = false;
  std::optional<std::string> counterpart;  // 1 to 40 characters
  std::optional<std::vector<Event>> events;  // present exactly when the draft had an event list
  // Present exactly when the draft had a speaker-name list.
  std::optional<std::vector<AcceptedSpeakerName>> speakerNames;
  bool operator==(const EnrichmentResult&) const = default;

  // The summary sentences joined into one text: a space between two
  // sentences only where the first ends in a non-space ASCII character and
  // the next begins with an ASCII one; directly otherwise.
  std::string summaryText() const;
};

// The grounded result and the drop counts of one grounding.
struct GroundedEnrichment {
  std::optional<EnrichmentResult> result;
  DroppedCounts counts;  // returned in every case
  bool operator==(const GroundedEnrichment&) const = default;
};

// A session is worth enriching with at least 3 segments holding at least 40
// characters in all.
inline constexpr std::int64_t minimumEnrichmentSegments = 3;
inline constexpr std::int64_t minimumEnrichmentCharacters = 40;

// True when either count is below its minimum.
bool isTooShortForEnrichment(std::int64_t segmentCount, std::int64_t characterCount);

}  // namespace nuvaro::core
