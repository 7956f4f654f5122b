// Note records: the note itself, its kind, and the note as a row of a notes
// list with its preview line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// What a note holds; stored as its raw text.
enum class NoteKind {
  note,    // a written note; its body is note body text
  file,    // a note made from one imported file, its attachment
  canvas,  // a canvas; its body is canvas JSON
};

inline constexpr platform::RawValueTable<NoteKind, 3> kNoteKindRawValues{{
    {NoteKind::note, "note"},
    {NoteKind::file, "file"},
    {NoteKind::canvas, "canvas"},
}};

// "note", "file" or "canvas".
std::string_view rawValue(NoteKind kind);

// The kind whose raw text is exactly `text` (letter case included); none for
// any other text.
std::optional<NoteKind> noteKindFromRawValue(std::string_view text);

// Texts in these records compare by canonical equivalence, dates exactly.
struct Note {
  platform::UUID id;
  std::string title;  // may be empty
  std::string body;   // note body text, or canvas JSON for a canvas
  platform::Date createdAt = 0;
  platform::Date updatedAt = 0;  // last change of title or body
  std::optional<std::string> createdBy;
  NoteKind kind = NoteKind::note;
  std::optional<platform::UUID> folderID;  // none: unfiled

  friend bool operator==(const Note& a, const Note& b);
};

// A note as one row of a notes list. The three session lists are empty in
// lists that do not gather links.
struct NoteSummary {
  platform::UUID id;
  std::string title;
  std::string firstLine;  // see summaryFirstLine
  platform::Date updatedAt = 0;
  std::optional<std::string> createdBy;
  std::int64_t attachmentCount = 0;
  NoteKind kind = NoteKind::note;
  std::optional<platform::UUID> folderID;
  std::vector<std::string> linkedSessionTitles;  // newest session first
  std::vector<std::string> linkedSessionIDs;     // the same sessions, same order
  std::vector<std::string> suggestedSessionTitles;

  friend bool operator==(const NoteSummary& a, const NoteSummary& b);
};

// The preview line of a note's body. Note and file bodies: the first line
// (split at line-feed characters; CR LF does not split) that is not empty
// after trimming spaces (Zs) and tabs, in its trimmed form. Canvas bodies: the
// canvas's first line, or empty text when the body does not parse. Empty text
// when there is no such line.
std::string summaryFirstLine(NoteKind kind, std::string_view body);

}  // namespace nuvaro::core
