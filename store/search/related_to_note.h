// Material related to a note: the other notes and the transcript lines
// closest in meaning to it, under the model its chunks were embedded with.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "core/notes/note.h"
#include "platform/sql/sql_error.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"
#include "store/search/found_segment.h"

namespace nuvaro::store {

struct RelatedToNote {
  std::vector<core::NoteSummary> notes;  // at most 5 other notes, closest first
  std::vector<FoundSegment> lines;       // at most 3 lines, one per closest window
  bool operator==(const RelatedToNote&) const = default;
};

// The notes (by their best chunk among the 40 closest) and transcript lines
// (by the 3 closest embedding windows) nearest to the note's vector, under
// the model of its first embedded chunk in row order. None when the note has
// no usable vector. Five read transactions in turn; fails with the first
// database error.
std::expected<std::optional<RelatedToNote>, platform::SqlError> relatedToNote(const StoreReader& reader,
                                                                             const platform::UUID& noteID);

}  // namespace nuvaro::store
