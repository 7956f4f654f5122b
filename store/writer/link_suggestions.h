// Link suggestions: pairs of a note and a session whose meaning may belong
// together, found around the session's time and scored by embeddings, and
// the user's dismissing, reopening and unlinking of them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/uuid/uuid.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// How far, in milliseconds, a note's creation may lie before a session's
// start or after its end for the pair to be considered (bounds included).
inline constexpr std::int64_t kLinkSuggestionReach = 600000;

// What one suggestLinks call wrote.
struct SuggestedLinkCount {
  std::int64_t written = 0;
  std::int64_t open = 0;
  bool operator==(const SuggestedLinkCount&) const = default;
};

// The session window closest to a note: the start of its first line (none
// when that line is gone, or when no window scored) and its score.
struct WindowMatch {
  std::optional<std::int64_t> nearAt;
  float score = 0;
  bool operator==(const WindowMatch&) const = default;
};

// In one write transaction, scores every unsuggested, unlinked pair of a note
// and an ended session of embedding model `modelID` within ten minutes of
// each other, and records it "open" (best window score at least `minimum`)
// or "far". Notes with pending attachment text or a chunk without a vector
// of the model are left for a later call. Fails with the database's error;
// nothing is written then.
std::expected<SuggestedLinkCount, platform::SqlError> suggestLinks(Store& store, std::string_view modelID,
                                                                   float minimum);

// Records the pair's suggestion as "dismissed" (keeping a near time it had)
// when both the note and the session exist. Fails with the database's error.
std::expected<void, platform::SqlError> dismissLinkSuggestion(Store& store, const platform::UUID& noteID,
                                                              std::string_view sessionID);

// Reopens a dismissed suggestion that has a near time; any other row stays.
// Fails with the database's error.
std::expected<void, platform::SqlError> reopenLinkSuggestion(Store& store, const platform::UUID& noteID,
                                                             std::string_view sessionID);

// Removes the note's link to the session, leaving its suggestion as it is.
// Fails with the database's error.
std::expected<void, platform::SqlError> unlinkNoteFromSession(Store& store, const platform::UUID& noteID,
                                                              std::string_view sessionID);

// Inside the caller's transaction: the dismissal of dismissLinkSuggestion.
std::expected<void, platform::SqlError> dismissLinkSuggestionRow(platform::Connection& db,
                                                                 const platform::UUID& noteID,
                                                                 std::string_view sessionID);

// Inside the caller's transaction: the session's window of `modelID` that
// scores best against `vector` (windows read in row order, the first of
// equal scores wins; another length never wins). With no window the score
// is minus infinity. Fails with the database's error.
std::expected<WindowMatch, platform::SqlError> bestWindowMatch(platform::Connection& db, std::span<const float> vector,
                                                               std::string_view sessionID, std::string_view modelID);

}  // namespace nuvaro::store
