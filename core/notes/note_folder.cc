/*
 * Compares folders with names and creators matched by canonical equivalence, and derives a
 * collection's hash from its optional folder id.
 */
#include "core/notes/note_folder.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

bool operator==(const NoteFolder& a, const NoteFolder& b) {
  return a.id == b.id && platform::canonicallyEqual(a.name, b.name) && a.noteCount == b.noteCount && platform::canonicallyEqualOptional(a.createdBy, b.createdBy);
}

// Unfiled hashes to 0; an id hashing to 2 gives 63.
std::size_t NoteCollection::hash() const { return folderID_ ? std::hash<platform::UUID>{}(*folderID_) * 31 + 1 : 0; }

}  // namespace nuvaro::core
