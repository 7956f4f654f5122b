// The user's corrections of the sessionizer: joining neighbouring sessions
// of one day, splitting one at a segment, and the free-text note on a
// session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sql/sql_error.h"
#include "platform/time/calendar.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The most characters (grapheme clusters) of a session note, after trimming.
inline constexpr std::size_t sessionNoteLimit = 100000;

enum class SessionEditErrorKind {
  sessionMerge,               // not two or more existing neighbouring sessions of one day, or a speaker number would overflow
  sessionSplit,               // the segment is not in the session, or it is the session's first
  noteTooLong,                // the trimmed note has more than sessionNoteLimit characters
  sessionNoteSessionMissing,  // no session has the id
  noteChanged,                // the stored note is not the expected one
  database,                   // SQLite refused a statement (see `sql`)
  invalidDate,                // a time that cannot be stored as milliseconds since 1970
};

struct SessionEditError {
  SessionEditErrorKind kind = SessionEditErrorKind::database;
  std::optional<platform::SqlError> sql;

  SessionEditError() = default;
  SessionEditError(platform::SqlError error) : kind(SessionEditErrorKind::database), sql(std::move(error)) {}
  explicit SessionEditError(SessionEditErrorKind errorKind) : kind(errorKind) {}
  bool operator==(const SessionEditError&) const = default;
};

// The session an edit produced: the merged session with its segment count,
// or the new session of a split with the number of segments moved.
struct SessionEditResult {
  std::string sessionID;
  std::int64_t lines = 0;
  bool operator==(const SessionEditResult&) const = default;
};

// Joins the sessions `sessionIDs` (repeats count once) into the earliest:
// the others' numbered remote speakers are renumbered past the ones already
// used, their speakers, commitments, thread and workflow-run links,
// segments, attachments and note links move, their notes are appended with
// a blank line between, and they are deleted. The merged session's derived
// data is reset and enrichment queued again; `externalRetry` clears its mark
// of an attempted outside enrichment. Fails with `sessionMerge` unless the
// ids name two or more existing sessions that are direct neighbours in
// start order starting on one day of `calendar` (or when renumbering would
// pass the 64-bit range), else with the database's error; nothing changes
// then.
std::expected<SessionEditResult, SessionEditError> mergeSessions(Store& store,
                                                                 std::span<const std::string> sessionIDs,
                                                                 bool externalRetry,
                                                                 const platform::Calendar& calendar);

// Moves segment `segmentID` and every later segment of `sessionID` into a
// new session, with the speakers they use (renumbered from "remote-1" in
// order of appearance), the commitments grounded only in them, copies of the
// once-per-session workflow runs, the thread links, notes attached from the
// split on and the dismissed suggestions; both sessions are reset and
// queued for enrichment. Fails with `sessionSplit` when the segment is not in
// the session or is its first, else with the database's error.
std::expected<SessionEditResult, SessionEditError> splitSession(Store& store, std::string_view sessionID,
                                                                std::string_view segmentID, bool externalRetry);

// Stores the session's note trimmed of white space and line breaks (none
// when empty) and rebuilds its note chunks. With `expected`, the stored note
// must be canonically equal to it (none: no note stored). Fails with
// `noteTooLong` before touching the database, `sessionNoteSessionMissing`,
// `noteChanged` or the database's error; nothing changes then.
std::expected<void, SessionEditError> updateSessionNote(
    Store& store, std::string_view note, std::string_view sessionID,
    const std::optional<std::optional<std::string>>& expected = std::nullopt);

}  // namespace nuvaro::store
