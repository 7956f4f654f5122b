/*
 * Equality for the records that tie notes to sessions. Session ids, titles and other texts are
 * matched by canonical equivalence, so two spellings of one accented title are equal, while dates
 * are compared directly. The records that carry a whole note hand that part to NoteSummary's own
 * operator.
 */
#include "core/notes/note_session_links.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

// An absent attachedAt equals only another absent one; it differs from a present date of 0.
bool operator==(const NoteSessionLink& a, const NoteSessionLink& b) {
  return platform::canonicallyEqual(a.sessionID, b.sessionID) && a.attachedAt == b.attachedAt;
}

bool operator==(const LinkedNote& a, const LinkedNote& b) { return a.note == b.note && a.attachedAt == b.attachedAt; }

bool operator==(const NoteLink& a, const NoteLink& b) {
  return platform::canonicallyEqual(a.sessionID, b.sessionID) && platform::canonicallyEqualOptional(a.title, b.title) && platform::canonicallyEqualOptional(a.appName, b.appName) &&
         a.startedAt == b.startedAt && a.attachedAt == b.attachedAt;
}

bool operator==(const LinkedSession& a, const LinkedSession& b) {
  return platform::canonicallyEqual(a.id, b.id) && platform::canonicallyEqualOptional(a.title, b.title) && platform::canonicallyEqualOptional(a.appName, b.appName) &&
         a.startedAt == b.startedAt;
}

bool operator==(const LinkSuggestion& a, const LinkSuggestion& b) {
  return platform::canonicallyEqual(a.sessionID, b.sessionID) && platform::canonicallyEqual(a.sessionName, b.sessionName) && a.startedAt == b.startedAt &&
         a.nearAt == b.nearAt && platform::canonicallyEqualOptional(a.nearSegmentID, b.nearSegmentID);
}

// The two optional ids must both be absent or both present to match.
bool operator==(const SuggestedNote& a, const SuggestedNote& b) {
  return a.note == b.note && a.createdAt == b.createdAt && a.nearAt == b.nearAt &&
         platform::canonicallyEqualOptional(a.nearSegmentID, b.nearSegmentID);
}

}  // namespace nuvaro::core
