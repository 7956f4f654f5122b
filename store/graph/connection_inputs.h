// What the kept connection graph (and the count's map of segments'
// sessions) were made from, looked at cheaply after a commit: a fingerprint
// of every input but the transcript segments, and where the segments
// ended. While the host records, a commit only appends segments (and
// widens their session's times); whether those leave the graph as it was
// is then told from the new segments alone.
//
// How a look after a commit tells each input's change (lookAtConnectionInputs):
// - notes, note chunks (but those of sessions' own notes), attachments
//   (`others`) and the events' supersedes links (`supersedes`): when
//   the log shows that the commits since the last look wrote none of the
//   pages of the trees their hashes are read from (kOtherTrees in the
//   source: the indexes and tables the statements read, each holding every
//   row a hash reads with the values it hashes), they are as they were and
//   are not read; else they are hashed again.
// - speaker rows (`speakers`), events (`events`) and note links
//   (`noteLinks`): the same, by the pages of their tables. Each is a sum of
//   one hash per row, so the change of a few sessions' sums (readSessionSums)
//   tells whether those sessions' rows are all that changed.
// - session rows (`sessions`, `sessionNames` and their parts up to a row
//   id): each appended segment widens its session's end, which writes a
//   page of that table, so the table is looked at page by page. The look
//   keeps every leaf page of the table's tree with the rows it holds and
//   their hashes (SessionLeaves). When the commits since wrote none of its
//   interior pages, the tree kept its shape: a row changes, comes or goes
//   only with a write of its leaf, and no row moves to another leaf. Only
//   the leaves they wrote are then read again: their row ids from the page
//   as the log holds it, their rows from the table, and the two must agree.
//   A written interior page (a leaf split, a row added past the last
//   leaf), a row too long for its page, a page not as expected: all rows
//   are read, with the tree's pages from dbstat.
// - the segments (their count and last seq): read at every look, from the
//   full-text index's totals and the last row, a few pages.
// Where the log cannot tell (no position of the last look or of this one,
// as for a call's own look, whose read is not pinned to a commit; a log
// restarted by a checkpoint since; a tree without pages), every part is
// read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/kept/commit_mark.h"

namespace nuvaro::store {

struct ConnectionInputs {
  // A hash of what the graph and the timelines' events are read from in
  // every table but transcript_segments, sessions, session_speakers,
  // events and note_links: notes, note chunks (but those of sessions' own
  // notes) and attachments. It is read from the rows or from indexes that change with
  // them as the store's writes change them.
  std::uint64_t others = 0;
  // A hash of the events' supersedes links, which the timelines read and
  // the graph does not.
  std::uint64_t supersedes = 0;
  // The session rows (not their end) as sums of one hash per row, so that
  // the rows up to a row id are told apart from those added after it: their
  // ids, starts and counterparts, and apart from those their names (title
  // and application name).
  std::int64_t lastSessionRowID = 0;
  std::uint64_t sessions = 0;
  std::uint64_t sessionNames = 0;
  std::int64_t sessionsUpTo = 0;          // the row id the two below go up to
  std::uint64_t sessionsUpToRow = 0;      // `sessions` of the rows up to it
  std::uint64_t sessionNamesUpToRow = 0;  // `sessionNames` of the rows up to it
  // The speaker rows, a sum of one hash per row: the same sum per session
  // tells which sessions' rows changed.
  std::uint64_t speakers = 0;
  // The events (with their names and segments, which an event keeps as
  // written) and the note links, sums the same way.
  std::uint64_t events = 0;
  std::uint64_t noteLinks = 0;
  std::int64_t segmentCount = 0;
  bool isCountIndexed = false;     // segmentCount as the full-text index keeps it, not counted
  std::int64_t lastSeq = 0;        // 0 without segments
  std::string lastSegmentID;       // the id of the segment at lastSeq
  bool operator==(const ConnectionInputs&) const = default;
};

// What is kept from the segments and what else its inputs are.
enum class SegmentRead {
  connectionGraph,   // the graph and its timelines: `others` as ConnectionInputs says
  sessionOfSegment,  // the session row of every segment: `others` left 0 (see SessionRows)
};

// Where a read transaction stands: the database's path and the log's
// position under the transaction's snapshot (pinnedCommitState).
struct LogPlace {
  std::filesystem::path database;
  LogPosition position;
};

// The session rows up to a row id: a hash of their row ids and ids, which
// the session row of every segment is read from besides the segments. A
// session added later (a new meeting) leaves it as it was.
struct SessionRows {
  std::int64_t lastRowID = 0;
  std::uint64_t hash = 0;
  bool hasLaterRows = false;  // rows past lastRowID are there
  bool operator==(const SessionRows&) const = default;
};

// The session rows up to `upTo` (every row when none) as the caller's
// transaction sees them. Fails with the database's error.
std::expected<SessionRows, platform::SqlError> readSessionRows(platform::Connection& connection,
                                                               std::optional<std::int64_t> upTo = std::nullopt);

// One read of SessionRows, with what lets the next read skip the rows: the
// place it was read at and the pages of the sessions' id index, which holds
// every row's id and row id (the hash's inputs) and which a session's other
// changes (its end widened by each appended segment) leave as it was.
struct SessionRowsLook {
  SessionRows rows;
  std::optional<LogPosition> position;   // none when the read's place was not known
  std::vector<std::uint32_t> indexPages; // empty: not read
  bool read = true;                      // read, or taken from the last look
};

// The session rows as readSessionRows reads them up to `upTo`, at `place`
// (none when not known): taken from `last` when `upTo` is the row id `last`
// went up to and the log tells that no commit since wrote a page of the id
// index, else read. Fails with the database's error.
std::expected<SessionRowsLook, platform::SqlError> lookAtSessionRows(platform::Connection& connection,
                                                                     std::optional<std::int64_t> upTo,
                                                                     const SessionRowsLook* last,
                                                                     const std::optional<LogPlace>& place);

// The inputs of `read` as the caller's transaction sees them, the session
// rows also up to `sessionsUpTo` (every row when none). Fails with the
// database's error.
std::expected<ConnectionInputs, platform::SqlError> readConnectionInputs(
    platform::Connection& connection, SegmentRead read = SegmentRead::connectionGraph,
    std::optional<std::int64_t> sessionsUpTo = std::nullopt);

// The session rows by the leaf pages of the table's tree that hold them
// (see the top of this file).
struct SessionLeaves;

// One look at the graph's inputs, with what lets the next look read again
// only the parts a commit since wrote: where the log stood under it and the
// pages each part was read from.
struct ConnectionInputsLook {
  ConnectionInputs inputs;
  std::optional<std::int64_t> sessionsUpTo;  // as asked
  std::optional<LogPosition> position;       // none when the look's place was not known
  std::vector<std::uint32_t> otherPages;     // of the trees `others` is read from; empty: not read
  std::vector<std::uint32_t> supersedesPages;  // of the supersedes index; empty: not read
  std::vector<std::uint32_t> speakerPages;   // of session_speakers; empty: not read
  std::vector<std::uint32_t> eventPages;     // of events; empty: not read
  std::vector<std::uint32_t> noteLinkPages;  // of note_links; empty: not read
  // The session rows by page, for the next look; none when it must read
  // them all.
  std::shared_ptr<const SessionLeaves> sessionLeaves;
  // Whether this look read each part, or took it from the last look (for
  // the session rows: read all, or only those of the pages written).
  bool readOthers = true;
  bool readSupersedes = true;
  bool readSpeakers = true;
  bool readEvents = true;
  bool readNoteLinks = true;
  bool readSessions = true;
};

// The inputs of the connection graph as readConnectionInputs reads them,
// the session rows also up to `sessionsUpTo`, as the caller's transaction
// sees them at `place` (none when it is not known). The parts that, as the
// log tells, no commit since `last` wrote are taken from `last`; the
// others are read. Exact either way: equal to readConnectionInputs. Fails
// with the database's error.
std::expected<ConnectionInputsLook, platform::SqlError> lookAtConnectionInputs(
    platform::Connection& connection, std::optional<std::int64_t> sessionsUpTo, const ConnectionInputsLook* last,
    const std::optional<LogPlace>& place);

// The inputs kept as sums of one hash per row, each row of one session.
enum class SessionPart { speakers, events, noteLinks };

// Each session's sums of the three parts (readSessionSums of every session).
struct SessionPartSums {
  std::unordered_map<std::string, std::uint64_t> speakers;
  std::unordered_map<std::string, std::uint64_t> events;
  std::unordered_map<std::string, std::uint64_t> noteLinks;
};

// What a build of the graph starts from: the look lookAtConnectionInputs
// makes and each session's sums, their parts read at once, each on one of
// `connections` (all in a read transaction on one snapshot; the first, the
// caller's, reads the segments' end last). Fails with the database's error.
struct LookForBuild {
  ConnectionInputsLook look;
  SessionPartSums sums;
};
std::expected<LookForBuild, platform::SqlError> lookForBuild(std::span<platform::Connection* const> connections,
                                                             std::optional<std::int64_t> sessionsUpTo,
                                                             const ConnectionInputsLook* last,
                                                             const std::optional<LogPlace>& place);


// The sum that ConnectionInputs::speakers (events, noteLinks) is of each
// session's rows, by session id: of every session, or of `sessionID` alone
// (no entry when it has no rows). Fails with the database's error.
std::expected<std::unordered_map<std::string, std::uint64_t>, platform::SqlError> readSessionSums(
    platform::Connection& connection, SessionPart part, std::optional<std::string_view> sessionID = std::nullopt);

// Whether the segments, `now` being their inputs as the caller's transaction
// sees them, are those of `before` with segments added past
// `before.lastSeq` alone (none up to it gone or replaced), whatever else
// changed. Fails with the database's error.
std::expected<bool, platform::SqlError> segmentsAppendedSince(platform::Connection& connection,
                                                              const ConnectionInputs& before,
                                                              const ConnectionInputs& now);

}  // namespace nuvaro::store
