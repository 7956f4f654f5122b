/*
 * Converts the connection records to and from JSON. Each record has one `written` template that
 * lists its keys in output order; toJson runs that list over a RecordObject and toText over a
 * RecordText, so both forms carry the same keys in the same order. Reading goes the other way
 * through one RecordFields per object: the field calls note a problem and carry on, and each
 * reader tests `fields.error` at the end before it hands the record out. A nested object gets its
 * own RecordFields and a longer path, so its errors still name the place in the whole value.
 */
#include "retrieval/tools/connection_records.h"

#include <utility>

namespace nuvaro::retrieval {
namespace {

using Written = std::expected<nlohmann::ordered_json, platform::JsonWriteError>;

// No id stays no value, so the optional key is left out instead of being written as an empty text.
std::optional<std::string> uuidText(const std::optional<platform::UUID>& id) {
  return id ? std::optional<std::string>(id->text()) : std::nullopt;
}

// An optional UUID member: absent or null is none; text that is no UUID fails.
std::optional<platform::UUID> optionalUUID(RecordFields& fields, std::string_view key) {
  const auto text = fields.optionalText(key);
  if (!text) return std::nullopt;
  if (auto id = platform::UUID::parse(*text)) return id;
  // The problem goes into `fields` and the result is none, which looks just like an absent key. A
  // caller must therefore test `fields.error` before it trusts the record.
  fields.fail({platform::JsonErrorKind::unknownValue, platform::memberPath(fields.path(), key)});
  return std::nullopt;
}

// Shared by the node record and the item record, which starts with the same keys. It does not
// finish the object, so the caller can add keys after "noteID". A key added here also lengthens
// every item, and so changes how many items fit in a page's character budget.
template <class Form>
void writeNodeKeys(Form& object, const ConnectionNodeRecord& record) {
  object.text("id", record.id)
      .text("kind", record.kind)
      .optionalText("noteKind", record.noteKind)
      .text("name", record.name)
      .optionalText("company", record.company)
      .optionalText("counterpart", record.counterpart)
      .optionalDate("date", record.date)
      .optionalText("sessionID", record.sessionID)
      .optionalText("noteID", uuidText(record.noteID));
}

}  // namespace

ConnectionPage ConnectionPage::empty() {
  static const ConnectionPage page{};
  return page;
}

namespace {

// Each record's fields, listed once for both forms (`Form` is RecordObject
// or RecordText).
template <class Form>
auto written(Form object, const ConnectionNodeRecord& record) {
  // The helper's chained result is not used: this relies on the form's calls adding to `object`
  // itself.
  writeNodeKeys(object, record);
  return object.finish();
}

template <class Form>
auto written(Form object, const ConnectionEvidenceRecord& record) {
  // The five ids are optional and "at" is not, so a piece without ids is still written, as an
  // object holding only "at".
  return object.optionalText("sessionID", record.sessionID)
      .optionalText("segmentID", record.segmentID)
      .optionalText("eventID", record.eventID)
      .optionalText("noteID", uuidText(record.noteID))
      .optionalText("chunkID", uuidText(record.chunkID))
      .date("at", record.at)
      .finish();
}

template <class Form>
auto written(Form object, const ConnectionItemRecord& record) {
  // `latest` is left out of the keys, so the place to continue from cannot be rebuilt from a
  // written item; the page's cursor carries it.
  writeNodeKeys(object, record.node);
  return object.texts("links", record.links)
      .integer("count", record.count)
      .records("evidence", record.evidence)
      .finish();
}

template <class Form>
auto written(Form object, const ConnectionTimelineRecord::Before& record) {
  return object.text("text", record.text)
      .date("date", record.date)
      .text("sessionID", record.sessionID)
      .texts("segmentIDs", record.segmentIDs)
      .finish();
}

template <class Form>
auto written(Form object, const ConnectionTimelineRecord& record) {
  object.text("kind", record.kind)
      .optionalText("noteKind", record.noteKind)
      .date("date", record.date)
      .text("title", record.title)
      .optionalText("sessionID", record.sessionID)
      .optionalText("noteID", uuidText(record.noteID));
  // The last two keys are conditional, so the chain stops and each is tested by itself. They must
  // stay in this order, after the fixed keys, to keep the key order of the output.
  if (record.segmentIDs) object.texts("segmentIDs", *record.segmentIDs);
  if (record.before) object.record("before", *record.before);
  return object.finish();
}

using Text = std::expected<std::string, platform::JsonWriteError>;

}  // namespace

Written toJson(const ConnectionNodeRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Written toJson(const ConnectionEvidenceRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Written toJson(const ConnectionItemRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Written toJson(const ConnectionTimelineRecord::Before& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Written toJson(const ConnectionTimelineRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}

Text toText(const ConnectionNodeRecord& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}
Text toText(const ConnectionEvidenceRecord& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}
// The character budget of a connections page is measured on this text, so any change to the item's
// keys moves the page breaks.
Text toText(const ConnectionItemRecord& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}
Text toText(const ConnectionTimelineRecord::Before& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}
Text toText(const ConnectionTimelineRecord& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}

std::expected<ConnectionNodeRecord, platform::JsonError> connectionNodeRecordFromJson(const nlohmann::json& value,
                                                                                      const RecordDateForm& dates,
                                                                                      std::string_view path) {
  // A field that fails does not stop the ones after it; they still run, and the single test at the
  // end decides for the whole record.
  RecordFields fields(value, path, dates);
  ConnectionNodeRecord record;
  record.id = fields.text("id");
  record.kind = fields.text("kind");
  record.noteKind = fields.optionalText("noteKind");
  record.name = fields.text("name");
  record.company = fields.optionalText("company");
  record.counterpart = fields.optionalText("counterpart");
  record.date = fields.optionalDate("date");
  record.sessionID = fields.optionalText("sessionID");
  record.noteID = optionalUUID(fields, "noteID");
  // Must come after the last field is read, the UUID included, or a problem noted later would be
  // lost and a partly filled record returned.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<ConnectionEvidenceRecord, platform::JsonError> connectionEvidenceRecordFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path) {
  RecordFields fields(value, path, dates);
  ConnectionEvidenceRecord record;
  // Only "at" is required: an object with "at" alone reads as a piece without ids, while an empty
  // object fails.
  record.sessionID = fields.optionalText("sessionID");
  record.segmentID = fields.optionalText("segmentID");
  record.eventID = fields.optionalText("eventID");
  record.noteID = optionalUUID(fields, "noteID");
  record.chunkID = optionalUUID(fields, "chunkID");
  record.at = fields.date("at");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<ConnectionTimelineRecord::Before, platform::JsonError> connectionTimelineBeforeFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path) {
  // `path` is where this object sits in the whole value, so a bad "date" in here is reported under
  // "before" and not confused with the entry's own "date".
  RecordFields fields(value, path, dates);
  ConnectionTimelineRecord::Before record;
  record.text = fields.text("text");
  record.date = fields.date("date");
  record.sessionID = fields.text("sessionID");
  // Required here, unlike in the entry around it: the key may hold an empty list but may not be
  // missing, which matches the writer, since that always puts it out.
  record.segmentIDs = fields.texts("segmentIDs");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<ConnectionTimelineRecord, platform::JsonError> connectionTimelineRecordFromJson(
    const nlohmann::json& value, const RecordDateForm& dates, std::string_view path) {
  RecordFields fields(value, path, dates);
  ConnectionTimelineRecord record;
  record.kind = fields.text("kind");
  record.noteKind = fields.optionalText("noteKind");
  record.date = fields.date("date");
  record.title = fields.text("title");
  record.sessionID = fields.optionalText("sessionID");
  record.noteID = optionalUUID(fields, "noteID");
  // Once a plain field has failed the record is lost, so the two conditional members are not
  // looked at.
  if (!fields.error) {
    auto segments = value.find("segmentIDs");
    // `texts` reads a required key, so absence and null are sorted out first; both leave the field
    // without a value.
    if (segments != value.end() && !segments->is_null()) record.segmentIDs = fields.texts("segmentIDs");
    auto before = value.find("before");
    // The error is tested again because reading "segmentIDs" just above may have set it.
    if (!fields.error && before != value.end() && !before->is_null()) {
      auto read = connectionTimelineBeforeFromJson(*before, dates, platform::memberPath(path, "before"));
      if (read) {
        record.before = std::move(*read);
      } else {
        // The inner error already carries the path through "before", so it is passed on unchanged.
        fields.fail(read.error());
      }
    }
  }
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
