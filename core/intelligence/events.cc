/*
 * Maps event and entity kinds to and from their raw texts, orders saved events and hashes
 * entities. Both directions of the mapping read the same tables, so a new kind needs its table
 * entry for either to work.
 */
#include "core/intelligence/events.h"

#include <cmath>

#include "core/common/value_hash.h"
#include "core/intelligence/text_matching.h"

namespace nuvaro::core {

std::string_view rawValue(EventKind kind) { return platform::rawValue(kEventKindRawValues, kind); }
std::string_view rawValue(EntityKind kind) { return platform::rawValue(kEntityKindRawValues, kind); }

std::optional<EventKind> eventKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kEventKindRawValues, text);
}

std::optional<EntityKind> entityKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kEntityKindRawValues, text);
}

bool SavedEvent::isBefore(const SavedEvent& other) const {
  // A NaN time (corrupt data) sorts after every real time, so that sorting
  // with this order stays a strict weak ordering.
  const bool nan = std::isnan(saidAt), otherNan = std::isnan(other.saidAt);
  // Reached with exactly one NaN, this event comes first when the other holds it. Two NaN times
  // fall through to the ids.
  if (nan != otherNan) return otherNan;
  if (!nan && saidAt != other.saidAt) return saidAt < other.saidAt;
  return textOrderLess(id, other.id);
}

}  // namespace nuvaro::core

// Hashes the two fields that the defaulted equality compares, so equal entities get equal hashes,
// as unordered containers require.
std::size_t std::hash<nuvaro::core::EventEntity>::operator()(const nuvaro::core::EventEntity& entity) const noexcept {
  std::size_t seed = 0;
  nuvaro::core::combineHash(seed, nuvaro::core::rawValue(entity.kind));
  nuvaro::core::combineHash(seed, std::string_view(entity.name));
  return seed;
}
