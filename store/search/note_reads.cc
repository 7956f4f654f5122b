/*
 * Reads notes, note folders and the links between notes and sessions from the database and turns
 * the rows into core types. Most functions run their selects inside a reader's read and hand back
 * the first database error they meet. Note lists are built in two steps: the note rows come first,
 * then the sessions linked to or suggested for them, matched by the note id exactly as it is
 * stored. For that second step the list of stored ids must stay index for index in line with the
 * list of summaries. Rows whose note or folder id does not parse as a UUID are left out rather
 * than failing the read.
 */
#include "store/search/note_reads.h"

#include <algorithm>
#include <utility>

#include "platform/text/normalization.h"
#include "platform/time/date.h"
#include "store/search/query_building.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// (session id, display name) pairs of each note id text, newest session first.
using SessionPairs = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// `table` and `condition` go straight into the SQL, so `table` must give its rows the alias x, as
// in "note_links x", and values belong in `arguments`, bound in the order of the placeholders. The
// inner join drops links whose session row does not exist. A session without a title goes by its
// application name, and without either by an empty name.
std::expected<SessionPairs, SqlError> linkedSessionPairs(Connection& db, std::string_view table,
                                                         std::string_view condition,
                                                         const std::vector<SqlArgument>& arguments = {}) {
  auto select = db.prepare(
      "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name\nFROM " + std::string(table) +
      " JOIN sessions s ON s.id = x.session_id\nWHERE " + std::string(condition) + " ORDER BY s.started_at DESC");
  if (!select) return std::unexpected(select.error());
  if (auto bound = bindArguments(*select, arguments); !bound) return std::unexpected(bound.error());
  SessionPairs pairs;
  while (true) {
    auto ready = select->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto noteID = select->text(0);
    if (!noteID) return std::unexpected(noteID.error());
    auto sessionID = select->text(1);
    if (!sessionID) return std::unexpected(sessionID.error());
    auto name = select->optionalText(2);
    if (!name) return std::unexpected(name.error());
    if (!*name) continue;
    // Rows arrive newest session first across all notes, so appending keeps that order inside the
    // list of each note. The key is the stored id text, not a parsed UUID.
    pairs[*noteID].emplace_back(std::move(*sessionID), std::move(**name));
  }
  return pairs;
}

// A session's id, title, primary application and start from the first
// four columns of a row.
std::expected<core::LinkedSession, SqlError> linkedSessionColumns(const Statement& row) {
  // Columns are taken by position, so a select that uses this must begin with id, title,
  // application and start in that order; further columns may follow.
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  auto title = row.optionalText(1);
  if (!title) return std::unexpected(title.error());
  auto app = row.optionalText(2);
  if (!app) return std::unexpected(app.error());
  auto startedAt = row.int64(3);
  if (!startedAt) return std::unexpected(startedAt.error());
  return core::LinkedSession{std::move(*id), std::move(*title), std::move(*app),
                             platform::dateFromMillisecondsSince1970(*startedAt)};
}

// Text that does not parse gives none, just as a missing text does, so a note with an unreadable
// folder id shows as being in no folder.
std::optional<platform::UUID> optionalUUID(const std::optional<std::string>& text) {
  return text ? platform::UUID::parse(*text) : std::nullopt;
}

// The fields every read of a notes row shares; none for a row whose id is no UUID.
struct NoteRow {
  platform::UUID id;
  std::string title;
  std::string body;
  // Both times are milliseconds since 1970 as stored; they become dates only when the core type is
  // built.
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  std::optional<std::string> createdBy;
  core::NoteKind kind = core::NoteKind::note;
  std::optional<platform::UUID> folderID;
};

// Columns are taken by name, so this works on any select that has these columns, whatever their
// order and whatever comes with them. A failure to read a column is an error, while an id that is
// no UUID gives an empty optional that the caller has to check.
std::expected<std::optional<NoteRow>, SqlError> noteRow(const Statement& row) {
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  auto title = row.text("title");
  if (!title) return std::unexpected(title.error());
  auto body = row.text("body");
  if (!body) return std::unexpected(body.error());
  auto createdAt = row.int64("created_at");
  if (!createdAt) return std::unexpected(createdAt.error());
  auto updatedAt = row.int64("updated_at");
  if (!updatedAt) return std::unexpected(updatedAt.error());
  auto createdBy = row.optionalText("created_by");
  if (!createdBy) return std::unexpected(createdBy.error());
  auto kind = row.optionalText("kind");
  if (!kind) return std::unexpected(kind.error());
  auto folderID = row.optionalText("folder_id");
  if (!folderID) return std::unexpected(folderID.error());
  // Parsed only after every column was read, so a database error is reported even for a row that
  // would be left out.
  auto uuid = platform::UUID::parse(*id);
  if (!uuid) return std::optional<NoteRow>();
  // A kind that is null or has a raw value unknown to core counts as a plain note, so such a row
  // still loads.
  return NoteRow{*uuid,
                 std::move(*title),
                 std::move(*body),
                 *createdAt,
                 *updatedAt,
                 std::move(*createdBy),
                 (*kind ? core::noteKindFromRawValue(**kind) : std::nullopt).value_or(core::NoteKind::note),
                 optionalUUID(*folderID)};
}

}  // namespace

// Gives none both when no row has this id and when the id of the row found does not parse.
std::expected<std::optional<core::Note>, SqlError> note(const StoreReader& reader, const platform::UUID& id) {
  return reader.read([&](Connection& db) -> std::expected<std::optional<core::Note>, SqlError> {
    auto select = db.prepare("SELECT * FROM notes WHERE id = ?", id.text());
    if (!select) return std::unexpected(select.error());
    auto row = select->fetchOne([](Statement& r) { return noteRow(r); });
    if (!row) return std::unexpected(row.error());
    // The result is nested: the outer optional says whether there was a row, the inner one whether
    // its id parsed. Both must be checked before the triple dereference below, which goes through
    // the expected and then the two optionals.
    if (!*row || !**row) return std::optional<core::Note>();
    NoteRow& n = ***row;
    return core::Note{n.id,
                      std::move(n.title),
                      std::move(n.body),
                      platform::dateFromMillisecondsSince1970(n.createdAt),
                      platform::dateFromMillisecondsSince1970(n.updatedAt),
                      std::move(n.createdBy),
                      n.kind,
                      n.folderID};
  });
}

namespace {

// The linked and the suggested session pairs of every note.
struct SummaryPairs {
  // Keyed by the stored note id text; a note without sessions has no entry.
  SessionPairs linked;
  // Holds only suggestions that are still open, keyed in the same way.
  SessionPairs suggested;
};

// Fills the session lists of the summary of the note stored as `idText`.
void attachPairs(core::NoteSummary& summary, const std::string& idText, const SummaryPairs& pairs) {
  // Looked up with find, because the pairs are const and a note without an entry must simply keep
  // its empty lists.
  if (auto found = pairs.linked.find(idText); found != pairs.linked.end()) {
    for (const auto& [sessionID, name] : found->second) {
      // Id and title are pushed together, so the same index in the two lists means the same
      // session. Suggested sessions below pass on only their titles.
      summary.linkedSessionIDs.push_back(sessionID);
      summary.linkedSessionTitles.push_back(name);
    }
  }
  if (auto found = pairs.suggested.find(idText); found != pairs.suggested.end()) {
    for (const auto& pair : found->second) summary.suggestedSessionTitles.push_back(pair.second);
  }
}

// The summaries of the notes `condition` keeps (every note without one),
// with their session lists taken from `pairs` (all empty without them); at
// most `limit` of them when given, the rows after those left unread. The
// stored id text of each goes to `idTexts` when given.
std::expected<std::vector<core::NoteSummary>, SqlError> summaryRows(Connection& db,
                                                                    const std::optional<SqlCondition>& condition,
                                                                    const std::optional<SummaryPairs>& pairs,
                                                                    std::optional<std::int64_t> limit = std::nullopt,
                                                                    std::vector<std::string>* idTexts = nullptr) {
  // The condition must name the notes table as n. Notes changed at the same moment are ordered by
  // row id, the later row first, which keeps the order the same from one read to the next.
  // Attachments are counted in a subquery, so a note without any still appears, with 0.
  auto select = db.prepare(
      "SELECT n.*, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) AS attachment_count\n"
      "FROM notes n" +
      (condition ? " WHERE " + condition->sql : std::string()) + " ORDER BY n.updated_at DESC, n.rowid DESC");
  if (!select) return std::unexpected(select.error());
  if (condition) {
    if (auto bound = bindArguments(*select, condition->arguments); !bound) return std::unexpected(bound.error());
  }

  std::vector<core::NoteSummary> summaries;
  // The limit counts summaries kept, not rows stepped over. With a limit of 2 and rows A, one with
  // an unreadable id, and B, three rows are read and A and B returned. A limit of 0 steps no row
  // at all.
  while (!limit || static_cast<std::int64_t>(summaries.size()) < *limit) {
    auto ready = select->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto row = noteRow(*select);
    if (!row) return std::unexpected(row.error());
    auto attachmentCount = select->int64("attachment_count");
    if (!attachmentCount) return std::unexpected(attachmentCount.error());
    // Read again as text because the pairs are keyed by the stored form, which the parsed UUID no
    // longer holds.
    auto idText = select->text("id");
    if (!idText) return std::unexpected(idText.error());
    if (!*row) continue;
    NoteRow& n = **row;
    core::NoteSummary summary{
        .id = n.id,
        .title = std::move(n.title),
        .firstLine = core::summaryFirstLine(n.kind, n.body),
        .updatedAt = platform::dateFromMillisecondsSince1970(n.updatedAt),
        .createdBy = std::move(n.createdBy),
        .attachmentCount = *attachmentCount,
        .kind = n.kind,
        .folderID = n.folderID,
        .linkedSessionTitles = {},
        .linkedSessionIDs = {},
        .suggestedSessionTitles = {},
    };
    if (pairs) attachPairs(summary, *idText, *pairs);
    // Pushed only for rows that are kept, right beside the summary, so that both lists have the
    // same length and order. Callers attach sessions by index and would give them to the wrong
    // note if a skipped row left its id here.
    if (idTexts) idTexts->push_back(std::move(*idText));
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace

// The linked and the open suggested sessions of the notes stored as
// `idTexts` (every note's when none are given).
std::expected<SummaryPairs, SqlError> summaryPairs(Connection& db, const std::vector<std::string>* idTexts) {
  // A condition of 1 is true for every row, which reads the links of all notes.
  std::string among = "1";
  std::vector<SqlArgument> ids;
  if (idTexts != nullptr) {
    ids.assign(idTexts->begin(), idTexts->end());
    // One placeholder for each id. Both callers return before this when there are no notes, so a
    // given list is not empty.
    among = "x.note_id IN " + placeholderList(ids.size());
  }
  auto linked = linkedSessionPairs(db, "note_links x", among, ids);
  if (!linked) return std::unexpected(linked.error());
  auto suggested =
      linkedSessionPairs(db, "link_suggestions x", std::string(kOpenSuggestionCondition) + " AND " + among, ids);
  if (!suggested) return std::unexpected(suggested.error());
  return SummaryPairs{std::move(*linked), std::move(*suggested)};
}

// Up to this many notes read their sessions by their ids; more read every
// note's, in one pass each.
constexpr std::size_t kNotesReadByID = 256;

// Runs on the caller's connection, so it can be part of a larger read, as in linkedNotes. The
// condition must name the notes table as n.
std::expected<std::vector<core::NoteSummary>, SqlError> noteSummaries(Connection& db, const SqlCondition& condition) {
  // The notes first, then the sessions of those notes alone: a session's
  // notes are a few of thousands, whose links were all read before.
  std::vector<std::string> idTexts;
  auto summaries = summaryRows(db, condition, std::nullopt, std::nullopt, &idTexts);
  // Returns an error or an empty list as it is; without notes there are no sessions to look for.
  if (!summaries || summaries->empty()) return summaries;
  // With 256 notes the sessions are read by id; with 257 those of all notes are read. In that
  // second case the pairs also hold notes that are not in the list, which does no harm since only
  // the listed ids are looked up.
  auto pairs = summaryPairs(db, idTexts.size() <= kNotesReadByID ? &idTexts : nullptr);
  if (!pairs) return std::unexpected(pairs.error());
  for (std::size_t index = 0; index < summaries->size(); ++index) attachPairs((*summaries)[index], idTexts[index], *pairs);
  return summaries;
}

// The condition 1 keeps every note, so this is the full list with sessions attached.
std::expected<std::vector<core::NoteSummary>, SqlError> noteSummaries(const StoreReader& reader) {
  return reader.read([](Connection& db) { return noteSummaries(db, SqlCondition{"1", {}}); });
}

// Gives the most recently changed notes, up to `limit`, with their sessions.
std::expected<std::vector<core::NoteSummary>, SqlError> noteSummaryPage(const StoreReader& reader,
                                                                         std::int64_t limit) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::NoteSummary>, SqlError> {
    // The notes first, in the order of their time index and only as many as
    // the page shows; then the sessions of those notes alone.
    std::vector<std::string> idTexts;
    // A negative limit is raised to 0 and gives an empty page. Passing no limit instead would read
    // every note.
    auto summaries = summaryRows(db, std::nullopt, std::nullopt, std::max<std::int64_t>(limit, 0), &idTexts);
    if (!summaries || summaries->empty()) return summaries;
    // Sessions are read by id here whatever the page size; the switch to reading all links does
    // not apply.
    auto pairs = summaryPairs(db, &idTexts);
    if (!pairs) return std::unexpected(pairs.error());
    for (std::size_t index = 0; index < summaries->size(); ++index) attachPairs((*summaries)[index], idTexts[index], *pairs);
    return summaries;
  });
}

// Without pairs the linked and suggested session lists stay empty, and neither links nor
// suggestions are read. Use noteSummaries where those are needed.
std::expected<std::vector<core::NoteSummary>, SqlError> allNotes(const StoreReader& reader) {
  return reader.read([](Connection& db) { return summaryRows(db, std::nullopt, std::nullopt); });
}

// No folder id means the notes that are in no folder, not the notes of all folders.
std::expected<std::vector<core::NoteSummary>, SqlError> noteSummaries(const StoreReader& reader,
                                                                      const std::optional<platform::UUID>& folderID) {
  return reader.read([&](Connection& db) {
    // The two cases need different SQL: comparing with = against null is never true, so notes
    // outside any folder can only be found with IS NULL.
    return noteSummaries(db, folderID ? SqlCondition{"n.folder_id = ?", {folderID->text()}}
                                      : SqlCondition{"n.folder_id IS NULL", {}});
  });
}

// Orders the notes of a session by when they were attached, earliest first, then those without a
// time; ties go by title. A session that does not exist gives an empty list, not an error.
std::expected<std::vector<core::LinkedNote>, SqlError> linkedNotes(const StoreReader& reader,
                                                                   std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::LinkedNote>, SqlError> {
    auto exists = db.prepare("SELECT 1 FROM sessions WHERE id = ?", sessionID);
    if (!exists) return std::unexpected(exists.error());
    auto found = exists->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::vector<core::LinkedNote>();
    // The select was left standing on its row; the reset ends it before the next selects run on
    // this connection.
    exists->reset();

    auto times = db.prepare("SELECT note_id, attached_at FROM note_links WHERE session_id = ?", sessionID);
    if (!times) return std::unexpected(times.error());
    // A link without a time is kept as an entry with none, so reading a null here is not an error.
    std::map<std::string, std::optional<std::int64_t>> attachedAt;
    while (true) {
      auto ready = times->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto noteID = times->text(0);
      if (!noteID) return std::unexpected(noteID.error());
      auto at = times->optionalInt64(1);
      if (!at) return std::unexpected(at.error());
      attachedAt[std::move(*noteID)] = *at;
    }
    // The summaries come ordered by last change, which is not the order returned; it only decides
    // between entries that compare equal in the stable sort below.
    auto summaries = noteSummaries(
        db, SqlCondition{"n.id IN (SELECT note_id FROM note_links WHERE session_id = ?)", {std::string(sessionID)}});
    if (!summaries) return std::unexpected(summaries.error());

    struct Entry {
      core::LinkedNote note;
      std::optional<std::int64_t> at;
      std::string sortTitle;
    };
    std::vector<Entry> entries;
    for (core::NoteSummary& summary : *summaries) {
      std::optional<std::int64_t> at;
      // A null time and an id that is not in the map both end as none and sort alike.
      if (auto it = attachedAt.find(summary.id.text()); it != attachedAt.end()) at = it->second;
      // Must be taken before the summary is moved into the entry on the next statement.
      // Normalizing makes an accented letter sort the same whether it is stored as one scalar or
      // as a letter plus a combining mark.
      std::string sortTitle = platform::nfc(summary.title);
      entries.push_back(Entry{core::LinkedNote{std::move(summary),
                                               at ? std::optional(platform::dateFromMillisecondsSince1970(*at))
                                                  : std::nullopt},
                              at, std::move(sortTitle)});
    }
    // NFC in UTF-8 byte order is the order of its scalar values.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      // Times of 200, none and 100 come out as 100, 200, none. Two entries without a time pass
      // this check and the next one, so their titles decide.
      if (a.at.has_value() != b.at.has_value()) return a.at.has_value();
      if (a.at && *a.at != *b.at) return *a.at < *b.at;
      return a.sortTitle < b.sortTitle;
    });
    std::vector<core::LinkedNote> notes;
    notes.reserve(entries.size());
    for (Entry& entry : entries) notes.push_back(std::move(entry.note));
    return notes;
  });
}

// Folders are ordered by name without regard to ASCII case, then by creation. The count comes from
// a subquery, so an empty folder is listed with 0. It counts all note rows of the folder,
// including those the note lists leave out for an unreadable id.
std::expected<std::vector<core::NoteFolder>, SqlError> folders(const StoreReader& reader) {
  return reader.read([](Connection& db) -> std::expected<std::vector<core::NoteFolder>, SqlError> {
    auto select = db.prepare(
        "SELECT f.id, f.name, f.created_by, (SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id) AS note_count\n"
        "FROM folders f ORDER BY f.name COLLATE NOCASE, f.created_at");
    if (!select) return std::unexpected(select.error());
    std::vector<core::NoteFolder> found;
    while (true) {
      auto ready = select->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto id = select->text(0);
      if (!id) return std::unexpected(id.error());
      auto name = select->text(1);
      if (!name) return std::unexpected(name.error());
      auto createdBy = select->optionalText(2);
      if (!createdBy) return std::unexpected(createdBy.error());
      auto noteCount = select->int64(3);
      if (!noteCount) return std::unexpected(noteCount.error());
      auto uuid = platform::UUID::parse(*id);
      // A folder whose id does not parse is skipped, and the remaining ones are still returned.
      if (!uuid) continue;
      found.push_back(core::NoteFolder{*uuid, std::move(*name), *noteCount, std::move(*createdBy)});
    }
    return found;
  });
}

// The sessions a note is linked to, newest first. A note that does not exist or has no links gives
// an empty list.
std::expected<std::vector<core::NoteLink>, SqlError> noteLinks(const StoreReader& reader,
                                                               const platform::UUID& noteID) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::NoteLink>, SqlError> {
    auto select = db.prepare(
        "SELECT s.id, s.title, s.primary_app_name, s.started_at, l.attached_at\n"
        "FROM note_links l JOIN sessions s ON s.id = l.session_id\nWHERE l.note_id = ?\nORDER BY s.started_at DESC",
        noteID.text());
    if (!select) return std::unexpected(select.error());
    return select->fetchAll([](Statement& row) -> std::expected<core::NoteLink, SqlError> {
      // Takes columns 0 to 3, which is why the attachment time is selected last and read at index
      // 4. A null there means a link without a known time, not a failure.
      auto session = linkedSessionColumns(row);
      if (!session) return std::unexpected(session.error());
      auto attachedAt = row.optionalInt64(4);
      if (!attachedAt) return std::unexpected(attachedAt.error());
      return core::NoteLink{std::move(session->id), std::move(session->title), std::move(session->appName),
                            session->startedAt,
                            *attachedAt ? std::optional(platform::dateFromMillisecondsSince1970(**attachedAt))
                                        : std::nullopt};
    });
  });
}

std::expected<std::vector<core::LinkedSession>, SqlError> linkedSessions(const StoreReader& reader) {
  return reader.read([](Connection& db) -> std::expected<std::vector<core::LinkedSession>, SqlError> {
    // Grouping by session id gives a session linked to several notes just once. The columns are
    // exactly the four linkedSessionColumns expects, so it can be passed on as the row reader.
    auto select = db.prepare(
        "SELECT s.id, s.title, s.primary_app_name, s.started_at\n"
        "FROM note_links l JOIN sessions s ON s.id = l.session_id\nGROUP BY s.id ORDER BY s.started_at DESC");
    if (!select) return std::unexpected(select.error());
    return select->fetchAll(linkedSessionColumns);
  });
}

namespace {

// `condition` must name the links table as x and `arguments` fill its placeholders. The session
// names read along with the ids are dropped. A note without linked sessions is missing from the
// map rather than present with an empty list.
std::expected<std::map<platform::UUID, std::vector<std::string>>, SqlError> sessionIDsByNote(
    const StoreReader& reader, std::string_view condition, const std::vector<SqlArgument>& arguments) {
  return reader.read([&](Connection& db) -> std::expected<std::map<platform::UUID, std::vector<std::string>>, SqlError> {
    auto pairs = linkedSessionPairs(db, "note_links x", condition, arguments);
    if (!pairs) return std::unexpected(pairs.error());
    std::map<platform::UUID, std::vector<std::string>> byNote;
    for (auto& [noteID, sessions] : *pairs) {
      auto uuid = platform::UUID::parse(noteID);
      if (!uuid) continue;
      // Sessions are appended to whatever is there, so if two stored id texts parse to the same
      // UUID their sessions end up in one list, and newest first then holds only within the part
      // from each text.
      auto& ids = byNote[*uuid];
      for (auto& session : sessions) ids.push_back(std::move(session.first));
    }
    return byNote;
  });
}

}  // namespace

std::expected<std::map<platform::UUID, std::vector<std::string>>, SqlError> linkedSessionIDsByNote(
    const StoreReader& reader) {
  return sessionIDsByNote(reader, "1", {});
}

std::expected<std::map<platform::UUID, std::vector<std::string>>, SqlError> linkedSessionIDsByNote(
    const StoreReader& reader, const std::vector<platform::UUID>& noteIDs) {
  // No ids means no notes, so the answer is an empty map without a read; it does not fall back to
  // all notes as the overload above does.
  if (noteIDs.empty()) return std::map<platform::UUID, std::vector<std::string>>();
  std::string condition = "x.note_id IN (";
  std::vector<SqlArgument> arguments;
  for (const platform::UUID& id : noteIDs) {
    // The arguments are still empty only for the first id, so three ids give "x.note_id IN (?, ?,
    // ?)". The placeholder must be added before its argument, or the list would begin with a
    // comma. An id given twice does no harm, since IN matches a row once.
    condition += arguments.empty() ? "?" : ", ?";
    arguments.emplace_back(id.text());
  }
  condition += ")";
  return sessionIDsByNote(reader, condition, arguments);
}

std::expected<bool, SqlError> sessionExists(const StoreReader& reader, std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<bool, SqlError> {
    auto select = db.prepare("SELECT 1 FROM sessions WHERE id = ?", sessionID);
    if (!select) return std::unexpected(select.error());
    // The step reports whether there is a row, which is the whole answer; the selected 1 is not
    // read.
    return select->step();
  });
}

// None stands both for a session that does not exist and for one whose note is null; sessionExists
// tells the two apart. An empty note comes back as an empty string, not as none.
std::expected<std::optional<std::string>, SqlError> sessionNote(const StoreReader& reader,
                                                               std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<std::optional<std::string>, SqlError> {
    auto select = db.prepare("SELECT note FROM sessions WHERE id = ?", sessionID);
    if (!select) return std::unexpected(select.error());
    auto row = select->fetchOne([](Statement& r) { return r.optionalText(0); });
    if (!row) return std::unexpected(row.error());
    // The outer optional is empty when there was no row. Otherwise the inner one is passed on as
    // it is, with or without a text.
    if (!*row) return std::optional<std::string>();
    return std::move(**row);
  });
}

}  // namespace nuvaro::store
