/*
 * Finds notes and sessions close in time, scores each pair by the note's vector against the
 * session's stored windows, and keeps the verdict as a row in link_suggestions. That row is also
 * the memory of the process: a pair that has one, whatever its state, is not picked again by
 * suggestLinks. Dismissing and reopening change the state of the row, while unlinking touches only
 * note_links.
 */
#include "store/writer/link_suggestions.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "store/schema/embedding_vectors.h"
#include "store/schema/note_vector.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;

// Both ids as the text the database holds; suggestLinks parses the note's later.
struct CandidatePair {
  std::string noteID;
  std::string sessionID;
};

// Returns the whole list before anything is scored, so the inserts of suggestLinks do not disturb
// a query that reads the same table. With a reach of 600000, a session from 1000000 to 2000000
// takes notes created from 400000 to 2600000.
std::expected<std::vector<CandidatePair>, SqlError> candidatePairs(Connection& db, std::string_view modelID) {
  auto select = db.prepare(
      "SELECT n.id AS note_id, s.id AS session_id FROM notes n JOIN sessions s "
      "ON s.ended_at IS NOT NULL AND n.created_at BETWEEN s.started_at - ? AND s.ended_at + ? "
      "WHERE NOT EXISTS (SELECT 1 FROM note_links l WHERE l.note_id = n.id AND l.session_id = s.id) "
      "AND NOT EXISTS (SELECT 1 FROM link_suggestions x WHERE x.note_id = n.id AND x.session_id = s.id) "
      "AND EXISTS (SELECT 1 FROM embeddings e WHERE e.session_id = s.id AND e.model_id = ?) "
      "AND NOT EXISTS (SELECT 1 FROM attachments a WHERE a.note_id = n.id AND a.text_status = 'pending')",
      kLinkSuggestionReach, kLinkSuggestionReach, modelID);
  if (!select) return std::unexpected(select.error());
  return select->fetchAll([](platform::Statement& row) -> std::expected<CandidatePair, SqlError> {
    auto note = row.text(0);
    if (!note) return std::unexpected(note.error());
    auto session = row.text(1);
    if (!session) return std::unexpected(session.error());
    return CandidatePair{std::move(*note), std::move(*session)};
  });
}

}  // namespace

std::expected<WindowMatch, SqlError> bestWindowMatch(Connection& db, std::span<const float> vector,
                                                     std::string_view sessionID, std::string_view modelID) {
  // Read in row order so that a tie between windows always goes the same way.
  auto select = db.prepare(
      "SELECT e.vector, (SELECT t.started_at FROM transcript_segments t WHERE t.session_id = e.session_id "
      "AND t.seq = e.first_seq) AS at FROM embeddings e WHERE e.session_id = ? AND e.model_id = ? ORDER BY e.rowid",
      sessionID, modelID);
  if (!select) return std::unexpected(select.error());
  // Minus infinity lets any real score win, even a negative one, and stays below every finite
  // minimum when the session has no window.
  WindowMatch best{std::nullopt, -std::numeric_limits<float>::infinity()};
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto stored = select->blob(0);
    if (!stored) return std::unexpected(stored.error());
    const float score = dotScore(vector, *stored);
    // Strictly greater, so the first of equal scores stays: for 0.4, 0.4 and 0.7 the second is
    // skipped and the third wins. The negated form also skips a NaN.
    if (!(score > best.score)) continue;
    // NULL when the window's first segment no longer exists. Such a window still replaces a lower
    // one, and suggestLinks then records the pair as far.
    auto at = select->optionalInt64(1);
    if (!at) return std::unexpected(at.error());
    best = {*at, score};
  }
  return best;
}

std::expected<SuggestedLinkCount, SqlError> suggestLinks(Store& store, std::string_view modelID, float minimum) {
  return store.write([&](Connection& db) -> std::expected<SuggestedLinkCount, SqlError> {
    auto pairs = candidatePairs(db, modelID);
    if (!pairs) return std::unexpected(pairs.error());
    SuggestedLinkCount count;
    for (const CandidatePair& pair : *pairs) {
      auto noteID = platform::UUID::parse(pair.noteID);
      // Skipped without a row, as is a note without a vector below, so the pair comes up again at
      // the next call.
      if (!noteID) continue;
      auto vector = noteVector(db, *noteID, modelID, true);
      if (!vector) return std::unexpected(vector.error());
      if (!*vector) continue;
      auto match = bestWindowMatch(db, **vector, pair.sessionID, modelID);
      if (!match) return std::unexpected(match.error());
      // A NaN score fails the comparison and so counts as below the minimum.
      const bool isOpen = match->score >= minimum && match->nearAt.has_value();
      // A far pair is stored without a time even if its best window had one. reopenLinkSuggestion
      // relies on this: a far pair that was dismissed has no near time and cannot become open.
      const std::optional<std::int64_t> nearAt = isOpen ? match->nearAt : std::nullopt;
      if (auto r = db.run("INSERT INTO link_suggestions (note_id, session_id, state, near_at) VALUES (?, ?, ?, ?)",
                          noteID->text(), pair.sessionID, isOpen ? "open" : "far", nearAt);
          !r) {
        return std::unexpected(r.error());
      }
      ++count.written;
      if (isOpen) ++count.open;
    }
    return count;
  });
}

// Works with or without an earlier row: the conflict branch changes the state alone, so near_at
// survives for a later reopening. If the note or the session is missing, the select yields nothing
// and the call still succeeds.
std::expected<void, SqlError> dismissLinkSuggestionRow(Connection& db, const platform::UUID& noteID,
                                                       std::string_view sessionID) {
  return db.run(
      "INSERT INTO link_suggestions (note_id, session_id, state) "
      "SELECT ?1, ?2, 'dismissed' WHERE EXISTS (SELECT 1 FROM notes WHERE id = ?1) "
      "AND EXISTS (SELECT 1 FROM sessions WHERE id = ?2) "
      "ON CONFLICT (note_id, session_id) DO UPDATE SET state = 'dismissed'",
      noteID.text(), sessionID);
}

std::expected<void, SqlError> dismissLinkSuggestion(Store& store, const platform::UUID& noteID,
                                                    std::string_view sessionID) {
  return store.write([&](Connection& db) { return dismissLinkSuggestionRow(db, noteID, sessionID); });
}

// Both tests sit in the WHERE clause, so a pair that is open, far or unknown is a success that
// changes nothing.
std::expected<void, SqlError> reopenLinkSuggestion(Store& store, const platform::UUID& noteID,
                                                   std::string_view sessionID) {
  return store.write([&](Connection& db) {
    return db.run(
        "UPDATE link_suggestions SET state = 'open' "
        "WHERE note_id = ? AND session_id = ? AND state = 'dismissed' AND near_at IS NOT NULL",
        noteID.text(), sessionID);
  });
}

// A suggestion row left behind keeps the pair out of later suggestions; a pair linked without one
// can be suggested afterwards.
std::expected<void, SqlError> unlinkNoteFromSession(Store& store, const platform::UUID& noteID,
                                                    std::string_view sessionID) {
  return store.write([&](Connection& db) {
    return db.run("DELETE FROM note_links WHERE note_id = ? AND session_id = ?", noteID.text(), sessionID);
  });
}

}  // namespace nuvaro::store
