/*
 * Carries links and suggestions over in three statements whose order matters: the closing delete
 * looks at the target's links, so the copied ones must be in place by then. An error ends the
 * sequence at once, and undoing the earlier statements is left to the caller's transaction.
 */
#include "store/writer/note_link_merge.h"

namespace nuvaro::store {

std::expected<void, platform::SqlError> mergeNoteLinks(platform::Connection& db, std::string_view sourceSessionID,
                                                       std::string_view targetSessionID) {
  if (auto links = db.run(
          "INSERT OR IGNORE INTO note_links (note_id, session_id, attached_at)\n"
          "SELECT note_id, ?, attached_at FROM note_links WHERE session_id = ?",
          targetSessionID, sourceSessionID);
      !links) {
    return links;
  }
  // With source open (2) and target far (1), the target takes the source's state and `near_at`; at
  // equal ranks it keeps its own.
  if (auto suggestions = db.run(
          "INSERT INTO link_suggestions (note_id, session_id, state, near_at)\n"
          "SELECT note_id, ?, state, near_at FROM link_suggestions WHERE session_id = ? AND true -- the WHERE keeps "
          "SQLite from reading ON CONFLICT as a join\n"
          "ON CONFLICT (note_id, session_id) DO UPDATE SET state = excluded.state, near_at = excluded.near_at\n"
          "WHERE CASE excluded.state WHEN 'dismissed' THEN 3 WHEN 'open' THEN 2 ELSE 1 END > "
          "CASE link_suggestions.state WHEN 'dismissed' THEN 3 WHEN 'open' THEN 2 ELSE 1 END",
          targetSessionID, sourceSessionID);
      !suggestions) {
    return suggestions;
  }
  return db.run(
      "DELETE FROM link_suggestions WHERE session_id = ?\n"
      "  AND note_id IN (SELECT note_id FROM note_links WHERE session_id = ?)",
      targetSessionID, targetSessionID);
}

}  // namespace nuvaro::store
