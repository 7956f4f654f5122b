// The records the note tools exchange: their three argument records, the
// four page items (chunk hit, note summary, note detail, attachment text
// slice) with the two records nested in a detail, and their JSON forms.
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

// The input of searchNotes; the tool bounds the limit.
struct NoteSearchArguments {
  std::vector<std::string> terms{};
  std::int64_t limit = 0;
  std::optional<std::string> counterpart{};
  bool operator==(const NoteSearchArguments&) const = default;
};

// The input of getNote: a note, or (when no note is named) a session's note.
struct NoteArguments {
  std::optional<platform::UUID> noteID{};
  std::optional<std::string> sessionID{};
  bool operator==(const NoteArguments&) const = default;
};

// The input of getAttachmentText: a character offset (below 0 reads from 0).
struct AttachmentTextArguments {
  platform::UUID attachmentID{};
  std::int64_t offset = 0;
  bool operator==(const AttachmentTextArguments&) const = default;
};

// One chunk found by searchNotes. Ids are upper-case UUID text, a session's
// its own text id.
struct NoteChunkRecord {
  std::string chunkID{};
  std::optional<std::string> noteID{};     // absent for a session's chunk
  std::optional<std::string> sessionID{};  // absent for a note's chunk
  std::optional<std::string> attachmentID{};
  std::optional<std::string> attachmentName{};
  std::string title{};
  std::optional<platform::Date> sessionStartedAt{};
  std::string text{};
  platform::Date updatedAt = 0;
  std::vector<std::string> linkedSessionIDs{};  // newest first; empty for a session's chunk
  bool operator==(const NoteChunkRecord&) const = default;
};

// One note of listNotes.
struct NoteSummaryRecord {
  std::string noteID{};
  std::string title{};
  std::string firstLine{};
  platform::Date updatedAt = 0;
  std::optional<std::string> createdBy{};
  std::int64_t attachmentCount = 0;
  std::string kind{};  // "note", "file" or "canvas"
  std::optional<std::string> folderID{};
  std::optional<std::string> folderName{};
  std::vector<std::string> linkedSessionIDs{};
  bool operator==(const NoteSummaryRecord&) const = default;
};

// A note linked to a session, inside a session's NoteDetail.
struct LinkedNoteRecord {
  std::string noteID{};
  std::string title{};
  std::string kind{};
  bool operator==(const LinkedNoteRecord&) const = default;
};

// An attached file, inside a NoteDetail.
struct AttachmentRecord {
  std::string attachmentID{};
  std::string name{};
  std::string contentType{};
  std::int64_t byteSize = 0;
  std::string textStatus{};           // "pending", "completed", "unsupported" or "failed"
  std::optional<std::string> path{};  // the stored file; absent without an attachments folder
  bool operator==(const AttachmentRecord&) const = default;
};

// One note (noteID set) or one session's note (sessionID set) read by getNote.
struct NoteDetail {
  std::optional<std::string> noteID{};
  std::optional<std::string> sessionID{};
  std::string title{};
  std::string markdown{};  // the body, a canvas's plain text, or the session's note
  std::optional<platform::Date> updatedAt{};
  std::optional<std::string> createdBy{};
  std::vector<AttachmentRecord> attachments{};
  std::optional<std::string> kind{};
  std::optional<std::string> folderID{};
  std::optional<std::string> folderName{};
  std::optional<std::vector<LinkedNoteRecord>> linkedNotes{};  // a session's note only
  std::optional<std::vector<std::string>> linkedSessionIDs{};  // a note only
  bool operator==(const NoteDetail&) const = default;

  // A copy whose markdown, when it has more than `count` characters, is its
  // first `count` characters followed by "…"; otherwise unchanged. `count`
  // must not be negative.
  NoteDetail truncated(std::size_t count) const;
};

// One slice of an attachment's extracted text.
struct AttachmentTextRecord {
  std::string attachmentID{};
  std::string name{};
  std::string text{};
  std::int64_t offset = 0;           // characters before the slice
  std::int64_t totalCharacters = 0;  // characters of the whole text
  std::optional<std::int64_t> nextOffset{};  // absent when the slice reaches the end
  bool operator==(const AttachmentTextRecord&) const = default;
};

template <>
struct NoteToolItem<NoteChunkRecord> : std::true_type {};
template <>
struct NoteToolItem<NoteSummaryRecord> : std::true_type {};
template <>
struct NoteToolItem<NoteDetail> : std::true_type {};
template <>
struct NoteToolItem<AttachmentTextRecord> : std::true_type {};

// JSON writing forms: field names as keys in field order, absent optional
// fields left out, dates in `dates`. Fail only for a date `dates` cannot write.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const NoteChunkRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const NoteSummaryRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const LinkedNoteRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const AttachmentRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const NoteDetail& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const AttachmentTextRecord& record,
                                                                       const RecordDateForm& dates);

// The same forms written straight as text under `form` (see RecordText).
std::expected<std::string, platform::JsonWriteError> toText(const NoteChunkRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const NoteSummaryRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const LinkedNoteRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const AttachmentRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const NoteDetail& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const AttachmentTextRecord& record,
                                                            const RecordTextForm& form);

// JSON reading forms: required keys must hold values of their type,
// optional keys may be missing or null, unknown keys are ignored. Fail as a whole.
std::expected<NoteChunkRecord, platform::JsonError> noteChunkRecordFromJson(const nlohmann::json& value,
                                                                            const RecordDateForm& dates,
                                                                            std::string_view path = {});
std::expected<NoteSummaryRecord, platform::JsonError> noteSummaryRecordFromJson(const nlohmann::json& value,
                                                                                const RecordDateForm& dates,
                                                                                std::string_view path = {});
std::expected<LinkedNoteRecord, platform::JsonError> linkedNoteRecordFromJson(const nlohmann::json& value,
                                                                              const RecordDateForm& dates,
                                                                              std::string_view path = {});
std::expected<AttachmentRecord, platform::JsonError> attachmentRecordFromJson(const nlohmann::json& value,
                                                                              const RecordDateForm& dates,
                                                                              std::string_view path = {});
std::expected<NoteDetail, platform::JsonError> noteDetailFromJson(const nlohmann::json& value,
                                                                  const RecordDateForm& dates,
                                                                  std::string_view path = {});
std::expected<AttachmentTextRecord, platform::JsonError> attachmentTextRecordFromJson(const nlohmann::json& value,
                                                                                      const RecordDateForm& dates,
                                                                                      std::string_view path = {});

}  // namespace nuvaro::retrieval
