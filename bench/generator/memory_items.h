// The memory items of a generated data folder: decisions, principles,
// communication examples and others' remarks over many companies, projects
// and people, some confidential, some waiting for review, some replaced or
// forgotten, all written through the store's memory importer.
#pragma once

#include <cstdint>
#include <expected>

#include "bench/generator/data_folder_generator.h"
#include "bench/generator/seeded_random.h"
#include "store/writer/store.h"

namespace nuvaro::bench {

// Imports about `itemCount` memory claims (one to three per source) that
// occurred in the 80 days before `nowMilliseconds`, imported at that time,
// then forgets about one in fifty. The same for the same random state.
// Fails with a `write` error naming the step.
std::expected<void, GenerateError> writeMemoryItems(store::Store& store, SeededRandom& random, std::int64_t itemCount,
                                                    std::int64_t nowMilliseconds);

}  // namespace nuvaro::bench
