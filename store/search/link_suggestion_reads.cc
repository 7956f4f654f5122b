/*
 * Reads link suggestions in both directions, from a note to its sessions and from a session to its
 * notes, and the titles of a session's far ones. The public reads run all their statements inside
 * one reader.read callback, on the connection it hands them. The two session reads first look the
 * session up and answer an unknown one with an empty list. suggestedNotes works in two steps: it
 * fetches the suggestion rows, then loads the note summaries and joins the two in memory by note
 * id. A database error ends the read at once, so a caller gets a whole list or the error.
 */
#include "store/search/link_suggestion_reads.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "platform/time/date.h"
#include "store/search/note_reads.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Placeholders per statement when note ids are bound one "?" each.
constexpr std::size_t kNoteIDsPerStatement = 500;

// The answer is what step() reports: true when a row came, false when the query ended without one.
// A missing session is therefore a value, and only a database failure is an error.
std::expected<bool, SqlError> sessionIsStored(Connection& db, std::string_view sessionID) {
  auto select = db.prepare("SELECT 1 FROM sessions WHERE id = ?", sessionID);
  if (!select) return std::unexpected(select.error());
  return select->step();
}

// A suggestion held between the two queries of suggestedNotes. Times stay in the database's
// milliseconds, and the note id stays the stored text, which is the key looked up among the
// summaries.
struct SuggestionRow {
  std::string noteID;
  std::int64_t nearAt = 0;
  std::int64_t createdAt = 0;
  std::optional<std::string> nearSegmentID;
};

// The summaries of the listed note id texts, keyed by their canonical text;
// the ids are bound in slices so that no statement has too many of them.
std::expected<std::map<std::string, core::NoteSummary>, SqlError> summariesByID(Connection& db,
                                                                                const std::vector<std::string>& ids) {
  std::map<std::string, core::NoteSummary> byID;
  // 1200 ids give three statements, over 0 to 499, 500 to 999 and 1000 to 1199. An empty list runs
  // none, so an empty IN list is not built.
  for (std::size_t first = 0; first < ids.size(); first += kNoteIDsPerStatement) {
    const std::size_t last = std::min(ids.size(), first + kNoteIDsPerStatement);
    SqlCondition condition{"n.id IN (", {}};
    for (std::size_t i = first; i < last; ++i) {
      // The comma depends on the start of the slice, not on index 0, so the second slice also
      // begins with a bare "?". Three ids give "n.id IN (?, ?, ?)".
      condition.sql += i == first ? "?" : ", ?";
      condition.arguments.emplace_back(ids[i]);
    }
    condition.sql += ")";
    auto summaries = noteSummaries(db, condition);
    if (!summaries) return std::unexpected(summaries.error());
    // The key's text is taken before emplace moves the summary's contents, since std::move alone
    // moves nothing. An id that comes twice keeps its first summary.
    for (core::NoteSummary& summary : *summaries) byID.emplace(summary.id.text(), std::move(summary));
  }
  return byID;
}

}  // namespace

// Columns are taken by position, so a select list must keep this order. With `first` 3 the session
// id is column 3 and the near segment column 7. Only the segment is read as optional, because a
// suggestion may have no line starting at its near time.
std::expected<core::LinkSuggestion, SqlError> linkSuggestionFromRow(const Statement& row, int first) {
  auto id = row.text(first);
  if (!id) return std::unexpected(id.error());
  auto name = row.text(first + 1);
  if (!name) return std::unexpected(name.error());
  auto startedAt = row.int64(first + 2);
  if (!startedAt) return std::unexpected(startedAt.error());
  auto nearAt = row.int64(first + 3);
  if (!nearAt) return std::unexpected(nearAt.error());
  auto segment = row.optionalText(first + 4);
  if (!segment) return std::unexpected(segment.error());
  return core::LinkSuggestion{std::move(*id), std::move(*name), platform::dateFromMillisecondsSince1970(*startedAt),
                              platform::dateFromMillisecondsSince1970(*nearAt), std::move(*segment)};
}

std::expected<std::vector<core::LinkSuggestion>, SqlError> linkSuggestions(const StoreReader& reader,
                                                                          const platform::UUID& noteID) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::LinkSuggestion>, SqlError> {
    // The name falls back from the title to the app name to an empty text, so that column is not
    // null. The shared expression names the suggestion as x, so the alias has to stay.
    auto select = db.prepare("SELECT s.id, COALESCE(s.title, s.primary_app_name, '') AS name, s.started_at, x.near_at, " +
                                 std::string(kNearSegmentExpression) +
                                 "\nFROM link_suggestions x JOIN sessions s ON s.id = x.session_id\nWHERE x.note_id = ? AND " +
                                 std::string(kOpenSuggestionCondition) + "\nORDER BY s.started_at DESC",
                             noteID.text());
    if (!select) return std::unexpected(select.error());
    return select->fetchAll([](Statement& row) { return linkSuggestionFromRow(row, 0); });
  });
}

std::expected<std::vector<core::SuggestedNote>, SqlError> suggestedNotes(const StoreReader& reader,
                                                                        std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::SuggestedNote>, SqlError> {
    auto exists = sessionIsStored(db, sessionID);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::vector<core::SuggestedNote>();
    // No order is asked for here: the rows keep the order the database gives them until the sort
    // at the end. The inner join drops suggestions whose note row is gone.
    auto select = db.prepare("SELECT x.note_id, x.near_at, n.created_at, " + std::string(kNearSegmentExpression) +
                                 " FROM link_suggestions x JOIN notes n ON n.id = x.note_id\nWHERE x.session_id = ? AND " +
                                 std::string(kOpenSuggestionCondition),
                             sessionID);
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll([](Statement& row) -> std::expected<SuggestionRow, SqlError> {
      auto noteID = row.text(0);
      if (!noteID) return std::unexpected(noteID.error());
      auto nearAt = row.int64(1);
      if (!nearAt) return std::unexpected(nearAt.error());
      auto createdAt = row.int64(2);
      if (!createdAt) return std::unexpected(createdAt.error());
      auto segment = row.optionalText(3);
      if (!segment) return std::unexpected(segment.error());
      return SuggestionRow{std::move(*noteID), *nearAt, *createdAt, std::move(*segment)};
    });
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> ids;
    // The ids are copied, not moved, because each row's own id is needed again for the lookup
    // below.
    for (const SuggestionRow& row : *rows) ids.push_back(row.noteID);
    auto summaries = summariesByID(db, ids);
    if (!summaries) return std::unexpected(summaries.error());
    std::vector<core::SuggestedNote> notes;
    for (SuggestionRow& row : *rows) {
      auto summary = summaries->find(row.noteID);
      // The map is keyed by canonical id text and the row holds the id as stored, so a stored
      // spelling that differs from the canonical one finds nothing. Such a suggestion is left out,
      // like one whose note got no summary.
      if (summary == summaries->end()) continue;
      // The summary is copied out of the map, so a second row for the same note would still find
      // it whole. The segment id can be moved, as the row is not used again.
      notes.push_back({summary->second, platform::dateFromMillisecondsSince1970(row.createdAt),
                       platform::dateFromMillisecondsSince1970(row.nearAt), std::move(row.nearSegmentID)});
    }
    // Newest first, and stable so that equal times keep their row order: creation times 5, 9, 9
    // become the first 9, the second 9, then 5.
    std::ranges::stable_sort(notes, std::ranges::greater{}, &core::SuggestedNote::createdAt);
    return notes;
  });
}

std::expected<std::vector<std::string>, SqlError> farSuggestionTitles(const StoreReader& reader,
                                                                     std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    auto exists = sessionIsStored(db, sessionID);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::vector<std::string>();
    // The state is compared directly instead of through kOpenSuggestionCondition, which the other
    // two reads use. Titles are not merged, so two far notes with the same title give it twice.
    auto select = db.prepare(
        "SELECT n.title FROM link_suggestions x JOIN notes n ON n.id = x.note_id\n"
        "WHERE x.session_id = ? AND x.state = 'far' ORDER BY n.created_at DESC",
        sessionID);
    if (!select) return std::unexpected(select.error());
    return select->fetchAll([](Statement& row) { return row.text(0); });
  });
}

}  // namespace nuvaro::store
