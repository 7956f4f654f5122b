/*
 * Compares note records, converts note kinds to and from raw text through one shared table, and
 * finds the preview line of a body. The kind decides how the body is read: a canvas is parsed and
 * its own first line taken, anything else is scanned line by line.
 */
#include "core/notes/note.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"
#include "core/notes/canvas_document.h"
#include "core/notes/canvas_text.h"
#include "core/notes/note_text_rules.h"

namespace nuvaro::core {

std::string_view rawValue(NoteKind kind) { return platform::rawValue(kNoteKindRawValues, kind); }

std::optional<NoteKind> noteKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kNoteKindRawValues, text);
}

// Equal notes can differ in their bytes: a title with é as U+00E9 equals one with e and U+0301.
// The fields are listed by hand, so a new field is ignored by the comparison until it is added
// here.
bool operator==(const Note& a, const Note& b) {
  return a.id == b.id && platform::canonicallyEqual(a.title, b.title) && platform::canonicallyEqual(a.body, b.body) && a.createdAt == b.createdAt &&
         a.updatedAt == b.updatedAt && platform::canonicallyEqualOptional(a.createdBy, b.createdBy) && a.kind == b.kind &&
         a.folderID == b.folderID;
}

bool operator==(const NoteSummary& a, const NoteSummary& b) {
  return a.id == b.id && platform::canonicallyEqual(a.title, b.title) && platform::canonicallyEqual(a.firstLine, b.firstLine) &&
         a.updatedAt == b.updatedAt && platform::canonicallyEqualOptional(a.createdBy, b.createdBy) && a.attachmentCount == b.attachmentCount &&
         a.kind == b.kind && a.folderID == b.folderID && platform::canonicallyEqualLists(a.linkedSessionTitles, b.linkedSessionTitles) &&
         platform::canonicallyEqualLists(a.linkedSessionIDs, b.linkedSessionIDs) &&
         platform::canonicallyEqualLists(a.suggestedSessionTitles, b.suggestedSessionTitles);
}

std::string summaryFirstLine(NoteKind kind, std::string_view body) {
  if (kind == NoteKind::canvas) {
    const auto document = CanvasDocument::parse(body);
    return document ? firstLine(*document) : std::string();
  }
  // Stops at the first line with content, so later lines are not trimmed. The body "\n \t\n  Plan
  // \nB" gives "Plan". The result is a copy and does not depend on `body` staying alive.
  for (std::string_view line : splitAtLineFeedCharacters(body)) {
    const std::string_view trimmed = trimmedSpacesAndTabs(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace nuvaro::core
