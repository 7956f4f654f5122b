/*
 * Converts note records to JSON trees, to JSON text and back from JSON. For writing, one `written`
 * template per record lists its fields, and toJson and toText run it with RecordObject or
 * RecordText, so both outputs share keys and order. For reading, each FromJson function pulls
 * fields through a RecordFields, which collects a failure in its error member; the function checks
 * that member at the end and returns either a whole record or the error. Keys are spelled
 * separately in the writer and the reader, so a renamed field must be changed in both.
 */
#include "retrieval/tools/note_records.h"

#include <utility>

#include "platform/text/graphemes.h"

namespace nuvaro::retrieval {
namespace {

// Reads an array member of nested records with `read`; absent or null gives
// none when `optional`, else a failure.
template <class Record, class Read>
std::optional<std::vector<Record>> nestedRecords(RecordFields& fields, std::string_view key, bool optional,
                                                 Read&& read) {
  // After an earlier failure nothing more is read, so the first error is not replaced by a later
  // one.
  if (fields.error) return std::nullopt;
  auto array = optional ? platform::optionalArray(fields.object(), key, fields.path())
                        : platform::requiredArray(fields.object(), key, fields.path());
  if (!array) {
    fields.fail(array.error());
    return std::nullopt;
  }
  // A null pointer here means that an optional array was absent or null. The result is none, as
  // after a failure, but fields.error stays unset, and that is how the caller tells the two apart.
  if (*array == nullptr) return std::nullopt;
  // An empty array ends as a present but empty vector, not as none. For linkedNotes, [] is
  // therefore written back as [], while a missing key stays missing.
  std::vector<Record> records;
  const std::string prefix = platform::memberPath(fields.path(), key);
  for (std::size_t index = 0; index < (*array)->size(); ++index) {
    // Each element is read with the parent's date form and a path made from the key and index, so
    // an error names the nested element. One bad element fails the entire array.
    auto record = read((**array)[index], fields.dates(), platform::elementPath(prefix, index));
    if (!record) {
      fields.fail(record.error());
      return std::nullopt;
    }
    records.push_back(std::move(*record));
  }
  return records;
}

// Reads an array of strings that may be missing. Presence is tested first, so that a missing or
// null key gives none and only a real array reaches fields.texts.
std::optional<std::vector<std::string>> optionalTexts(RecordFields& fields, std::string_view key) {
  if (fields.error) return std::nullopt;
  auto array = platform::optionalArray(fields.object(), key, fields.path());
  if (!array) {
    fields.fail(array.error());
    return std::nullopt;
  }
  if (*array == nullptr) return std::nullopt;
  // A bad element shows up in fields.error, not in this return value, so the caller must still
  // check the error before using the result.
  return fields.texts(key);
}

}  // namespace

// Counts graphemes, not bytes, so a character made of several code points is not split. The
// ellipsis comes on top of the count: "abcdef" with 4 gives "abcd…", five characters, while with 6
// it stays as it is. The original record is left untouched, and the other fields are copied in
// full.
NoteDetail NoteDetail::truncated(std::size_t count) const {
  NoteDetail copy = *this;
  if (platform::graphemeCountExceeds(markdown, count)) {
    copy.markdown = std::string(platform::graphemePrefix(markdown, count)) + "\u2026";
  }
  return copy;
}

namespace {

// Each record's fields, listed once for both forms (`Form` is RecordObject
// or RecordText).
template <class Form>
auto written(Form object, const NoteChunkRecord& record) {
  // The order of the calls is the order of the keys in the output. The optional calls are for
  // fields that may be absent, while linkedSessionIDs is a plain vector and goes through `texts`
  // even when empty.
  return object.text("chunkID", record.chunkID)
      .optionalText("noteID", record.noteID)
      .optionalText("sessionID", record.sessionID)
      .optionalText("attachmentID", record.attachmentID)
      .optionalText("attachmentName", record.attachmentName)
      .text("title", record.title)
      .optionalDate("sessionStartedAt", record.sessionStartedAt)
      .text("text", record.text)
      .date("updatedAt", record.updatedAt)
      .texts("linkedSessionIDs", record.linkedSessionIDs)
      .finish();
}

template <class Form>
auto written(Form object, const NoteSummaryRecord& record) {
  // The required fields and the optional creator and folder fields here must match the calls in
  // noteSummaryRecordFromJson, or a written summary would not read back.
  return object.text("noteID", record.noteID)
      .text("title", record.title)
      .text("firstLine", record.firstLine)
      .date("updatedAt", record.updatedAt)
      .optionalText("createdBy", record.createdBy)
      .integer("attachmentCount", record.attachmentCount)
      .text("kind", record.kind)
      .optionalText("folderID", record.folderID)
      .optionalText("folderName", record.folderName)
      .texts("linkedSessionIDs", record.linkedSessionIDs)
      .finish();
}

template <class Form>
auto written(Form object, const LinkedNoteRecord& record) {
  return object.text("noteID", record.noteID).text("title", record.title).text("kind", record.kind).finish();
}

template <class Form>
auto written(Form object, const AttachmentRecord& record) {
  return object.text("attachmentID", record.attachmentID)
      .text("name", record.name)
      .text("contentType", record.contentType)
      .integer("byteSize", record.byteSize)
      .text("textStatus", record.textStatus)
      .optionalText("path", record.path)
      .finish();
}

template <class Form>
auto written(Form object, const NoteDetail& record) {
  // The chain is a statement of its own because the last two fields need a condition. This relies
  // on the calls changing `object` itself, as their result is dropped and `object` is used again
  // below.
  object.optionalText("noteID", record.noteID)
      .optionalText("sessionID", record.sessionID)
      .text("title", record.title)
      .text("markdown", record.markdown)
      .optionalDate("updatedAt", record.updatedAt)
      .optionalText("createdBy", record.createdBy)
      .records("attachments", record.attachments)
      .optionalText("kind", record.kind)
      .optionalText("folderID", record.folderID)
      .optionalText("folderName", record.folderName);
  // These two lists are optional as a whole: none leaves the key out, while an empty list is still
  // written. That keeps a detail without the list distinct from one whose list has no entries.
  if (record.linkedNotes) object.records("linkedNotes", *record.linkedNotes);
  if (record.linkedSessionIDs) object.texts("linkedSessionIDs", *record.linkedSessionIDs);
  return object.finish();
}

template <class Form>
auto written(Form object, const AttachmentTextRecord& record) {
  object.text("attachmentID", record.attachmentID)
      .text("name", record.name)
      .text("text", record.text)
      .integer("offset", record.offset)
      .integer("totalCharacters", record.totalCharacters);
  // A missing key tells the reader that the text is finished. For a text of 30 characters, a slice
  // ending at 12 carries nextOffset 12, and the slice that reaches 30 carries no key.
  if (record.nextOffset) object.integer("nextOffset", *record.nextOffset);
  return object.finish();
}

using Tree = std::expected<nlohmann::ordered_json, platform::JsonWriteError>;
using Text = std::expected<std::string, platform::JsonWriteError>;

}  // namespace

// The toJson overloads differ only in record type. Each gives RecordObject the date form and gets
// back an ordered tree, so keys keep the order set in `written`.
Tree toJson(const NoteChunkRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const NoteSummaryRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Tree toJson(const LinkedNoteRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Tree toJson(const AttachmentRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Tree toJson(const NoteDetail& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const AttachmentTextRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}

// The toText overloads run the same field lists through RecordText and return a string without
// building a tree here. A field added to `written` therefore appears in both forms at once.
Text toText(const NoteChunkRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const NoteSummaryRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const LinkedNoteRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const AttachmentRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const NoteDetail& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const AttachmentTextRecord& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}

// Reads every field without checking in between, since a failure is kept in `fields` and not
// returned by the single calls. Unknown keys are never looked up, so they have no effect.
std::expected<NoteChunkRecord, platform::JsonError> noteChunkRecordFromJson(const nlohmann::json& value,
                                                                            const RecordDateForm& dates,
                                                                            std::string_view path) {
  RecordFields fields(value, path, dates);
  NoteChunkRecord record;
  record.chunkID = fields.text("chunkID");
  record.noteID = fields.optionalText("noteID");
  record.sessionID = fields.optionalText("sessionID");
  record.attachmentID = fields.optionalText("attachmentID");
  record.attachmentName = fields.optionalText("attachmentName");
  record.title = fields.text("title");
  record.sessionStartedAt = fields.optionalDate("sessionStartedAt");
  record.text = fields.text("text");
  record.updatedAt = fields.date("updatedAt");
  record.linkedSessionIDs = fields.texts("linkedSessionIDs");
  // This check must come before the record is returned: after a failure some members may hold only
  // stand-by values.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<NoteSummaryRecord, platform::JsonError> noteSummaryRecordFromJson(const nlohmann::json& value,
                                                                                const RecordDateForm& dates,
                                                                                std::string_view path) {
  // The path passed in is the place of this value within a larger document; it lets errors name
  // the full location when the record is nested.
  RecordFields fields(value, path, dates);
  NoteSummaryRecord record;
  record.noteID = fields.text("noteID");
  record.title = fields.text("title");
  record.firstLine = fields.text("firstLine");
  record.updatedAt = fields.date("updatedAt");
  record.createdBy = fields.optionalText("createdBy");
  record.attachmentCount = fields.integer("attachmentCount");
  record.kind = fields.text("kind");
  record.folderID = fields.optionalText("folderID");
  record.folderName = fields.optionalText("folderName");
  record.linkedSessionIDs = fields.texts("linkedSessionIDs");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<LinkedNoteRecord, platform::JsonError> linkedNoteRecordFromJson(const nlohmann::json& value,
                                                                              const RecordDateForm& dates,
                                                                              std::string_view path) {
  RecordFields fields(value, path, dates);
  // Braced initialization evaluates its items from left to right, so the keys are read in the
  // order noteID, title, kind. The items are matched to members by position, so reordering the
  // struct would silently swap these strings.
  LinkedNoteRecord record{fields.text("noteID"), fields.text("title"), fields.text("kind")};
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

// Also used by noteDetailFromJson for each entry of "attachments", which is why it takes a path
// and has the signature that nestedRecords calls.
std::expected<AttachmentRecord, platform::JsonError> attachmentRecordFromJson(const nlohmann::json& value,
                                                                              const RecordDateForm& dates,
                                                                              std::string_view path) {
  RecordFields fields(value, path, dates);
  AttachmentRecord record;
  record.attachmentID = fields.text("attachmentID");
  record.name = fields.text("name");
  record.contentType = fields.text("contentType");
  record.byteSize = fields.integer("byteSize");
  record.textStatus = fields.text("textStatus");
  record.path = fields.optionalText("path");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<NoteDetail, platform::JsonError> noteDetailFromJson(const nlohmann::json& value,
                                                                  const RecordDateForm& dates, std::string_view path) {
  RecordFields fields(value, path, dates);
  NoteDetail record;
  // Both ids are optional because a detail describes either a note or a session's note. The reader
  // takes whichever is present and leaves the choice to the caller.
  record.noteID = fields.optionalText("noteID");
  record.sessionID = fields.optionalText("sessionID");
  record.title = fields.text("title");
  record.markdown = fields.text("markdown");
  record.updatedAt = fields.optionalDate("updatedAt");
  record.createdBy = fields.optionalText("createdBy");
  // The array is required, so none comes back only with an error recorded. The empty vector merely
  // fills the member until the check at the end rejects the record.
  record.attachments = nestedRecords<AttachmentRecord>(fields, "attachments", false, attachmentRecordFromJson)
                           .value_or(std::vector<AttachmentRecord>{});
  record.kind = fields.optionalText("kind");
  record.folderID = fields.optionalText("folderID");
  record.folderName = fields.optionalText("folderName");
  // Kept as optional, unlike attachments, so that a missing list stays different from an empty one
  // when the detail is written again.
  record.linkedNotes = nestedRecords<LinkedNoteRecord>(fields, "linkedNotes", true, linkedNoteRecordFromJson);
  record.linkedSessionIDs = optionalTexts(fields, "linkedSessionIDs");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<AttachmentTextRecord, platform::JsonError> attachmentTextRecordFromJson(const nlohmann::json& value,
                                                                                      const RecordDateForm& dates,
                                                                                      std::string_view path) {
  RecordFields fields(value, path, dates);
  AttachmentTextRecord record;
  record.attachmentID = fields.text("attachmentID");
  record.name = fields.text("name");
  record.text = fields.text("text");
  record.offset = fields.integer("offset");
  record.totalCharacters = fields.integer("totalCharacters");
  // nextOffset is read with the platform function directly, which reports failure through its own
  // result, so the guard and the call to fail are done by hand. Without the guard, an earlier
  // error could be overwritten.
  if (!fields.error) {
    auto next = platform::optionalWholeNumber(fields.object(), "nextOffset", fields.path());
    if (next) {
      // An absent or null key leaves nextOffset empty, which marks the last slice and is not an
      // error.
      record.nextOffset = *next;
    } else {
      fields.fail(next.error());
    }
  }
  // Covers both the fields read through `fields` and the failure passed on for nextOffset.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
