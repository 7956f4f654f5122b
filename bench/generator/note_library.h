// The notes library of a synthetic data folder: folders, plain and canvas
// notes (some filed, some linked to sessions), and attachments of notes and
// sessions with extracted text, short and very long, all written through
// the store's own writes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "bench/generator/data_folder_generator.h"
#include "bench/generator/seeded_random.h"
#include "store/writer/store.h"

namespace nuvaro::bench {

// What the library should hold: about `noteCount` notes over the sessions
// `sessionIDs` (with their starts in milliseconds), created between
// `firstMilliseconds` and `lastMilliseconds`.
struct NoteLibraryPlan {
  std::int64_t noteCount = 0;
  std::vector<std::pair<std::string, std::int64_t>> sessions;
  std::int64_t firstMilliseconds = 0;
  std::int64_t lastMilliseconds = 0;
};

// The notes for a folder of `segmentCount` segments: one per 100 segments,
// at least 12; with their attachments 1M segments give about 100k chunks.
std::int64_t noteCountFor(std::int64_t segmentCount);

// Writes the library (the same for the same random state, apart from ids
// the store draws). Fails with `write` and what failed.
std::expected<void, GenerateError> writeNoteLibrary(store::Store& store, SeededRandom& random,
                                                    const NoteLibraryPlan& plan);

}  // namespace nuvaro::bench
