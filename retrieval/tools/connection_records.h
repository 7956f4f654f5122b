// The records of the two connection tools: their arguments, a graph node, a
// piece of evidence, one connected thing, the connections page, and one
// entry of a node's timeline, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "retrieval/tools/record_json.h"
#include "retrieval/tools/tool_page.h"

namespace nuvaro::retrieval {

// Exactly one of `name` and `id` is to be given (the tool checks it).
struct ConnectionArguments {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> cursor;
  bool operator==(const ConnectionArguments&) const = default;
};

struct ConnectionTimelineArguments {
  std::string id;
  std::optional<std::string> cursor;
  bool operator==(const ConnectionTimelineArguments&) const = default;
};

// One thing of the graph as a result shows it; `id` is its node id (the
// graph id in URL-safe base64 without padding).
struct ConnectionNodeRecord {
  std::string id;
  std::string kind;                     // "person", "company", "project", "session", "note"
  std::optional<std::string> noteKind;  // notes: "note", "file", "canvas"
  std::string name;
  std::optional<std::string> company;      // never for a conversation
  std::optional<std::string> counterpart;  // conversations only
  std::optional<platform::Date> date;
  std::optional<std::string> sessionID;
  std::optional<platform::UUID> noteID;
  bool operator==(const ConnectionNodeRecord&) const = default;
};

struct ConnectionEvidenceRecord {
  std::optional<std::string> sessionID;
  std::optional<std::string> segmentID;
  std::optional<std::string> eventID;
  std::optional<platform::UUID> noteID;
  std::optional<platform::UUID> chunkID;
  platform::Date at = 0;
  bool operator==(const ConnectionEvidenceRecord&) const = default;
};

// One thing connected to the thing asked about. Written as one flat object
// (the node's keys, then "links", "count", "evidence"); `latest` orders and
// pages the items and is not written.
struct ConnectionItemRecord {
  ConnectionNodeRecord node;
  std::vector<std::string> links;  // each kind once, in the fixed kind order
  std::int64_t count = 0;
  std::vector<ConnectionEvidenceRecord> evidence;  // at most five, newest first
  platform::Date latest = 0;
  bool operator==(const ConnectionItemRecord&) const = default;
};

// One entry of a node's timeline.
struct ConnectionTimelineRecord {
  struct Before {
    std::string text;
    platform::Date date = 0;
    std::string sessionID;
    std::vector<std::string> segmentIDs;  // written also when empty
    bool operator==(const Before&) const = default;
  };

  std::string kind;  // "session", "note", "decision", "plan", "fact"
  std::optional<std::string> noteKind;
  platform::Date date = 0;
  std::string title;
  std::optional<std::string> sessionID;
  std::optional<platform::UUID> noteID;
  std::optional<std::vector<std::string>> segmentIDs;  // never an empty list
  std::optional<Before> before;
  bool operator==(const ConnectionTimelineRecord&) const = default;
};

template <>
struct ConnectionToolItem<ConnectionItemRecord> : std::true_type {};
template <>
struct ConnectionToolItem<ConnectionTimelineRecord> : std::true_type {};

// The result of the connections tool: the thing asked about (absent when a
// name did not pin one down), the candidates offered instead, and one page
// of connected things.
struct ConnectionPage {
  std::optional<ConnectionNodeRecord> node;
  std::vector<ConnectionNodeRecord> candidates;
  ToolPage<ConnectionItemRecord> page;
  bool operator==(const ConnectionPage&) const = default;

  // The page with nothing at all: made once (thread-safe) and handed out as
  // a copy.
  static ConnectionPage empty();
};

// The JSON forms; optional fields without a value write no key. Writing
// fails only for a date the form cannot write.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ConnectionNodeRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ConnectionEvidenceRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ConnectionItemRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ConnectionTimelineRecord::Before& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ConnectionTimelineRecord& record,
                                                                       const RecordDateForm& dates);

// The same forms written straight as text under `form` (see RecordText).
std::expected<std::string, platform::JsonWriteError> toText(const ConnectionNodeRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const ConnectionEvidenceRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const ConnectionItemRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const ConnectionTimelineRecord::Before& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const ConnectionTimelineRecord& record,
                                                            const RecordTextForm& form);

// Reading: a missing or null optional key is absent, unknown keys are
// ignored; a missing required key or a value of the wrong type (a UUID text
// that does not parse included) fails as a whole, naming the key.
std::expected<ConnectionNodeRecord, platform::JsonError> connectionNodeRecordFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path = "");
std::expected<ConnectionEvidenceRecord, platform::JsonError> connectionEvidenceRecordFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path = "");
std::expected<ConnectionTimelineRecord::Before, platform::JsonError> connectionTimelineBeforeFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path = "");
std::expected<ConnectionTimelineRecord, platform::JsonError> connectionTimelineRecordFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path = "");

}  // namespace nuvaro::retrieval
