// The reader's read of the stored translations of transcript segments.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>

#include "platform/sql/sql_error.h"
#include "store/reader/store_reader.h"
#include "store/writer/segment_translations.h"

namespace nuvaro::store {

// The translations of the segments among `segmentIDs` that belong to an
// existing session, keyed by segment id; untranslated and unknown ids, and
// rows whose destination text reads as no destination, are left out. An
// empty list reads nothing. One read; fails with the database's error.
std::expected<std::map<std::string, SegmentTranslation>, platform::SqlError> segmentTranslations(
    const StoreReader& reader, std::span<const std::string> segmentIDs);

}  // namespace nuvaro::store
