// The note vector: one unit-length vector standing for a whole note (its own
// chunks and its attachments' chunks) under one embedding model.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::store {

// The normalised sum of the note's chunk vectors of `modelID` (vectors of
// another length than the first non-empty one are skipped), read on the
// caller's connection inside its transaction. None when no chunk has a
// vector of the model, when the sum is all zeros, or, with `allChunks`,
// when any chunk lacks one. Fails with the database's error.
std::expected<std::optional<std::vector<float>>, platform::SqlError> noteVector(platform::Connection& db,
                                                                                const platform::UUID& noteID,
                                                                                std::string_view modelID,
                                                                                bool allChunks);

}  // namespace nuvaro::store
