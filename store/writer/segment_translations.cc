/*
 * Writes a batch of translations through one prepared statement inside a single store write. The
 * shared date is turned into stored milliseconds first, so a date that can't be stored fails
 * before any database work begins.
 */
#include "store/writer/segment_translations.h"

namespace nuvaro::store {

std::expected<void, StoreWriteError> saveSegmentTranslation(Store& store,
                                                            std::span<const SegmentTranslation> translations,
                                                            platform::Date translatedAt) {
  auto createdAt = storedMilliseconds(translatedAt);
  if (!createdAt) return std::unexpected(createdAt.error());
  return store.write([&](platform::Connection& db) -> std::expected<void, StoreWriteError> {
    // The insert takes its row from transcript_segments, so an unknown segment id selects nothing
    // and adds nothing instead of failing.
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO segment_translations (segment_id, text, translated_by, created_at)\n"
        "SELECT id, ?, ?, ? FROM transcript_segments WHERE id = ?");
    if (!insert) return std::unexpected(insert.error());
    for (const SegmentTranslation& translation : translations) {
      // One statement serves the whole list, so it has to be reset before the next translation is
      // bound.
      insert->reset();
      if (auto bound = insert->bindAll(translation.text, std::string(translation.destination.stringValue()), *createdAt,
                                       translation.segmentID);
          !bound) {
        return std::unexpected(bound.error());
      }
      if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
    }
    return {};
  });
}

}  // namespace nuvaro::store
