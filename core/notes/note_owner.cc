#include "core/notes/note_owner.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

bool operator==(const NoteOwner& a, const NoteOwner& b) {
  if (a.which() != b.which()) return false;
  if (a.which() == NoteOwner::Case::note) return *a.noteID() == *b.noteID();
  return platform::canonicallyEqual(*a.sessionID(), *b.sessionID());
}

std::size_t NoteOwner::hash() const {
  // The case is mixed in so that a note and a session of the same spelling
  // land apart.
  if (const auto* id = noteID()) return std::hash<platform::UUID>{}(*id) * 31 + 1;
  return platform::canonicalHash(*sessionID()) * 31 + 2;
}

}  // namespace nuvaro::core
