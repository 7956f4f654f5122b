#include "core/notes/note_folder.h"

#include "core/notes/record_comparison.h"

namespace nuvaro::core {

bool operator==(const NoteFolder& a, const NoteFolder& b) {
  return a.id == b.id && sameText(a.name, b.name) && a.noteCount == b.noteCount && sameOptionalText(a.createdBy, b.createdBy);
}

std::size_t NoteCollection::hash() const { return folderID_ ? uuidHash(*folderID_) * 31 + 1 : 0; }

}  // namespace nuvaro::core
