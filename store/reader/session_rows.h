// The shared row layer of the reader: the session row statement with its
// packed speaker data, and the decoders of session, segment and action-item rows.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/segment.h"
#include "core/capture/session.h"
#include "core/intelligence/action_item.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"

namespace nuvaro::store {

// The session row statement up to and including its FROM clause
// "FROM sessions s LEFT JOIN transcript_segments t ON t.session_id = s.id".
// It aggregates over the session's segments, so every user appends its WHERE
// clause, "GROUP BY s.id", then its order and limit; a session without
// segments still gives one row. Built once per process.
const std::string& sessionRowSQL();

// The SQL expression of a segment's speaker key for the `transcript_segments`
// alias `alias`: its diarization speaker id, else 'self' for the role 'self'
// and 'remote' for any other role (also 'unknown' or NULL).
std::string speakerKeySQL(std::string_view alias);

// The SQL expression of a speaker's shown name for the `session_speakers`
// alias `alias`: the user's name when `is_user_set` is 1 (even a NULL one),
// else the automatic name.
std::string speakerNameSQL(std::string_view alias);

// The session of one row of a statement that starts with sessionRowSQL().
// Fails only when a column the statement always fills cannot be read.
std::expected<core::Session, platform::SqlError> sessionFromRow(const platform::Statement& row);

// The segment of a row carrying the columns of `transcript_segments` (read by
// name; other columns are ignored); none when its source or speaker role is
// not a stored text (a NULL role included). `voiceIsUser` is never read.
// Fails only when a required column is missing or of the wrong type.
std::expected<std::optional<core::Segment>, platform::SqlError> segmentFromRow(const platform::Statement& row);

// The action item of a row carrying the columns id, text, status, owner,
// owner_speaker_key, due_text, due_at (and segment_ids when `withSegments`).
// Unknown statuses read `open`, unknown owners `me`, a `segment_ids` text
// that is no JSON array of texts an empty list. Fails only when a required
// column is missing or of the wrong type.
std::expected<core::ActionItem, platform::SqlError> actionItemFromRow(const platform::Statement& row,
                                                                      bool withSegments);

// Reads into `item`, reusing its room, the action item of a row whose first
// eight columns are id, text, status, segment_ids, owner, owner_speaker_key,
// due_text and due_at, as actionItemFromRow reads them but by index: for
// long lists, built in place, where a read by name searches the statement's
// column names. On a failure `item` holds what was read before it.
std::expected<void, platform::SqlError> readActionItemFromLeadingColumns(const platform::Statement& row,
                                                                         core::ActionItem& item);

// Only the id, text, status and segment ids of an action item row, read as
// actionItemFromRow reads them; the other fields keep their defaults. For
// lists that select no more than these columns.
std::expected<core::ActionItem, platform::SqlError> actionItemSummaryFromRow(const platform::Statement& row);

// The sessions among `ids` that exist, keyed by id, read on the connection of
// the caller's read. No statement runs for an empty set. Fails with the
// database's error.
std::expected<std::map<std::string, core::Session>, platform::SqlError> sessionsByID(
    platform::Connection& connection, const std::set<std::string>& ids);

// The sessions of `ids` that exist, in the order of `ids` (a repeated id
// gives its session again), read with sessionsByID. Paged session lists use
// it: they find one page of ids first, so that the session row statement
// aggregates only the segments of that page. Fails with the database's error.
std::expected<std::vector<core::Session>, platform::SqlError> sessionsInOrder(platform::Connection& connection,
                                                                             const std::vector<std::string>& ids);

}  // namespace nuvaro::store
