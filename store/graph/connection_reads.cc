#include "store/graph/connection_reads.h"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/common/white_space.h"
#include "core/connections/position_table.h"
#include "platform/tasks/ordered_batches.h"
#include "platform/text/text_keyed.h"
#include "platform/text/trimming.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/kept/snapshot_readers.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

// The threads that search note texts for names beside the reading one, and
// the text handed to one of them at a time.
constexpr std::size_t kNoteSearchWorkers = 4;
constexpr std::size_t kNoteSearchBatchBytes = 256 * 1024;

constexpr std::string_view kPeriodCondition =
    "(? IS NULL OR s.started_at >= ?) AND (? IS NULL OR s.started_at < ?)";

std::string_view trimmedName(std::string_view text) { return platform::trimmed(text, core::isWhiteSpaceOrLineBreak); }

// Prepares `sql` with the period condition's four arguments bound.
std::expected<platform::Statement, platform::SqlError> periodStatement(platform::Connection& connection,
                                                                      const std::string& sql,
                                                                      const ConnectionBounds& bounds) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement;
  const auto arguments = periodArguments(bounds);
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (auto bound = statement->bind(static_cast<int>(index) + 1, arguments[index]); !bound) {
      return std::unexpected(bound.error());
    }
  }
  return statement;
}

std::expected<platform::Date, platform::SqlError> dateColumn(const platform::Statement& row, std::string_view name) {
  auto milliseconds = row.int64(name);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return platform::dateFromMillisecondsSince1970(*milliseconds);
}

}  // namespace

std::expected<ConnectionBounds, platform::SqlError> connectionPeriodBounds(
    const std::optional<core::DateInterval>& period) {
  if (!period) return ConnectionBounds{};
  auto lower = millisecondsArgument(period->start);
  if (!lower) return std::unexpected(lower.error());
  auto upper = millisecondsArgument(period->end);
  if (!upper) return std::unexpected(upper.error());
  return ConnectionBounds{*lower, *upper};
}

std::vector<std::optional<std::int64_t>> periodArguments(const ConnectionBounds& bounds) {
  return {bounds.lower, bounds.lower, bounds.upper, bounds.upper};
}

namespace {

// The connection sessions of the rows `statement` gives, in its order.
std::expected<std::vector<core::ConnectionSession>, platform::SqlError> connectionSessionRows(
    platform::Statement& statement) {
  std::vector<core::ConnectionSession> sessions;
  auto read = eachRow(statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto id = row.text("id");
    if (!id) return std::unexpected(id.error());
    auto startedAt = dateColumn(row, "started_at");
    if (!startedAt) return std::unexpected(startedAt.error());
    auto name = row.text("name");
    if (!name) return std::unexpected(name.error());
    auto counterpart = row.optionalText("counterpart");
    if (!counterpart) return std::unexpected(counterpart.error());
    std::optional<std::string> trimmed;
    if (*counterpart) {
      const std::string_view cut = trimmedName(**counterpart);
      if (!cut.empty()) trimmed = std::string(cut);
    }
    sessions.push_back({std::move(*id), *startedAt, std::move(*name), std::move(trimmed)});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return sessions;
}

constexpr std::string_view kConnectionSessionColumns =
    "SELECT id, started_at, COALESCE(title, primary_app_name, '') AS name, counterpart FROM sessions s WHERE ";

}  // namespace

std::expected<std::vector<core::ConnectionSession>, platform::SqlError> readConnectionSessions(
    platform::Connection& connection, const ConnectionBounds& bounds) {
  auto statement = periodStatement(connection, std::string(kConnectionSessionColumns) + std::string(kPeriodCondition),
                                   bounds);
  if (!statement) return std::unexpected(statement.error());
  return connectionSessionRows(*statement);
}

std::expected<std::vector<core::ConnectionSession>, platform::SqlError> readConnectionSessionsAfter(
    platform::Connection& connection, std::int64_t rowID, std::optional<std::int64_t> upTo) {
  auto statement =
      upTo ? connection.prepare(std::string(kConnectionSessionColumns) + "s.rowid > ? AND s.rowid <= ? ORDER BY s.rowid",
                                rowID, *upTo)
           : connection.prepare(std::string(kConnectionSessionColumns) + "s.rowid > ? ORDER BY s.rowid", rowID);
  if (!statement) return std::unexpected(statement.error());
  return connectionSessionRows(*statement);
}

std::string spokenLineKeySQL(std::string_view alias) {
  const std::string a(alias);
  const std::string raw =
      "COALESCE(" + a + ".speaker_id, CASE " + a + ".speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END)";
  const std::string merge = "mk_" + a;
  return "COALESCE((SELECT " + merge + ".merged_into FROM session_speakers " + merge + " WHERE " + merge +
         ".session_id = " + a + ".session_id AND " + merge + ".speaker_key = " + raw + "), " + raw + ")";
}

namespace {

// Row ids of a table from `after` (excluded) to `upTo` (included).
struct RowRange {
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  std::int64_t upTo = std::numeric_limits<std::int64_t>::max();
};

// Per session, the shown names of its named, unmerged speakers other than
// the user, and the speakers merged into another (followed one step).
// Both are looked up by a segment's speaker id in place, once per segment.
struct SessionSpeakers {
  platform::TextKeyedMap<std::string> names;
  platform::TextKeyedMap<std::string> merges;
};
using SpeakersBySession = platform::TextKeyedMap<SessionSpeakers>;

// The speakers of `sessionID` in `speakers`, added when not there yet.
SessionSpeakers& speakersOf(SpeakersBySession& speakers, std::string_view sessionID) {
  if (auto found = speakers.find(sessionID); found != speakers.end()) return found->second;
  return speakers.try_emplace(std::string(sessionID)).first->second;
}

// The speakers of the period's sessions whose row ids are in `sessions`.
std::expected<SpeakersBySession, platform::SqlError> readSessionSpeakers(platform::Connection& connection,
                                                                         const ConnectionBounds& bounds,
                                                                         RowRange sessions = {}) {
  SpeakersBySession speakers;
  auto rows = periodStatement(connection,
                              "SELECT ss.session_id, ss.speaker_key, ss.merged_into, " + speakerNameSQL("ss") +
                                  " AS name FROM session_speakers ss JOIN sessions s ON s.id = ss.session_id\nWHERE " +
                                  std::string(kPeriodCondition) + " AND s.rowid > ? AND s.rowid <= ?",
                              bounds);
  if (!rows) return std::unexpected(rows.error());
  const int rangeAt = static_cast<int>(periodArguments(bounds).size()) + 1;
  for (const auto& [place, value] : {std::pair(rangeAt, sessions.after), std::pair(rangeAt + 1, sessions.upTo)}) {
    if (auto bound = rows->bind(place, value); !bound) return std::unexpected(bound.error());
  }
  auto readRows = eachRow(*rows, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto sessionID = row.textView(0);
    if (!sessionID) return std::unexpected(sessionID.error());
    auto key = row.textView(1);
    if (!key) return std::unexpected(key.error());
    auto merged = row.optionalTextView(2);
    if (!merged) return std::unexpected(merged.error());
    if (*merged) {
      speakersOf(speakers, *sessionID).merges.insert_or_assign(std::string(*key), std::string(**merged));
      return {};
    }
    if (*key == "self") return {};
    auto name = row.optionalTextView(3);
    if (!name) return std::unexpected(name.error());
    const std::string_view cut = trimmedName(name->value_or(std::string_view()));
    if (!cut.empty()) speakersOf(speakers, *sessionID).names.insert_or_assign(std::string(*key), std::string(cut));
    return {};
  });
  if (!readRows) return std::unexpected(readRows.error());
  return speakers;
}

// The sessions with a name to find, in no particular order.
std::vector<const std::pair<const std::string, SessionSpeakers>*> sessionsWithNames(const SpeakersBySession& speakers) {
  std::vector<const std::pair<const std::string, SessionSpeakers>*> named;
  for (const auto& entry : speakers) {
    if (!entry.second.names.empty()) named.push_back(&entry);
  }
  return named;
}

// A named speaker's first line in a session, before it is put in order;
// the session, key and name are those of the speakers' table read for the
// build, which outlives it.
struct FoundLine {
  std::string_view sessionID;
  std::string_view key;
  const std::string* name = nullptr;
  std::int64_t at = 0;
  std::string segmentID;
};

// The earliest segment of each named speaker key of the sessions `named`
// (the lowest seq among equal times), merges followed one step. The segments
// are read session by session through the session index, and only of
// sessions with a name to find: that spares about half the segments, and
// the key of each is worked out here rather than by a look-up per row. A
// session's few keys are kept in a list that every session uses again, so
// that the rows take no memory of their own but for what is found.
std::expected<void, platform::SqlError> readFirstLines(
    platform::Connection& connection, std::span<const std::pair<const std::string, SessionSpeakers>* const> named,
    std::vector<FoundLine>& found) {
  struct First {
    std::string_view key;
    const std::string* name = nullptr;
    std::int64_t at = 0;
    std::string segmentID;
  };
  auto segments = connection.prepare(
      "SELECT speaker_id, id, started_at FROM transcript_segments WHERE session_id = ? AND speaker_role IS NOT "
      "'self' ORDER BY seq");
  if (!segments) return std::unexpected(segments.error());
  std::vector<First> firsts;
  for (const auto* entry : named) {
    const auto& [sessionID, session] = *entry;
    std::size_t used = 0;
    segments->reset();
    if (auto bound = segments->bind(1, sessionID); !bound) return std::unexpected(bound.error());
    auto read = eachRow(*segments, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
      auto speaker = row.optionalTextView(0);
      if (!speaker) return std::unexpected(speaker.error());
      const std::string_view raw = speaker->value_or("remote");
      auto merge = session.merges.find(raw);
      const std::string_view key = merge == session.merges.end() ? raw : std::string_view(merge->second);
      auto name = session.names.find(key);
      if (name == session.names.end()) return {};
      auto at = row.int64(2);
      if (!at) return std::unexpected(at.error());
      auto place = std::ranges::find(firsts.begin(), firsts.begin() + static_cast<std::ptrdiff_t>(used),
                                     std::string_view(name->first), &First::key);
      if (place != firsts.begin() + static_cast<std::ptrdiff_t>(used)) {
        if (place->at <= *at) return {};
      } else {
        if (used == firsts.size()) firsts.emplace_back();
        place = firsts.begin() + static_cast<std::ptrdiff_t>(used++);
        place->key = name->first;
        place->name = &name->second;
      }
      auto id = row.textView(1);
      if (!id) return std::unexpected(id.error());
      place->at = *at;
      place->segmentID.assign(*id);
      return {};
    });
    if (!read) return std::unexpected(read.error());
    for (std::size_t index = 0; index < used; ++index) {
      const First& first = firsts[index];
      found.push_back({sessionID, first.key, first.name, first.at, first.segmentID});
    }
  }
  return {};
}

// The spoken lines of what readFirstLines found, in the order of the
// session ids and keys, as a grouping would give them.
std::vector<core::SpokenLine> spokenLinesInOrder(std::vector<FoundLine> found) {
  std::ranges::sort(found, [](const FoundLine& a, const FoundLine& b) {
    if (const int session = a.sessionID.compare(b.sessionID); session != 0) return session < 0;
    return a.key < b.key;
  });
  std::vector<core::SpokenLine> lines;
  lines.reserve(found.size());
  for (FoundLine& line : found) lines.push_back({std::string(line.sessionID), *line.name, std::move(line.segmentID)});
  return lines;
}

}  // namespace

std::expected<std::vector<core::SpokenLine>, platform::SqlError> readSpokenLines(platform::Connection& connection,
                                                                                 const ConnectionBounds& bounds) {
  auto speakers = readSessionSpeakers(connection, bounds);
  if (!speakers) return std::unexpected(speakers.error());
  std::vector<FoundLine> found;
  if (auto read = readFirstLines(connection, sessionsWithNames(*speakers), found); !read) {
    return std::unexpected(read.error());
  }
  return spokenLinesInOrder(std::move(found));
}

namespace {

// The first segment of an event (by time, then seq).
struct FirstSegment {
  std::int64_t at = 0;
  std::int64_t seq = 0;
  std::string segmentID;
};
// The first segment of each event, looked up by a row's text in place.
class FirstSegments {
 public:
  // The first segment of `eventID` taken so far; none before one is.
  const FirstSegment* find(std::string_view eventID) const {
    const auto found = table_.find(hashOf(eventID), [&](std::uint32_t held) { return events_[held] == eventID; });
    return found ? &firsts_[*found] : nullptr;
  }
  // Takes `first` for `eventID` when it comes before the one there. Seqs
  // are unique, so the outcome does not hang on the order taken.
  void take(std::string_view eventID, std::int64_t at, std::int64_t seq, std::string_view segmentID) {
    const auto [position, isNew] =
        table_.findOrAdd(hashOf(eventID), static_cast<std::uint32_t>(events_.size()),
                         [&](std::uint32_t held) { return events_[held] == eventID; });
    if (isNew) {
      events_.emplace_back(eventID);
      firsts_.push_back({at, seq, std::string(segmentID)});
      return;
    }
    FirstSegment& kept = firsts_[position];
    if (std::pair(kept.at, kept.seq) <= std::pair(at, seq)) return;
    kept = {at, seq, std::string(segmentID)};
  }

 private:
  static std::uint64_t hashOf(std::string_view eventID) { return std::hash<std::string_view>{}(eventID); }

  std::vector<std::string> events_;  // the event ids, in the order first taken
  std::vector<FirstSegment> firsts_;  // beside them
  core::PositionTable table_;         // positions in events_ by id
};

constexpr std::string_view kEventSegmentRows =
    "SELECT es.event_id, ts.started_at, ts.seq, es.segment_id FROM event_segments es JOIN transcript_segments ts ON "
    "ts.id = es.segment_id WHERE ";

// The rows of the event segments with their segments' times that
// `segments` gives (of kEventSegmentRows): every row, its texts kept in one
// buffer, so that a thread reading them beside others takes no memory of
// its own per row.
struct EventSegmentRows {
  struct Row {
    std::size_t event = 0;  // the event's id: its place and size in `texts`
    std::size_t eventSize = 0;
    std::size_t segment = 0;  // the segment's id
    std::size_t segmentSize = 0;
    std::int64_t at = 0;
    std::int64_t seq = 0;
  };
  std::string texts;
  std::vector<Row> rows;
};

std::expected<void, platform::SqlError> eventSegmentRows(std::expected<platform::Statement, platform::SqlError> segments,
                                                         EventSegmentRows& read) {
  if (!segments) return std::unexpected(segments.error());
  return eachRow(*segments, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto eventID = row.textView(0);
    if (!eventID) return std::unexpected(eventID.error());
    auto at = row.int64(1);
    if (!at) return std::unexpected(at.error());
    auto seq = row.int64(2);
    if (!seq) return std::unexpected(seq.error());
    auto segmentID = row.textView(3);
    if (!segmentID) return std::unexpected(segmentID.error());
    EventSegmentRows::Row taken{read.texts.size(), eventID->size(), read.texts.size() + eventID->size(),
                                segmentID->size(), *at, *seq};
    read.texts.append(*eventID);
    read.texts.append(*segmentID);
    read.rows.push_back(taken);
    return {};
  });
}

// One pass over the event segments in `range` rather than a sorted look-up
// per named event.
std::expected<void, platform::SqlError> readEventSegmentRows(platform::Connection& connection, RowRange range,
                                                             EventSegmentRows& read) {
  return eventSegmentRows(
      connection.prepare(std::string(kEventSegmentRows) + "es.rowid > ? AND es.rowid <= ?", range.after, range.upTo),
      read);
}

// Takes the first segment of each event of `read` into `firsts`.
void takeFirstSegments(FirstSegments& firsts, const EventSegmentRows& read) {
  const std::string_view texts = read.texts;
  for (const EventSegmentRows::Row& row : read.rows) {
    firsts.take(texts.substr(row.event, row.eventSize), row.at, row.seq, texts.substr(row.segment, row.segmentSize));
  }
}

// The session of each event that `statement` gives (event id, session id),
// by event id: the texts in one buffer and their places in a table by
// event, so that a thread reading them beside others takes no memory of its
// own per row.
struct EventSessions {
  struct Row {
    std::size_t event = 0;  // the event's id: its place and size in `texts`
    std::size_t eventSize = 0;
    std::size_t sessionSize = 0;  // the session's id follows it
  };
  std::string texts;
  std::vector<Row> rows;      // in the order read
  core::PositionTable table;  // positions in rows by event id, the first of equal ids

  std::string_view eventOf(const Row& row) const { return std::string_view(texts).substr(row.event, row.eventSize); }
  static std::uint64_t hashOf(std::string_view eventID) { return std::hash<std::string_view>{}(eventID); }
  // The session of `eventID`; none for an event not read.
  std::optional<std::string_view> find(std::string_view eventID) const {
    const auto found = table.find(hashOf(eventID), [&](std::uint32_t held) { return eventOf(rows[held]) == eventID; });
    if (!found) return std::nullopt;
    const Row& row = rows[*found];
    return std::string_view(texts).substr(row.event + row.eventSize, row.sessionSize);
  }
};
std::expected<EventSessions, platform::SqlError> eventSessionsOf(
    std::expected<platform::Statement, platform::SqlError> statement) {
  if (!statement) return std::unexpected(statement.error());
  EventSessions sessions;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto eventID = row.textView(0);
    if (!eventID) return std::unexpected(eventID.error());
    auto sessionID = row.textView(1);
    if (!sessionID) return std::unexpected(sessionID.error());
    sessions.rows.push_back({sessions.texts.size(), eventID->size(), sessionID->size()});
    sessions.texts.append(*eventID);
    sessions.texts.append(*sessionID);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // Event ids are the events' keys: each comes once.
  for (std::size_t index = 0; index < sessions.rows.size(); ++index) {
    const std::string_view eventID = sessions.eventOf(sessions.rows[index]);
    sessions.table.findOrAdd(EventSessions::hashOf(eventID), static_cast<std::uint32_t>(index),
                             [&](std::uint32_t held) { return sessions.eventOf(sessions.rows[held]) == eventID; });
  }
  return sessions;
}

constexpr std::string_view kEventSessions =
    "SELECT e.id, e.session_id FROM events e JOIN sessions s ON s.id = e.session_id WHERE ";

// The session of each event of the period's sessions, from one pass over
// the events.
std::expected<EventSessions, platform::SqlError> readEventSessions(platform::Connection& connection,
                                                                   const ConnectionBounds& bounds) {
  return eventSessionsOf(
      periodStatement(connection, std::string(kEventSessions) + std::string(kPeriodCondition), bounds));
}

// The names with a known kind and not blank of the event entity rows that
// `statement` gives (event id, kind, name), each without its session and
// first segment yet.
std::expected<std::vector<core::EventName>, platform::SqlError> eventEntityRows(
    std::expected<platform::Statement, platform::SqlError> statement) {
  if (!statement) return std::unexpected(statement.error());
  std::vector<core::EventName> names;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto kindText = row.textView(1);
    if (!kindText) return std::unexpected(kindText.error());
    auto kind = platform::caseForRawValue(core::kEntityKindRawValues, *kindText);
    auto name = row.textView(2);
    if (!name) return std::unexpected(name.error());
    const std::string_view cut = trimmedName(*name);
    if (!kind || cut.empty()) return {};
    auto eventID = row.text(0);
    if (!eventID) return std::unexpected(eventID.error());
    names.push_back({std::string(), std::move(*eventID), *kind, std::string(cut), std::nullopt});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return names;
}

// The names of the events of `eventSessions`, in row order, with their
// sessions: the join of the two reads above, made here rather than by
// look-ups per name row.
std::vector<core::EventName> eventNamesOf(std::vector<core::EventName> names, const EventSessions& eventSessions) {
  std::erase_if(names, [&](core::EventName& name) {
    auto session = eventSessions.find(name.eventID);
    if (!session) return true;
    name.sessionID.assign(*session);
    return false;
  });
  return names;
}

// Every event entity row's name, without its session and first segment.
std::expected<std::vector<core::EventName>, platform::SqlError> readEventEntityRows(platform::Connection& connection) {
  return eventEntityRows(connection.prepare("SELECT event_id, kind, name FROM event_entities ORDER BY rowid"));
}

// The event names of the period's sessions, without their first segments.
std::expected<std::vector<core::EventName>, platform::SqlError> readEventNameRows(platform::Connection& connection,
                                                                                  const ConnectionBounds& bounds) {
  auto eventSessions = readEventSessions(connection, bounds);
  if (!eventSessions) return std::unexpected(eventSessions.error());
  auto names = readEventEntityRows(connection);
  if (!names) return std::unexpected(names.error());
  return eventNamesOf(std::move(*names), *eventSessions);
}

void attachFirstSegments(std::vector<core::EventName>& names, const FirstSegments& firsts) {
  for (core::EventName& name : names) {
    if (const FirstSegment* first = firsts.find(name.eventID)) name.segmentID = first->segmentID;
  }
}

}  // namespace

std::expected<std::vector<core::EventName>, platform::SqlError> readEventNames(platform::Connection& connection,
                                                                               const ConnectionBounds& bounds) {
  FirstSegments firsts;
  {
    EventSegmentRows rows;
    if (auto read = readEventSegmentRows(connection, RowRange{}, rows); !read) return std::unexpected(read.error());
    takeFirstSegments(firsts, rows);
  }
  auto names = readEventNameRows(connection, bounds);
  if (!names) return std::unexpected(names.error());
  attachFirstSegments(*names, firsts);
  return names;
}

std::expected<std::vector<core::EventName>, platform::SqlError> readSessionEventNames(platform::Connection& connection,
                                                                                      std::string_view sessionID) {
  // The build's reads, of this session's events alone: the same names in
  // the same order.
  constexpr std::string_view kOfSession = "SELECT id FROM events WHERE session_id = ?";
  FirstSegments firsts;
  {
    EventSegmentRows rows;
    if (auto read = eventSegmentRows(
            connection.prepare(std::string(kEventSegmentRows) + "es.event_id IN (" + std::string(kOfSession) + ")",
                               sessionID),
            rows);
        !read) {
      return std::unexpected(read.error());
    }
    takeFirstSegments(firsts, rows);
  }
  auto eventSessions = eventSessionsOf(connection.prepare(std::string(kEventSessions) + "e.session_id = ?", sessionID));
  if (!eventSessions) return std::unexpected(eventSessions.error());
  auto names = eventEntityRows(connection.prepare(
      "SELECT event_id, kind, name FROM event_entities WHERE event_id IN (" + std::string(kOfSession) + ") ORDER BY rowid",
      sessionID));
  if (!names) return std::unexpected(names.error());
  auto named = eventNamesOf(std::move(*names), *eventSessions);
  attachFirstSegments(named, firsts);
  return named;
}

std::expected<std::vector<core::NoteRow>, platform::SqlError> readNoteRows(platform::Connection& connection) {
  auto statement = connection.prepare("SELECT id, title, kind, updated_at FROM notes");
  if (!statement) return std::unexpected(statement.error());
  std::vector<core::NoteRow> notes;
  auto read = eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto idText = row.text("id");
    if (!idText) return std::unexpected(idText.error());
    auto id = platform::UUID::parse(*idText);
    if (!id) return {};
    auto title = row.text("title");
    if (!title) return std::unexpected(title.error());
    auto kindText = row.text("kind");
    if (!kindText) return std::unexpected(kindText.error());
    auto updatedAt = row.int64("updated_at");
    if (!updatedAt) return std::unexpected(updatedAt.error());
    const auto kind = platform::caseForRawValue(core::kNoteKindRawValues, *kindText).value_or(core::NoteKind::note);
    notes.push_back({*id, std::move(*title), kind, *updatedAt});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return notes;
}

namespace {
// The links of the rows of `statement` (note_id, session_id, attached_at).
std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> noteLinkRows(platform::Statement& statement);
}  // namespace

std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> readNoteLinkRows(platform::Connection& connection,
                                                                                   const ConnectionBounds& bounds) {
  auto statement = periodStatement(connection,
                                   "SELECT l.note_id, l.session_id, l.attached_at FROM note_links l JOIN sessions s ON "
                                   "s.id = l.session_id WHERE " +
                                       std::string(kPeriodCondition),
                                   bounds);
  if (!statement) return std::unexpected(statement.error());
  return noteLinkRows(*statement);
}

std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> readSessionNoteLinks(platform::Connection& connection,
                                                                                      std::string_view sessionID) {
  auto statement = connection.prepare(
      "SELECT l.note_id, l.session_id, l.attached_at FROM note_links l WHERE l.session_id = ?", sessionID);
  if (!statement) return std::unexpected(statement.error());
  return noteLinkRows(*statement);
}

namespace {

std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> noteLinkRows(platform::Statement& statement) {
  std::vector<core::NoteLinkRow> links;
  auto read = eachRow(statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto noteText = row.text("note_id");
    if (!noteText) return std::unexpected(noteText.error());
    auto noteID = platform::UUID::parse(*noteText);
    if (!noteID) return {};
    auto sessionID = row.text("session_id");
    if (!sessionID) return std::unexpected(sessionID.error());
    auto attachedAt = row.optionalInt64("attached_at");
    if (!attachedAt) return std::unexpected(attachedAt.error());
    std::optional<platform::Date> attached;
    if (*attachedAt) attached = platform::dateFromMillisecondsSince1970(**attachedAt);
    links.push_back({*noteID, std::move(*sessionID), attached});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return links;
}

}  // namespace

std::expected<std::vector<core::NotePiece>, platform::SqlError> readNotePieces(platform::Connection& connection) {
  std::vector<core::NotePiece> pieces;
  auto read = eachNotePiece(connection, [&](core::NotePiece piece) { pieces.push_back(std::move(piece)); });
  if (!read) return std::unexpected(read.error());
  return pieces;
}

namespace {

// The note pieces of the chunks in `range`, in the order readNotePieces
// lists them, each handed to `take` as its note's and chunk's ids and a view
// of its text that lasts until `take` returns, so that no text is copied.
template <class Take>
std::expected<void, platform::SqlError> eachNotePieceViewIn(platform::Connection& connection, RowRange range,
                                                            Take&& take) {
  auto statement = connection.prepare(
      "SELECT c.id, COALESCE(c.note_id, a.note_id) AS note_id, c.text FROM note_chunks c LEFT JOIN attachments a ON "
      "a.id = c.attachment_id\nWHERE COALESCE(c.note_id, a.note_id) IS NOT NULL AND c.rowid > ? AND c.rowid <= ? "
      "ORDER BY c.rowid",
      range.after, range.upTo);
  if (!statement) return std::unexpected(statement.error());
  return eachRow(*statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto noteText = row.textView(1);
    if (!noteText) return std::unexpected(noteText.error());
    auto chunkText = row.textView(0);
    if (!chunkText) return std::unexpected(chunkText.error());
    auto noteID = platform::UUID::parse(*noteText);
    auto chunkID = platform::UUID::parse(*chunkText);
    if (!noteID || !chunkID) return {};
    auto text = row.textView(2);
    if (!text) return std::unexpected(text.error());
    take(*noteID, *chunkID, *text);
    return {};
  });
}

std::expected<void, platform::SqlError> eachNotePieceIn(platform::Connection& connection, RowRange range,
                                                        const std::function<void(core::NotePiece)>& take) {
  return eachNotePieceViewIn(connection, range,
                             [&](const platform::UUID& noteID, const platform::UUID& chunkID, std::string_view text) {
                               take({noteID, chunkID, std::string(text)});
                             });
}

}  // namespace

std::expected<void, platform::SqlError> eachNotePiece(platform::Connection& connection,
                                                      const std::function<void(core::NotePiece)>& take) {
  return eachNotePieceIn(connection, RowRange{}, take);
}

std::expected<void, platform::SqlError> eachNotePieceOfRows(platform::Connection& connection,
                                                            std::span<const std::int64_t> rowIDs,
                                                            const std::function<void(core::NotePiece)>& take) {
  for (const std::int64_t rowID : rowIDs) {
    if (auto read = eachNotePieceIn(connection, RowRange{rowID - 1, rowID}, take); !read) return read;
  }
  return {};
}

namespace {

// Fills `map` with the sessions, spoken lines and event names, in the
// build order, up to finishEntities, each list dropped once the map took
// it in; the spoken lines go to `spokenLines` when given.
void addEntities(core::ConnectionMap& map, std::vector<core::ConnectionSession> sessions,
                 std::vector<core::SpokenLine> lines, std::vector<core::EventName> names,
                 std::vector<core::SpokenLine>* spokenLines) {
  map.reserve(sessions.size(), lines.size(), names.size());
  for (core::ConnectionSession& session : sessions) map.addSession(std::move(session));
  sessions = {};
  for (const core::SpokenLine& line : lines) map.addSpeaker(line);
  if (spokenLines) *spokenLines = std::move(lines);
  lines = {};
  for (const core::EventName& name : names) map.addEventEntity(name);
  names = {};
  map.finishEntities();
}

// The map built on one connection: the reads one after another, the note
// chunks searched for names by a few threads while the next are read.
std::expected<core::ConnectionMap, platform::SqlError> buildConnectionMapAlone(
    platform::Connection& connection, const ConnectionBounds& bounds, std::vector<core::SpokenLine>* spokenLines) {
  core::ConnectionMap map;
  {
    // Each read's rows are dropped once the map has taken them in.
    auto sessions = readConnectionSessions(connection, bounds);
    if (!sessions) return std::unexpected(sessions.error());
    auto lines = readSpokenLines(connection, bounds);
    if (!lines) return std::unexpected(lines.error());
    auto names = readEventNames(connection, bounds);
    if (!names) return std::unexpected(names.error());
    addEntities(map, std::move(*sessions), std::move(*lines), std::move(*names), spokenLines);
  }
  auto notes = readNoteRows(connection);
  if (!notes) return std::unexpected(notes.error());
  auto links = readNoteLinkRows(connection, bounds);
  if (!links) return std::unexpected(links.error());
  // The chunk texts are searched as they are read, never held all at once.
  map.beginNotes(std::move(*notes), *links);
  // A few threads search batches of them for names while the next are
  // read; what they found is added in the order read.
  using Pieces = std::vector<core::NotePiece>;
  using Found = std::vector<core::ConnectionMap::FoundNames>;
  platform::OrderedBatches<Pieces, Found> searched(
      platform::OrderedBatches<Pieces, Found>::workersBeside(kNoteSearchWorkers),
      [&map](const Pieces& batch) {
        Found found;
        found.reserve(batch.size());
        for (const core::NotePiece& piece : batch) found.push_back(map.namesInPiece(piece));
        return found;
      },
      [&map](Pieces& batch, Found& found) {
        for (std::size_t index = 0; index < batch.size(); ++index) map.addFoundNames(batch[index], found[index]);
      });
  Pieces batch;
  std::size_t batchBytes = 0;
  auto pieces = eachNotePiece(connection, [&](core::NotePiece piece) {
    batchBytes += piece.text.size();
    batch.push_back(std::move(piece));
    if (batchBytes < kNoteSearchBatchBytes) return;
    searched.add(std::move(batch));
    batch = {};
    batchBytes = 0;
  });
  if (!pieces) return std::unexpected(pieces.error());
  searched.add(std::move(batch));
  searched.finish();
  map.endNotes(bounds.lower, bounds.upper);
  return map;
}

// `parts` ranges of about equal width that together hold every row id of
// `table` (one of this file's own names).
std::expected<std::vector<RowRange>, platform::SqlError> rowRanges(platform::Connection& connection,
                                                                   std::string_view table, std::size_t parts) {
  auto statement =
      connection.prepare("SELECT COALESCE(MIN(rowid), 0), COALESCE(MAX(rowid), 0) FROM " + std::string(table));
  if (!statement) return std::unexpected(statement.error());
  auto ready = statement->step();
  if (!ready) return std::unexpected(ready.error());
  auto lowest = statement->int64(0);
  if (!lowest) return std::unexpected(lowest.error());
  auto highest = statement->int64(1);
  if (!highest) return std::unexpected(highest.error());
  const std::int64_t width =
      std::max<std::int64_t>(1, (*highest - *lowest) / static_cast<std::int64_t>(std::max<std::size_t>(parts, 1)) + 1);
  std::vector<RowRange> ranges;
  for (std::size_t part = 0; part < parts; ++part) {
    RowRange range;
    if (part > 0) range.after = ranges.back().upTo;
    if (part + 1 < parts) range.upTo = *lowest - 1 + width * static_cast<std::int64_t>(part + 1);
    ranges.push_back(range);
  }
  return ranges;
}

// What a share of the note chunks found, for the pieces that hold a name.
struct FoundInPiece {
  platform::UUID noteID;
  platform::UUID chunkID;
  core::ConnectionMap::FoundNames names;
};

// The map built with the reads shared among `connections` (the caller's
// first), all on one snapshot: the speakers' segments session by session
// and the events' segments and note chunks by row id ranges, each share on
// whichever connection is free; the rows are put into the map in the build
// order, so the map is the one a build on one connection makes.
std::expected<core::ConnectionMap, platform::SqlError> buildConnectionMapShared(
    std::span<platform::Connection* const> connections, const ConnectionBounds& bounds,
    std::vector<core::SpokenLine>* spokenLines) {
  platform::Connection& connection = *connections.front();
  const std::size_t shares = connections.size();
  core::ConnectionMap map;
  std::vector<core::NoteRow> notes;
  std::vector<core::NoteLinkRow> links;
  {
    auto eventRanges = rowRanges(connection, "event_segments", shares);
    if (!eventRanges) return std::unexpected(eventRanges.error());
    // The speakers and their first lines by ranges of sessions, more ranges
    // than connections so that one range of long meetings does not hold up
    // the rest; each range's speakers outlive the lines found, which point
    // into them.
    auto sessionRanges = rowRanges(connection, "sessions", 2 * shares);
    if (!sessionRanges) return std::unexpected(sessionRanges.error());
    const std::size_t speakerShares = sessionRanges->size();
    std::vector<SpeakersBySession> speakers(speakerShares);
    std::vector<std::vector<FoundLine>> lineShares(speakerShares);
    std::vector<EventSegmentRows> firstShares(shares);
    std::vector<core::ConnectionSession> sessions;
    std::vector<core::EventName> names;
    // The two longest single reads first, then the shares of the speakers'
    // first lines and of the events' segments, and the three short reads
    // last.
    EventSessions eventSessions;
    constexpr std::size_t kSessionsOfEvents = 0, kEventNames = 1, kFirstShare = 2;
    const std::size_t firstShort = kFirstShare + speakerShares + shares;
    auto read = runOnReaders(
        connections, firstShort + 3,
        [&](platform::Connection& on, std::size_t task) -> std::expected<void, platform::SqlError> {
          // The two reads of the event names, joined once both are done.
          if (task == kSessionsOfEvents) {
            auto read = readEventSessions(on, bounds);
            if (!read) return std::unexpected(read.error());
            eventSessions = std::move(*read);
            return {};
          }
          if (task == kEventNames) {
            auto read = readEventEntityRows(on);
            if (!read) return std::unexpected(read.error());
            names = std::move(*read);
            return {};
          }
          const std::size_t share = task - kFirstShare;
          if (share < speakerShares) {
            auto read = readSessionSpeakers(on, bounds, (*sessionRanges)[share]);
            if (!read) return std::unexpected(read.error());
            speakers[share] = std::move(*read);
            return readFirstLines(on, sessionsWithNames(speakers[share]), lineShares[share]);
          }
          if (share < speakerShares + shares) {
            const std::size_t range = share - speakerShares;
            return readEventSegmentRows(on, (*eventRanges)[range], firstShares[range]);
          }
          switch (task - firstShort) {
            case 0: {
              auto read = readConnectionSessions(on, bounds);
              if (!read) return std::unexpected(read.error());
              sessions = std::move(*read);
              return {};
            }
            // The notes and their links, read beside the rest though taken
            // in only after the entities.
            case 1: {
              auto read = readNoteRows(on);
              if (!read) return std::unexpected(read.error());
              notes = std::move(*read);
              return {};
            }
            default: {
              auto read = readNoteLinkRows(on, bounds);
              if (!read) return std::unexpected(read.error());
              links = std::move(*read);
              return {};
            }
          }
        });
    if (!read) return std::unexpected(read.error());
    std::vector<FoundLine> found;
    for (std::vector<FoundLine>& share : lineShares) {
      std::move(share.begin(), share.end(), std::back_inserter(found));
      share = {};
    }
    FirstSegments firsts;
    for (EventSegmentRows& share : firstShares) {
      takeFirstSegments(firsts, share);
      share = {};
    }
    names = eventNamesOf(std::move(names), eventSessions);
    eventSessions = {};
    attachFirstSegments(names, firsts);
    firsts = {};
    addEntities(map, std::move(sessions), spokenLinesInOrder(std::move(found)), std::move(names),
                spokenLines);
  }
  map.beginNotes(std::move(notes), links);
  links = {};
  // The chunks are read and searched in more shares than there are
  // connections, so that one share of long texts does not hold up the rest;
  // each text goes once searched, and what they found is added in row order.
  auto chunkRanges = rowRanges(connection, "note_chunks", 4 * shares);
  if (!chunkRanges) return std::unexpected(chunkRanges.error());
  std::vector<std::vector<FoundInPiece>> foundShares(chunkRanges->size());
  auto searched = runOnReaders(connections, chunkRanges->size(),
                               [&](platform::Connection& on, std::size_t task) {
                                 return eachNotePieceViewIn(
                                     on, (*chunkRanges)[task],
                                     [&](const platform::UUID& noteID, const platform::UUID& chunkID,
                                         std::string_view text) {
                                       auto names = map.namesIn(noteID, text);
                                       if (names.empty()) return;
                                       foundShares[task].push_back({noteID, chunkID, std::move(names)});
                                     });
                               });
  if (!searched) return std::unexpected(searched.error());
  for (std::vector<FoundInPiece>& share : foundShares) {
    for (FoundInPiece& found : share) map.addFoundNames({found.noteID, found.chunkID, {}}, found.names);
    share = {};
  }
  map.endNotes(bounds.lower, bounds.upper);
  // What the other threads took and freed is given back to the system.
  ::malloc_trim(0);
  return map;
}

}  // namespace

std::expected<core::ConnectionMap, platform::SqlError> buildConnectionMap(
    platform::Connection& connection, const ConnectionBounds& bounds, std::vector<core::SpokenLine>* spokenLines,
    std::span<platform::Connection* const> beside) {
  if (beside.empty()) return buildConnectionMapAlone(connection, bounds, spokenLines);
  std::vector<platform::Connection*> connections{&connection};
  connections.insert(connections.end(), beside.begin(), beside.end());
  return buildConnectionMapShared(connections, bounds, spokenLines);
}

std::expected<bool, platform::SqlError> hasConnectionRecords(platform::Connection& connection) {
  auto statement =
      connection.prepare("SELECT EXISTS (SELECT 1 FROM sessions) OR EXISTS (SELECT 1 FROM notes) AS has_records");
  if (!statement) return std::unexpected(statement.error());
  auto flag = statement->fetchOne([](const platform::Statement& row) { return row.boolean("has_records"); });
  if (!flag) return std::unexpected(flag.error());
  return flag->value_or(false);
}

std::expected<core::ConnectionGraph, platform::SqlError> connectionGraph(
    const StoreReader& reader, const std::optional<core::DateInterval>& period) {
  auto bounds = connectionPeriodBounds(period);
  if (!bounds) return std::unexpected(bounds.error());
  return reader.read([&](platform::Connection& connection) -> std::expected<core::ConnectionGraph, platform::SqlError> {
    auto map = buildConnectionMap(connection, *bounds);
    if (!map) return std::unexpected(map.error());
    auto hasRecords = hasConnectionRecords(connection);
    if (!hasRecords) return std::unexpected(hasRecords.error());
    return map->makeGraph(*hasRecords);
  });
}

std::expected<std::string, platform::SqlError> connectionGraphFingerprint(platform::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT COALESCE((SELECT GROUP_CONCAT(id || char(31) || COALESCE(title, '') || char(31) || "
      "COALESCE(counterpart, ''), char(30)) FROM sessions), '')\n"
      "  || char(29) || COALESCE((SELECT GROUP_CONCAT(session_id || char(31) || speaker_key || char(31) || "
      "COALESCE(user_name, '') || char(31)\n"
      "       || COALESCE(auto_name, '') || char(31) || is_user_set || char(31) || COALESCE(merged_into, ''), "
      "char(30)) FROM session_speakers), '')\n"
      "  || char(29) || COALESCE((SELECT GROUP_CONCAT(event_id || char(31) || kind || char(31) || name, char(30)) "
      "FROM event_entities), '')\n"
      "  || char(29) || (SELECT COUNT(*) || ':' || COALESCE(MAX(rowid), 0) FROM events)\n"
      "  || char(29) || COALESCE((SELECT GROUP_CONCAT(note_id || char(31) || session_id, char(30)) FROM note_links), "
      "'')\n"
      "  || char(29) || (SELECT COUNT(*) || ':' || COALESCE(SUM(updated_at), 0) FROM notes)");
  if (!statement) return std::unexpected(statement.error());
  auto text = statement->fetchOne([](const platform::Statement& row) { return row.optionalText(0); });
  if (!text) return std::unexpected(text.error());
  return text->value_or(std::nullopt).value_or("");
}

platform::AsyncStream<std::string> connectionGraphChanges(const StoreReader& reader) {
  return reader.observeString(
      [](platform::Connection& connection) { return connectionGraphFingerprint(connection); });
}

}  // namespace nuvaro::store
