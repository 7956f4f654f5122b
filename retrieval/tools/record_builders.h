// How the conversation records are made from the store's rows, and the
// regrouping of segment records by session.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/capture/session.h"
#include "core/intelligence/action_item.h"
#include "core/intelligence/date_interval.h"
#include "retrieval/tools/conversation_records.h"
#include "store/search/action_item_list.h"
#include "store/search/event_list.h"
#include "store/search/found_segment.h"

namespace nuvaro::retrieval {

// The speaker filter of the store for a tool's: the user's voice for
// `user`; for `remote` every other voice (the store reads it that way, an
// unknown role included).
std::optional<core::SpeakerRole> storeSpeakerRole(const std::optional<ToolSpeaker>& speaker);

// The store's segment match for the filters that the transcript tools
// (`search`, `count`) share: the checked terms and period with the
// arguments' application, speaker, counterpart, session and speaker name; in
// time order, from the start, with no limit set.
template <class TranscriptArguments>
store::SegmentMatch segmentMatch(const TranscriptArguments& arguments, std::vector<std::string> terms,
                                 std::optional<core::DateInterval> interval) {
  return store::SegmentMatch{
      .terms = std::move(terms),
      .interval = std::move(interval),
      .appName = arguments.app,
      .speaker = storeSpeakerRole(arguments.speaker),
      .counterpart = arguments.counterpart,
      .sessionID = arguments.sessionID,
      .speakerName = arguments.speakerName,
  };
}

// The record of a found segment: its ids and start, its session's title and
// counterpart, `user` for the user's voice and `remote` otherwise, the
// speaker's label in that session, "mic" or "system", the segment's (else
// the session's) application name, and its first 20,000 characters.
SegmentRecord segmentRecord(const store::FoundSegment& found);

// The text whose characters a segment record costs on a page.
inline const std::string& segmentText(const SegmentRecord& record) { return record.text; }

// The same records with all records of one session together: sessions in
// the order they first appear, records of a session in their order.
std::vector<SegmentRecord> groupBySession(const std::vector<SegmentRecord>& records);

// The record of a session.
SessionRecord sessionRecord(const core::Session& session);

// The record of an action item and the session it came from (absent: no
// session fields); an empty spoken deadline is left out.
ActionItemRecord actionItemRecord(const core::ActionItem& item, const std::optional<store::ActionItemSession>& session);

// The record of a found event: entity names in stored order, the replace
// links the store shows.
EventRecord eventRecord(const store::FoundEvent& found);

}  // namespace nuvaro::retrieval
