// The reader's link suggestions: the sessions offered for a note, the notes
// offered for a session, and the titles of a session's far suggestions.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/note_session_links.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// The id of the suggestion's (alias x) near segment: the first line, by seq,
// of its session that starts exactly at its near time.
inline constexpr std::string_view kNearSegmentExpression =
    "(SELECT t.id FROM transcript_segments t WHERE t.session_id = x.session_id AND t.started_at = x.near_at "
    "ORDER BY t.seq LIMIT 1)\nAS near_segment_id";

// The suggestion read from five columns from `first` on: session id,
// display name, start, near time and near segment id. Fails with the
// database's error for a column that does not decode.
std::expected<core::LinkSuggestion, platform::SqlError> linkSuggestionFromRow(const platform::Statement& row,
                                                                             int first);

// The sessions still offered for the note (open, with a near time, not
// linked), newest session first. One read; fails with the database's error.
std::expected<std::vector<core::LinkSuggestion>, platform::SqlError> linkSuggestions(const StoreReader& reader,
                                                                                    const platform::UUID& noteID);

// The notes still offered for the session, each with its full summary,
// newest note first (equal creation times in suggestion order); empty for an
// unknown session. One read; fails with the database's error.
std::expected<std::vector<core::SuggestedNote>, platform::SqlError> suggestedNotes(const StoreReader& reader,
                                                                                  std::string_view sessionID);

// The titles of the notes whose suggestion for the session is far, newest
// note first; empty for an unknown session. One read; fails with the
// database's error.
std::expected<std::vector<std::string>, platform::SqlError> farSuggestionTitles(const StoreReader& reader,
                                                                               std::string_view sessionID);

}  // namespace nuvaro::store
