#include "core/notes/note_session_links.h"

#include "core/notes/record_comparison.h"

namespace nuvaro::core {

bool operator==(const NoteSessionLink& a, const NoteSessionLink& b) {
  return sameText(a.sessionID, b.sessionID) && a.attachedAt == b.attachedAt;
}

bool operator==(const LinkedNote& a, const LinkedNote& b) { return a.note == b.note && a.attachedAt == b.attachedAt; }

bool operator==(const NoteLink& a, const NoteLink& b) {
  return sameText(a.sessionID, b.sessionID) && sameOptionalText(a.title, b.title) && sameOptionalText(a.appName, b.appName) &&
         a.startedAt == b.startedAt && a.attachedAt == b.attachedAt;
}

bool operator==(const LinkedSession& a, const LinkedSession& b) {
  return sameText(a.id, b.id) && sameOptionalText(a.title, b.title) && sameOptionalText(a.appName, b.appName) &&
         a.startedAt == b.startedAt;
}

bool operator==(const LinkSuggestion& a, const LinkSuggestion& b) {
  return sameText(a.sessionID, b.sessionID) && sameText(a.sessionName, b.sessionName) && a.startedAt == b.startedAt &&
         a.nearAt == b.nearAt && sameOptionalText(a.nearSegmentID, b.nearSegmentID);
}

bool operator==(const SuggestedNote& a, const SuggestedNote& b) {
  return a.note == b.note && a.createdAt == b.createdAt && a.nearAt == b.nearAt &&
         sameOptionalText(a.nearSegmentID, b.nearSegmentID);
}

}  // namespace nuvaro::core
