// Translations of transcript segments, one per segment with the AI
// destination that made it, and the write that keeps a batch of them.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "core/assistant/ai_destination.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

struct SegmentTranslation {
  std::string segmentID;
  std::string text;
  core::AIDestination destination = core::AIDestination::onDevice();
  bool operator==(const SegmentTranslation&) const = default;
};

// Keeps each translation in list order, created at `translatedAt`: one for
// a segment already translated replaces it, one for a segment that does not
// exist is skipped. Fails with the database's error or `invalidDate`; no
// translation of the batch is then kept.
std::expected<void, StoreWriteError> saveSegmentTranslation(Store& store,
                                                            std::span<const SegmentTranslation> translations,
                                                            platform::Date translatedAt);

}  // namespace nuvaro::store
