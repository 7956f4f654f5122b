/*
 * Turns store rows and core values into the flat records that tools return, replacing enums with
 * text and pointers with copied values. The builders read nothing from the store and keep no
 * state, so each result depends on its arguments alone. Grouping works on finished segment records
 * and changes their order, not their content.
 */
#include "retrieval/tools/record_builders.h"

#include <map>
#include <string>

#include "core/capture/speaker_keys.h"
#include "platform/text/graphemes.h"
#include "retrieval/tools/retrieval_tools.h"

namespace nuvaro::retrieval {

// No filter stays no filter; it must not turn into remote, which would drop the user's own speech.
std::optional<core::SpeakerRole> storeSpeakerRole(const std::optional<ToolSpeaker>& speaker) {
  if (!speaker) return std::nullopt;
  return *speaker == ToolSpeaker::user ? core::SpeakerRole::user : core::SpeakerRole::remote;
}

SegmentRecord segmentRecord(const store::FoundSegment& found) {
  const auto& segment = found.segment;
  // The row must carry its session: the pointer is followed without a test.
  const core::Session& session = *found.session;
  std::optional<std::string> app;
  if (segment.app) {
    app = segment.app->name;
  } else if (session.primaryApp) {
    app = session.primaryApp->name;
  }
  // The key falls back to the role's name when there is no speaker ID, so the label lookup has
  // something to search for.
  const auto key = core::speakerKeyOrRoleName(segment.speakerID, segment.speakerRole);
  return SegmentRecord{
      .segmentID = segment.id,
      .sessionID = session.id,
      .startedAt = segment.startedAt,
      .sessionTitle = session.title,
      .counterpart = session.counterpart,
      .speakerRole = segment.speakerRole == core::SpeakerRole::user ? ToolSpeaker::user : ToolSpeaker::remote,
      .speakerName = session.speakerLabel(key),
      .source = segment.source == core::AudioSource::system ? "system" : "mic",
      .app = std::move(app),
      .text = std::string(platform::graphemePrefix(segment.text, static_cast<std::size_t>(kSegmentTextLimit))),
  };
}

std::vector<SegmentRecord> groupBySession(const std::vector<SegmentRecord>& records) {
  std::vector<std::string> order;
  // The map sorts by session ID, so the order of first appearance has to be kept separately in the
  // list above.
  std::map<std::string, std::vector<SegmentRecord>, std::less<>> bySession;
  for (const auto& record : records) {
    auto [entry, isNew] = bySession.try_emplace(record.sessionID);
    // Sessions s2, s1, s2 are noted as s2, s1, and the output becomes both s2 records followed by
    // the s1 record.
    if (isNew) order.push_back(record.sessionID);
    entry->second.push_back(record);
  }
  std::vector<SegmentRecord> grouped;
  grouped.reserve(records.size());
  for (const auto& sessionID : order) {
    auto& group = bySession.find(sessionID)->second;
    // Moves from the copies held in the map; the caller's records stay untouched.
    for (auto& record : group) grouped.push_back(std::move(record));
  }
  return grouped;
}

SessionRecord sessionRecord(const core::Session& session) {
  // Filled by position, so the values must follow the order in which SessionRecord declares its
  // members.
  return SessionRecord{session.id,         session.startedAt, session.endedAt, session.title,
                       session.counterpart, session.topics,   session.segmentCount};
}

ActionItemRecord actionItemRecord(const core::ActionItem& item, const std::optional<store::ActionItemSession>& session) {
  // Any owner other than them is written as "me".
  return ActionItemRecord{
      .actionItemID = item.id,
      .text = item.text,
      .status = std::string(core::rawValue(item.status)),
      .sessionID = session ? std::optional<std::string>(session->id) : std::nullopt,
      .sessionStartedAt = session ? std::optional<platform::Date>(session->startedAt) : std::nullopt,
      .segmentIDs = item.segmentIDs,
      .owner = item.owner == core::ActionOwner::them ? "them" : "me",
      .dueText = item.dueText.empty() ? std::nullopt : std::optional<std::string>(item.dueText),
      .dueAt = item.dueAt,
  };
}

EventRecord eventRecord(const store::FoundEvent& found) {
  const auto& event = found.event;
  std::vector<std::string> entities;
  entities.reserve(event.entities.size());
  for (const auto& entity : event.entities) entities.push_back(entity.name);
  return EventRecord{
      .eventID = event.id,
      .sessionID = event.sessionID,
      .kind = std::string(core::rawValue(event.kind)),
      .text = event.text,
      .saidAt = event.saidAt,
      .targetInterval = found.target,
      .entities = std::move(entities),
      .supersedes = found.supersedes.visibleID,
      .supersededBy = found.supersededBy.visibleID,
      .segmentIDs = found.segmentIDs,
  };
}

}  // namespace nuvaro::retrieval
