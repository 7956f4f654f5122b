/*
 * Writes the conversation tools' records as JSON and reads four of them back. Each record type has
 * one field listing, a `written` template, which toJson runs with a RecordObject to get a tree and
 * toText runs with a RecordText to get a string, so the two forms cannot drift apart in keys or
 * order. The readers go the other way through RecordFields, which gathers failures while the
 * fields are read; its error has to be checked before the record is handed out. A key renamed in a
 * `written` listing must be renamed in the matching reader too.
 */
#include "retrieval/tools/conversation_records.h"

#include <utility>

namespace nuvaro::retrieval {

namespace {

using Tree = std::expected<nlohmann::ordered_json, platform::JsonWriteError>;
using Text = std::expected<std::string, platform::JsonWriteError>;

// Holds no date, so unlike the records it needs no date form and returns a plain tree rather than
// an expected. ordered_json keeps insertion order, which puts "text" ahead of "segmentIDs".
nlohmann::ordered_json groundedTextJson(const core::GroundedText& sentence) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["text"] = sentence.text;
  object["segmentIDs"] = sentence.segmentIDs;
  return object;
}

// Each record's fields, listed once for both forms (`Form` is RecordObject
// or RecordText).
template <class Form>
auto written(Form object, const SegmentRecord& record) {
  // The order of the calls is the order of the keys in the output. finish() ends the chain and
  // gives the result, a tree or a string depending on Form, which is why the return type is auto.
  return object.text("segmentID", record.segmentID)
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

template <class Form>
auto written(Form object, const SessionRecord& record) {
  // Both dates are required fields here, so they go through date and not optionalDate; a date that
  // cannot be written makes the whole result an error.
  return object.text("sessionID", record.sessionID)
      .date("startedAt", record.startedAt)
      .date("endedAt", record.endedAt)
      .optionalText("title", record.title)
      .optionalText("counterpart", record.counterpart)
      .texts("topics", record.topics)
      .integer("utteranceCount", record.utteranceCount)
      .finish();
}

template <class Form>
auto written(Form object, const ActionItemRecord& record) {
  // An item may have no session, so the session's id and start are both optional and each is left
  // out on its own when absent.
  return object.text("actionItemID", record.actionItemID)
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

template <class Form>
auto written(Form object, const EventRecord& record) {
  // The listing is split into statements because the target dates are conditional. The result of
  // this first chain is dropped, so the code relies on the calls changing `object` in place.
  object.text("eventID", record.eventID)
      .text("sessionID", record.sessionID)
      .text("kind", record.kind)
      .text("text", record.text)
      .date("saidAt", record.saidAt);
  // The two target keys appear together or not at all. With an interval the keys run saidAt,
  // targetStart, targetEnd, entities; without one, entities follows saidAt directly.
  if (record.targetInterval) {
    object.date("targetStart", record.targetInterval->start).date("targetEnd", record.targetInterval->end);
  }
  return object.texts("entities", record.entities)
      .optionalText("supersedes", record.supersedes)
      .optionalText("supersededBy", record.supersededBy)
      .texts("segmentIDs", record.segmentIDs)
      .finish();
}

template <class Form>
auto written(Form object, const SessionDetail& record) {
  object.record("session", record.session);
  // Tests whether the part is present, not whether it has content: a summary that was asked for
  // but has no sentences still writes "summary" as an empty array, while one not asked for writes
  // no key. Sentences have no `written` listing of their own, so their array is built as a tree
  // and handed over whole.
  if (record.summary) {
    auto sentences = nlohmann::ordered_json::array();
    for (const auto& sentence : *record.summary) sentences.push_back(groundedTextJson(sentence));
    object.value("summary", std::move(sentences));
  }
  // The same presence test as for the summary, so an engaged but empty list still reaches
  // records().
  if (record.actionItems) object.records("actionItems", *record.actionItems);
  if (record.events) object.records("events", *record.events);
  if (record.segments) object.records("segments", *record.segments);
  return object.optionalText("previousSessionID", record.previousSessionID)
      .optionalText("nextSessionID", record.nextSessionID)
      .finish();
}

template <class Form>
auto written(Form object, const CountRecord& record) {
  return object.integer("utterances", record.utterances).integer("sessions", record.sessions).finish();
}

}  // namespace

// Every overload starts a fresh RecordObject, which `written` takes by value, so no state carries
// over from one record to the next.
Tree toJson(const SegmentRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const SessionRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const ActionItemRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Tree toJson(const EventRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const SessionDetail& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const CountRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }

// The text counterparts differ from the toJson overloads only in the Form they pass; a field added
// to a `written` listing shows up in both.
Text toText(const SegmentRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const SessionRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const ActionItemRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const EventRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const SessionDetail& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const CountRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }

std::expected<SegmentRecord, platform::JsonError> segmentRecordFromJson(const nlohmann::json& value,
                                                                        const RecordDateForm& dates,
                                                                        std::string_view path) {
  // A failed read does not return at once. The fields after it are still read, and the record may
  // be incomplete until the error check at the end.
  RecordFields fields(value, path, dates);
  SegmentRecord record;
  record.segmentID = fields.text("segmentID");
  record.sessionID = fields.text("sessionID");
  record.startedAt = fields.date("startedAt");
  record.sessionTitle = fields.optionalText("sessionTitle");
  record.counterpart = fields.optionalText("counterpart");
  // The role is read as text first and then looked up: "self" becomes ToolSpeaker::user and
  // "remote" becomes ToolSpeaker::remote. Text such as "user" matches neither and is reported as
  // unknownValue at the member path of "speakerRole" under `path`.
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
  // Must stay after the last field read, or a failure in a later field would go unnoticed and a
  // partly filled record would be returned as good.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<SessionRecord, platform::JsonError> sessionRecordFromJson(const nlohmann::json& value,
                                                                        const RecordDateForm& dates,
                                                                        std::string_view path) {
  RecordFields fields(value, path, dates);
  // The values are matched to the struct by position, so they must follow the declared order of
  // SessionRecord. Swapping startedAt and endedAt would still compile, as both have the same type.
  // Braced initialisers are evaluated left to right, so the fields are also read in that order.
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
  // Positional as well, and several neighbours share a type: text and status are both strings, so
  // a field inserted or moved in ActionItemRecord has to be moved here too without help from the
  // compiler.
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
  // Both members are 64-bit integers filled by position: {"utterances": 12, "sessions": 3} gives
  // utterances 12 and sessions 3.
  CountRecord record{fields.integer("utterances"), fields.integer("sessions")};
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
