#include "core/notes/note_search.h"

#include "core/notes/record_comparison.h"

namespace nuvaro::core {

bool operator==(const FoundNoteChunk& a, const FoundNoteChunk& b) {
  return a.chunkID == b.chunkID && a.owner == b.owner && a.attachmentID == b.attachmentID &&
         sameOptionalText(a.attachmentName, b.attachmentName) && sameText(a.title, b.title) &&
         a.sessionStartedAt == b.sessionStartedAt && sameText(a.text, b.text) && a.updatedAt == b.updatedAt;
}

bool operator==(const NoteChunkMatch& a, const NoteChunkMatch& b) {
  return sameTexts(a.words, b.words) && a.limit == b.limit && sameOptionalText(a.counterpart, b.counterpart);
}

}  // namespace nuvaro::core
