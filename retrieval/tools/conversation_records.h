// The records the conversation tools return: segments, sessions, a session
// with its parts, action items, events and counts, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/intelligence/date_interval.h"
#include "core/intelligence/enrichment.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/date.h"
#include "retrieval/tools/conversation_arguments.h"
#include "retrieval/tools/record_json.h"

namespace nuvaro::retrieval {

// One transcript segment with the context of its session.
struct SegmentRecord {
  std::string segmentID{};
  std::string sessionID{};
  platform::Date startedAt = 0;
  std::optional<std::string> sessionTitle{};
  std::optional<std::string> counterpart{};
  ToolSpeaker speakerRole = ToolSpeaker::remote;
  std::string speakerName{};
  std::string source{};  // "mic" or "system"
  std::optional<std::string> app{};
  std::string text{};  // at most 20,000 characters
  bool operator==(const SegmentRecord&) const = default;
};

// One session.
struct SessionRecord {
  std::string sessionID{};
  platform::Date startedAt = 0;
  platform::Date endedAt = 0;
  std::optional<std::string> title{};
  std::optional<std::string> counterpart{};
  std::vector<std::string> topics{};
  std::int64_t utteranceCount = 0;
  bool operator==(const SessionRecord&) const = default;
};

// One action item.
struct ActionItemRecord {
  std::string actionItemID{};
  std::string text{};
  std::string status{};  // "open", "done" or "dismissed"
  std::optional<std::string> sessionID{};
  std::optional<platform::Date> sessionStartedAt{};
  std::vector<std::string> segmentIDs{};
  std::string owner{};  // "me" or "them"
  std::optional<std::string> dueText{};
  std::optional<platform::Date> dueAt{};
  bool operator==(const ActionItemRecord&) const = default;
};

// One dated decision, plan or fact.
struct EventRecord {
  std::string eventID{};
  std::string sessionID{};
  std::string kind{};  // "decision", "plan" or "fact"
  std::string text{};
  platform::Date saidAt = 0;
  std::optional<core::DateInterval> targetInterval{};
  std::vector<std::string> entities{};
  std::optional<std::string> supersedes{};
  std::optional<std::string> supersededBy{};
  std::vector<std::string> segmentIDs{};
  bool operator==(const EventRecord&) const = default;
};

// One session with the parts that were asked for (a part not asked for is
// absent; one asked for and empty is an empty list).
struct SessionDetail {
  SessionRecord session{};
  std::optional<std::vector<core::GroundedText>> summary{};
  std::optional<std::vector<ActionItemRecord>> actionItems{};
  std::optional<std::vector<EventRecord>> events{};
  std::optional<std::vector<SegmentRecord>> segments{};
  std::optional<std::string> previousSessionID{};
  std::optional<std::string> nextSessionID{};
  bool operator==(const SessionDetail&) const = default;
};

// The answer of `count`.
struct CountRecord {
  std::int64_t utterances = 0;
  std::int64_t sessions = 0;
  bool operator==(const CountRecord&) const = default;
};

// JSON writing forms: an object with the field names as keys in field
// order, absent optional fields left out (never null), dates in `dates`.
// An event writes its target interval as "targetStart" and "targetEnd".
// Writing fails only when a date cannot be written in `dates`.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const SegmentRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const SessionRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ActionItemRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const EventRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const SessionDetail& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const CountRecord& record,
                                                                       const RecordDateForm& dates);

// The same forms written straight as text under `form` (see RecordText).
std::expected<std::string, platform::JsonWriteError> toText(const SegmentRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const SessionRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const ActionItemRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const EventRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const SessionDetail& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const CountRecord& record, const RecordTextForm& form);

// JSON reading forms: every non-optional key must hold a value of its type,
// an optional key may be missing or null (absent), unknown keys are
// ignored; "speakerRole" must be "self" or "remote". Fails as a whole.
std::expected<SegmentRecord, platform::JsonError> segmentRecordFromJson(const nlohmann::json& value,
                                                                        const RecordDateForm& dates,
                                                                        std::string_view path = {});
std::expected<SessionRecord, platform::JsonError> sessionRecordFromJson(const nlohmann::json& value,
                                                                        const RecordDateForm& dates,
                                                                        std::string_view path = {});
std::expected<ActionItemRecord, platform::JsonError> actionItemRecordFromJson(const nlohmann::json& value,
                                                                              const RecordDateForm& dates,
                                                                              std::string_view path = {});
std::expected<CountRecord, platform::JsonError> countRecordFromJson(const nlohmann::json& value,
                                                                    const RecordDateForm& dates,
                                                                    std::string_view path = {});

}  // namespace nuvaro::retrieval
