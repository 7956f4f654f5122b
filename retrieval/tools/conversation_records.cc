#include "retrieval/tools/conversation_records.h"

#include <utility>

namespace nuvaro::retrieval {

namespace {

// A list part of a session detail, written by the elements' own form.
template <class Record>
void listPart(RecordObject& object, std::string_view key, const std::optional<std::vector<Record>>& part,
              const RecordDateForm& dates) {
  if (!part) return;
  auto array = recordArray(*part, [&](const Record& record) { return toJson(record, dates); });
  if (array) {
    object.value(key, std::move(*array));
  } else {
    object.fail(array.error());
  }
}

nlohmann::ordered_json groundedTextJson(const core::GroundedText& sentence) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["text"] = sentence.text;
  object["segmentIDs"] = sentence.segmentIDs;
  return object;
}

}  // namespace

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const SegmentRecord& record,
                                                                       const RecordDateForm& dates) {
  return RecordObject(dates)
      .text("segmentID", record.segmentID)
      .text("sessionID", record.sessionID)
      .date("startedAt", record.startedAt)
      .optionalText("sessionTitle", record.sessionTitle)
      .optionalText("counterpart", record.counterpart)
      .text("speakerRole", rawValue(record.speakerRole))
      .text("speakerName", record.speakerName)
      .text("source", record.source)
      .optionalText("app", record.app)
      .text("text", record.text)
      .finish();
}

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const SessionRecord& record,
                                                                       const RecordDateForm& dates) {
  return RecordObject(dates)
      .text("sessionID", record.sessionID)
      .date("startedAt", record.startedAt)
      .date("endedAt", record.endedAt)
      .optionalText("title", record.title)
      .optionalText("counterpart", record.counterpart)
      .texts("topics", record.topics)
      .integer("utteranceCount", record.utteranceCount)
      .finish();
}

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const ActionItemRecord& record,
                                                                       const RecordDateForm& dates) {
  return RecordObject(dates)
      .text("actionItemID", record.actionItemID)
      .text("text", record.text)
      .text("status", record.status)
      .optionalText("sessionID", record.sessionID)
      .optionalDate("sessionStartedAt", record.sessionStartedAt)
      .texts("segmentIDs", record.segmentIDs)
      .text("owner", record.owner)
      .optionalText("dueText", record.dueText)
      .optionalDate("dueAt", record.dueAt)
      .finish();
}

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const EventRecord& record,
                                                                       const RecordDateForm& dates) {
  RecordObject object(dates);
  object.text("eventID", record.eventID)
      .text("sessionID", record.sessionID)
      .text("kind", record.kind)
      .text("text", record.text)
      .date("saidAt", record.saidAt);
  if (record.targetInterval) {
    object.date("targetStart", record.targetInterval->start).date("targetEnd", record.targetInterval->end);
  }
  return (object.texts("entities", record.entities)
                       .optionalText("supersedes", record.supersedes)
                       .optionalText("supersededBy", record.supersededBy)
                       .texts("segmentIDs", record.segmentIDs))
      .finish();
}

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const SessionDetail& record,
                                                                       const RecordDateForm& dates) {
  RecordObject object(dates);
  if (auto session = toJson(record.session, dates)) {
    object.value("session", std::move(*session));
  } else {
    object.fail(session.error());
  }
  if (record.summary) {
    auto sentences = nlohmann::ordered_json::array();
    for (const auto& sentence : *record.summary) sentences.push_back(groundedTextJson(sentence));
    object.value("summary", std::move(sentences));
  }
  listPart(object, "actionItems", record.actionItems, dates);
  listPart(object, "events", record.events, dates);
  listPart(object, "segments", record.segments, dates);
  object.optionalText("previousSessionID", record.previousSessionID)
      .optionalText("nextSessionID", record.nextSessionID);
  return object.finish();
}

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const CountRecord& record,
                                                                       const RecordDateForm& dates) {
  return RecordObject(dates).integer("utterances", record.utterances).integer("sessions", record.sessions).finish();
}

std::expected<SegmentRecord, platform::JsonError> segmentRecordFromJson(const nlohmann::json& value,
                                                                        const RecordDateForm& dates,
                                                                        std::string_view path) {
  RecordFields fields(value, path, dates);
  SegmentRecord record;
  record.segmentID = fields.text("segmentID");
  record.sessionID = fields.text("sessionID");
  record.startedAt = fields.date("startedAt");
  record.sessionTitle = fields.optionalText("sessionTitle");
  record.counterpart = fields.optionalText("counterpart");
  const auto role = fields.text("speakerRole");
  if (auto speaker = toolSpeakerFromRawValue(role)) {
    record.speakerRole = *speaker;
  } else {
    fields.fail({platform::JsonErrorKind::unknownValue, platform::memberPath(path, "speakerRole")});
  }
  record.speakerName = fields.text("speakerName");
  record.source = fields.text("source");
  record.app = fields.optionalText("app");
  record.text = fields.text("text");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<SessionRecord, platform::JsonError> sessionRecordFromJson(const nlohmann::json& value,
                                                                        const RecordDateForm& dates,
                                                                        std::string_view path) {
  RecordFields fields(value, path, dates);
  SessionRecord record{fields.text("sessionID"),   fields.date("startedAt"),   fields.date("endedAt"),
                       fields.optionalText("title"), fields.optionalText("counterpart"), fields.texts("topics"),
                       fields.integer("utteranceCount")};
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<ActionItemRecord, platform::JsonError> actionItemRecordFromJson(const nlohmann::json& value,
                                                                              const RecordDateForm& dates,
                                                                              std::string_view path) {
  RecordFields fields(value, path, dates);
  ActionItemRecord record{fields.text("actionItemID"),         fields.text("text"),
                          fields.text("status"),               fields.optionalText("sessionID"),
                          fields.optionalDate("sessionStartedAt"), fields.texts("segmentIDs"),
                          fields.text("owner"),                fields.optionalText("dueText"),
                          fields.optionalDate("dueAt")};
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<CountRecord, platform::JsonError> countRecordFromJson(const nlohmann::json& value,
                                                                    const RecordDateForm& dates,
                                                                    std::string_view path) {
  RecordFields fields(value, path, dates);
  CountRecord record{fields.integer("utterances"), fields.integer("sessions")};
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
