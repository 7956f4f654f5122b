/*
 * Equality for search hits and search requests: texts match by canonical equivalence, while chunk
 * ids, dates and limits use their own plain equality.
 */
#include "core/notes/note_search.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

// The owner goes through NoteOwner's operator, so a session id spelled in another normal form
// still matches.
bool operator==(const FoundNoteChunk& a, const FoundNoteChunk& b) {
  return a.chunkID == b.chunkID && a.owner == b.owner && a.attachmentID == b.attachmentID &&
         platform::canonicallyEqualOptional(a.attachmentName, b.attachmentName) && platform::canonicallyEqual(a.title, b.title) &&
         a.sessionStartedAt == b.sessionStartedAt && platform::canonicallyEqual(a.text, b.text) && a.updatedAt == b.updatedAt;
}

bool operator==(const NoteChunkMatch& a, const NoteChunkMatch& b) {
  return platform::canonicallyEqualLists(a.words, b.words) && a.limit == b.limit && platform::canonicallyEqualOptional(a.counterpart, b.counterpart);
}

}  // namespace nuvaro::core
