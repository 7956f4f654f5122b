/*
 * Adds up the decoded vectors of a note's chunks while stepping through one query, then scales the
 * sum to unit length. Two counters run beside the sum, one for rows read and one for rows that
 * gave a vector, and comparing them settles the allChunks case.
 */
#include "store/schema/note_vector.h"

#include <cstdint>
#include <string>

#include "store/schema/embedding_vectors.h"

namespace nuvaro::store {

std::expected<std::optional<std::vector<float>>, platform::SqlError> noteVector(platform::Connection& db,
                                                                                const platform::UUID& noteID,
                                                                                std::string_view modelID,
                                                                                bool allChunks) {
  const std::string id = noteID.text();
  auto select = db.prepare(
      "SELECT model_id, vector FROM note_chunks WHERE (note_id = ? OR attachment_id IN "
      "(SELECT id FROM attachments WHERE note_id = ?))",
      id, id);
  if (!select) return std::unexpected(select.error());
  std::size_t read = 0;
  std::size_t kept = 0;
  std::vector<float> sum;
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ++read;
    auto model = select->optionalText(0);
    if (!model) return std::unexpected(model.error());
    if (!*model || **model != modelID) continue;
    auto vector = select->optionalBlob(1);
    if (!vector) return std::unexpected(vector.error());
    if (!*vector) continue;
    ++kept;
    addToVectorSum(sum, decodedVector(**vector));
  }
  // With five rows read and four kept, allChunks gives none, while without it the four vectors are
  // enough. A note with no rows ends here too, as kept is 0.
  if (kept == 0 || (allChunks && kept < read)) return std::nullopt;
  return unitVector(sum);
}

}  // namespace nuvaro::store
