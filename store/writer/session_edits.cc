/*
 * Merges sessions into one, splits one at a segment, and replaces a session's note, each in one
 * store write whose callback returns at the first error. A merge settles the order, then folds
 * each later session into the first: its numbered voices shift past those in use, its rows change
 * owner, and it is deleted. A split creates a session, moves the tail of the segments there, then
 * copies or moves what belongs to them. Both end in refreshEditedSession, which reads the segments
 * and so must run after they have moved.
 */
#include "store/writer/session_edits.h"

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/capture/session_order.h"
#include "core/capture/speaker_keys.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/trimming.h"
#include "platform/uuid/uuid.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/schema/single_values.h"
#include "store/writer/enrichment_writes.h"
#include "store/writer/job_queue.h"
#include "store/writer/note_folders.h"
#include "store/writer/recorded_data_deletion.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

using Done = std::expected<void, SessionEditError>;

SessionEditError failure(SessionEditErrorKind kind) { return SessionEditError(kind); }

// The session's note; none for NULL or a missing session.
std::expected<std::optional<std::string>, SqlError> storedNote(Connection& db, std::string_view sessionID) {
  // The column helper gives one entry per row: an empty list means no such session, an entry
  // without value means a NULL note. Both become none here; updateSessionNote must tell them apart
  // and therefore runs the query itself.
  auto notes = optionalTextColumn(db, "SELECT note FROM sessions WHERE id = ?", sessionID);
  if (!notes) return std::unexpected(notes.error());
  if (notes->empty()) return std::nullopt;
  return std::move(notes->front());
}

// The numbers of the numbered remote keys the session's segments, speaker
// rows and merges use.
std::expected<std::set<std::int64_t, std::greater<>>, SqlError> remoteNumbers(Connection& db,
                                                                               std::string_view sessionID) {
  // A key can stand in a speaker row or a merged_into link without any segment using it, so all
  // three places are read. UNION removes the duplicates.
  auto keys = optionalTextColumn(db,
                            "SELECT speaker_id FROM transcript_segments WHERE session_id = ? AND speaker_id IS NOT NULL\n"
                            "UNION SELECT speaker_key FROM session_speakers WHERE session_id = ?\n"
                            "UNION SELECT merged_into FROM session_speakers WHERE session_id = ? AND merged_into IS NOT "
                            "NULL",
                            sessionID, sessionID, sessionID);
  if (!keys) return std::unexpected(keys.error());
  // Sorted from high to low: begin() is the highest number, and a loop over the set visits the
  // highest first, which renumberRemoteSpeakers depends on.
  std::set<std::int64_t, std::greater<>> numbers;
  for (const auto& key : *keys) {
    // Keys without a number are left out, so a renumbering never touches them.
    if (auto number = key ? core::remoteSpeakerNumber(*key) : std::nullopt) numbers.insert(*number);
  }
  return numbers;
}

// Gives 0 when no numbered key is in use, which can serve directly as an offset:
// renumberRemoteSpeakers then changes nothing.
std::expected<std::int64_t, SqlError> highestRemoteNumber(Connection& db, std::string_view sessionID) {
  auto numbers = remoteNumbers(db, sessionID);
  if (!numbers) return std::unexpected(numbers.error());
  return numbers->empty() ? 0 : *numbers->begin();
}

// Moves each key "remote-N" of the session to "remote-(N + offset)", highest
// first so that no new key meets one not yet moved. Only numbers in use (up
// to the highest) are visited: the others would change nothing. A new
// number past the 64-bit range refuses the merge.
Done renumberRemoteSpeakers(Connection& db, std::string_view sessionID, std::int64_t offset) {
  // An offset of 0 means no numbers of the target have to be avoided, so the keys can stay as they
  // are.
  if (offset <= 0) return {};
  auto numbers = remoteNumbers(db, sessionID);
  if (!numbers) return std::unexpected(numbers.error());
  if (numbers->empty()) return {};
  const std::int64_t highest = *numbers->begin();
  // remoteNumbers does not look at the owners of action items, so a number that only an owner uses
  // is added here. With segments on 1 and 3 and an owner on 2, the loop below visits 3, 2, 1.
  auto owners = optionalTextColumn(db, "SELECT DISTINCT owner_speaker_key FROM action_items WHERE session_id = ?", sessionID);
  if (!owners) return std::unexpected(owners.error());
  for (const auto& key : *owners) {
    auto number = key ? core::remoteSpeakerNumber(*key) : std::nullopt;
    if (number && *number <= highest) numbers->insert(*number);
  }
  // With keys 1, 2, 3 and offset 2, 3 becomes 5, then 2 becomes 4, then 1 becomes 3. In rising
  // order 1 would become 3 first and then move on to 5 together with the real 3, joining two
  // voices for good.
  for (std::int64_t number : *numbers) {
    std::int64_t moved = 0;
    if (__builtin_add_overflow(number, offset, &moved)) return std::unexpected(failure(SessionEditErrorKind::sessionMerge));
    const std::string oldKey = core::remoteSpeakerKey(number);
    const std::string newKey = core::remoteSpeakerKey(moved);
    // These four columns refer to the same voice by its key, so they change together for each
    // number. Leaving one out would detach segments, owners or merged_into links from their
    // speaker row.
    for (std::string_view sql : {
             "UPDATE transcript_segments SET speaker_id = ? WHERE session_id = ? AND speaker_id = ?",
             "UPDATE action_items SET owner_speaker_key = ? WHERE session_id = ? AND owner_speaker_key = ?",
             "UPDATE session_speakers SET speaker_key = ? WHERE session_id = ? AND speaker_key = ?",
             "UPDATE session_speakers SET merged_into = ? WHERE session_id = ? AND merged_into = ?",
         }) {
      if (auto ran = db.run(sql, newKey, sessionID, oldKey); !ran) return std::unexpected(ran.error());
    }
  }
  return {};
}

// Fits the session's bounds to its segments, clears its enrichment marks and
// resets what was derived from its old transcript.
Done refreshEditedSession(Connection& db, std::string_view sessionID, bool externalRetry, std::int64_t now) {
  // The bounds come from the segments stored under this id at this moment, so callers move
  // segments first; with no segments MIN and MAX yield NULL. The attempted mark becomes 0 when
  // externalRetry is true and 1 when it is false.
  if (auto fitted = db.run(
          "UPDATE sessions SET\n"
          "  started_at = (SELECT MIN(started_at) FROM transcript_segments WHERE session_id = sessions.id),\n"
          "  ended_at = (SELECT MAX(ended_at) FROM transcript_segments WHERE session_id = sessions.id),\n"
          "  enriched_by = NULL, enriched_fallback = NULL, enriched_attempted_external = ?\n"
          "WHERE id = ?",
          externalRetry ? 0 : 1, sessionID);
      !fitted) {
    return std::unexpected(fitted.error());
  }
  // The reset's error carries a database error or none; the second case is reported as
  // invalidDate.
  if (auto reset = resetSessionDerivedData(db, sessionID, now); !reset) {
    if (reset.error().sql) return std::unexpected(SessionEditError(*reset.error().sql));
    return std::unexpected(failure(SessionEditErrorKind::invalidDate));
  }
  return {};
}

// Returns the chosen ids in session order, the first of which becomes the merge target, or fails
// with sessionMerge if they can't be merged.
std::expected<std::vector<std::string>, SessionEditError> mergeOrder(Connection& db,
                                                                     std::span<const std::string> sessionIDs,
                                                                     const platform::Calendar& calendar) {
  // The set drops ids passed more than once.
  const std::set<std::string> ids(sessionIDs.begin(), sessionIDs.end());
  // Every stored session is loaded, not just the chosen ones, because the order is built over all
  // of them before it is asked about the chosen ids.
  auto statement = db.prepare("SELECT id, started_at FROM sessions");
  if (!statement) return std::unexpected(statement.error());
  auto starts = statement->fetchAll([](Statement& row) -> std::expected<core::SessionStart, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto startedAt = row.int64(1);
    if (!startedAt) return std::unexpected(startedAt.error());
    return core::SessionStart{std::move(*id), platform::dateFromMillisecondsSince1970(*startedAt)};
  });
  if (!starts) return std::unexpected(starts.error());
  const core::SessionOrder order(std::move(*starts), calendar);
  // Any value from mergeBlock refuses the merge; the caller learns only sessionMerge, not the
  // particular reason.
  if (order.mergeBlock(ids, std::nullopt)) return std::unexpected(failure(SessionEditErrorKind::sessionMerge));
  auto ordered = order.orderedIDs(ids);
  // mergeSessions takes front() of this list, so an empty one must not get through.
  if (ordered.empty()) return std::unexpected(failure(SessionEditErrorKind::sessionMerge));
  return ordered;
}

// Carries session `merged` into `target` and deletes it (steps after the renumbering).
Done moveIntoTarget(Connection& db, const std::string& merged, const std::string& target, std::int64_t now) {
  // The statements match speakers by key alone, so the renumbering has to come first: otherwise
  // "remote-1" of both sessions would be taken for one speaker. OR IGNORE leaves a speaker row
  // with the merged session when its key conflicts with one in the target; the statement before it
  // has already carried over a name the user gave there.
  const std::vector<std::pair<std::string_view, bool>> statements = {
      // A name the user gave in the merged session fills the target's same key
      // unless the user named it there too. (true: bound ?1 merged, ?2 target)
      {"UPDATE session_speakers SET user_name = (SELECT l.user_name FROM session_speakers l\n"
       "    WHERE l.session_id = ?1 AND l.speaker_key = session_speakers.speaker_key), is_user_set = 1\n"
       "WHERE session_id = ?2 AND is_user_set = 0 AND EXISTS (SELECT 1 FROM session_speakers l\n"
       "    WHERE l.session_id = ?1 AND l.speaker_key = session_speakers.speaker_key AND l.is_user_set = 1)",
       true},
      {"UPDATE OR IGNORE session_speakers SET session_id = ? WHERE session_id = ?", false},
      // A once-per-session run of the merged session goes when the same
      // automation already ran once for the target.
      {"DELETE FROM automation_runs WHERE id IN (SELECT l.run_id FROM automation_run_sessions l\n"
       "  WHERE l.session_id = ?1 AND l.automation_trigger IN ('ended', 'enriched')\n"
       "    AND EXISTS (SELECT 1 FROM automation_run_sessions h WHERE h.session_id = ?2 AND h.automation_id = "
       "l.automation_id\n"
       "      AND h.automation_trigger IN ('ended', 'enriched') AND h.run_id <> l.run_id))",
       true},
  };
  for (const auto& [sql, mergedFirst] : statements) {
    // The flag picks the binding order. Statements with ?1 and ?2 take merged, then target; the
    // plain one sets the new id first and so takes target, then merged. Swapped, it would move the
    // target's speakers into the session about to be deleted.
    auto ran = mergedFirst ? db.run(sql, merged, target) : db.run(sql, target, merged);
    if (!ran) return std::unexpected(ran.error());
  }
  // A run can be linked to both sessions, and the OR REPLACE below keeps the moved link in place
  // of the target's. If the merged link says 'found' while the target's says 'ended', it takes
  // over 'ended' first; otherwise the once-per-session mark would be lost and the checks for
  // 'ended' and 'enriched' would no longer see that run.
  if (auto found = db.run(
          "UPDATE automation_run_sessions SET automation_trigger = (SELECT h.automation_trigger FROM "
          "automation_run_sessions h\n"
          "    WHERE h.run_id = automation_run_sessions.run_id AND h.session_id = ?2)\n"
          "WHERE session_id = ?1 AND automation_trigger = ?3 AND EXISTS (SELECT 1 FROM automation_run_sessions h\n"
          "    WHERE h.run_id = automation_run_sessions.run_id AND h.session_id = ?2 AND h.automation_trigger <> ?3)",
          merged, target, std::string_view("found"));
      !found) {
    return std::unexpected(found.error());
  }
  // UPDATE OR REPLACE: the rows it replaces fire no delete trigger (recursive
  // triggers are off), so a thread or run linked to both sessions survives.
  for (std::string_view sql : {
           "UPDATE OR REPLACE automation_run_sessions SET session_id = ? WHERE session_id = ?",
           "UPDATE action_items SET session_id = ? WHERE session_id = ?",
           "UPDATE OR REPLACE assistant_thread_sessions SET session_id = ? WHERE session_id = ?",
           "UPDATE transcript_segments SET session_id = ? WHERE session_id = ?",
           "UPDATE attachments SET session_id = ? WHERE session_id = ?",
       }) {
    if (auto moved = db.run(sql, target, merged); !moved) return std::unexpected(moved.error());
  }
  if (auto links = mergeNoteLinks(db, merged, target); !links) return std::unexpected(links.error());
  // Deletion comes last, once the rows to be kept carry the target's id.
  if (auto deleted = deleteSession(db, merged, now); !deleted) return std::unexpected(deleted.error());
  return {};
}

// The notes that are not blank after trimming, as they are, joined by a blank line.
std::string joinedNotes(const std::vector<std::optional<std::string>>& notes) {
  std::string joined;
  // A flag rather than the index decides on the separator, because skipped notes at the front must
  // not leave a leading blank line. A missing note, "a", a blank one and "b" give "a", a blank
  // line, "b"; with nothing usable the result is empty.
  bool first = true;
  for (const auto& note : notes) {
    if (!note || platform::trimmedWhiteSpace(*note).empty()) continue;
    if (!first) joined += "\n\n";
    joined += *note;
    first = false;
  }
  return joined;
}

// Copies the new session's speakers from the old one under their new keys
// and renames its segments' numbered voices from "remote-1" in order of
// appearance. Returns the map from old to new keys.
std::expected<std::map<std::string, std::string>, SqlError> splitSpeakers(Connection& db, std::string_view oldID,
                                                                          std::string_view newID) {
  // Reads one key for each segment already moved to the new session. A segment without speaker_id
  // counts as 'self' or 'remote' by its role, so that the speaker row under that key is copied as
  // well.
  auto keys = optionalTextColumn(db,
                            "SELECT COALESCE(t.speaker_id, CASE t.speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END) "
                            "FROM transcript_segments t WHERE t.session_id = ? ORDER BY t.started_at, t.seq",
                            newID);
  if (!keys) return std::unexpected(keys.error());
  std::map<std::string, std::string> renamed;
  std::set<std::string> distinct;
  std::int64_t next = 1;
  for (const auto& key : *keys) {
    if (!key) continue;
    distinct.insert(*key);
    // Numbers follow first appearance: segments of "remote-4", "self", "remote-2", "remote-4" map
    // "remote-4" to "remote-1" and "remote-2" to itself. "self" gets no entry and keeps its key.
    if (core::remoteSpeakerNumber(*key) && !renamed.contains(*key)) renamed[*key] = core::remoteSpeakerKey(next++);
  }
  const auto newKey = [&](const std::string& key) {
    auto found = renamed.find(key);
    return found == renamed.end() ? std::nullopt : std::optional(found->second);
  };
  for (const std::string& key : distinct) {
    auto into = optionalTextColumn(db, "SELECT merged_into FROM session_speakers WHERE session_id = ? AND speaker_key = ?",
                              oldID, key);
    if (!into) return std::unexpected(into.error());
    std::optional<std::string> mergedInto;
    // If the voice merged into does not occur in the new session, newKey finds nothing and the
    // copy gets a NULL link, since the old key would name no speaker there or even a different
    // one.
    if (!into->empty() && into->front()) mergedInto = newKey(*into->front());
    // Rows are copied, not moved, because the old session may still have segments of the same
    // voice. A key without a speaker row in the old session selects nothing and adds nothing.
    if (auto copied = db.run(
            "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, auto_segment_id, user_name, "
            "is_user_set,\n"
            "  merged_into, remembered_voice_id, remembered_voice_state)\n"
            "SELECT ?, ?, auto_name, auto_source, auto_segment_id, user_name, is_user_set, ?, remembered_voice_id, "
            "remembered_voice_state\n"
            "FROM session_speakers WHERE session_id = ? AND speaker_key = ?",
            newID, newKey(key).value_or(key), mergedInto, oldID, key);
        !copied) {
      return std::unexpected(copied.error());
    }
  }
  // Old and new keys can overlap, so renamed segments first carry a "~". With "remote-1" and
  // "remote-2" trading places, direct updates would turn 1 into 2 and then all of them into 1; the
  // mark keeps renamed rows out of the later WHERE clauses.
  for (const auto& [oldKey, key] : renamed) {
    if (auto marked = db.run("UPDATE transcript_segments SET speaker_id = ? WHERE session_id = ? AND speaker_id = ?",
                             "~" + key, newID, oldKey);
        !marked) {
      return std::unexpected(marked.error());
    }
  }
  // The mark may go only after the last rename. SQL counts characters from 1, so substr from 2
  // drops just the "~".
  if (auto unmarked = db.run(
          "UPDATE transcript_segments SET speaker_id = substr(speaker_id, 2) WHERE session_id = ? AND speaker_id LIKE '~%'",
          newID);
      !unmarked) {
    return std::unexpected(unmarked.error());
  }
  return renamed;
}

// Gives the new session a finished copy, without result, of each
// once-per-session run of the old one, so those automations do not run again.
std::expected<void, SqlError> copyOnceRuns(Connection& db, std::string_view oldID, std::string_view newID,
                                           std::int64_t now) {
  // 'ended' and 'enriched' are the once-per-session triggers, the same pair that moveIntoTarget
  // checks. Runs linked by another trigger are not copied.
  auto runs = optionalTextColumn(
      db, "SELECT run_id FROM automation_run_sessions WHERE session_id = ? AND automation_trigger IN ('ended', 'enriched')",
      oldID);
  if (!runs) return std::unexpected(runs.error());
  for (const auto& run : *runs) {
    if (!run) continue;
    const std::string copy = platform::UUID::random().text();
    // A pending or running original is copied as 'skipped' and ended now, so the copy does not
    // stand as open work. Other states keep their status and end time; the result is NULL and
    // marked as cleared in either case.
    if (auto inserted = db.run(
            "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, started_at, ended_at, "
            "result, note,\n"
            "  is_result_cleared, period_start, period_end)\n"
            "SELECT ?, automation_id, automation_trigger,\n"
            "  CASE WHEN status IN ('pending', 'running') THEN 'skipped' ELSE status END, queued_at, started_at,\n"
            "  CASE WHEN status IN ('pending', 'running') THEN ? ELSE ended_at END, NULL, note, 1, period_start, "
            "period_end\n"
            "FROM automation_runs WHERE id = ?",
            copy, now, *run);
        !inserted) {
      return inserted;
    }
    // Automation and trigger are read from the copy just inserted, so this has to come second. If
    // the original run had no row, both inserts add nothing.
    if (auto linked = db.run(
            "INSERT INTO automation_run_sessions (run_id, session_id, automation_id, automation_trigger)\n"
            "SELECT ?, ?, automation_id, automation_trigger FROM automation_runs WHERE id = ?",
            copy, newID, copy);
        !linked) {
      return linked;
    }
  }
  return {};
}

}  // namespace

std::expected<SessionEditResult, SessionEditError> mergeSessions(Store& store, std::span<const std::string> sessionIDs,
                                                                 bool externalRetry,
                                                                 const platform::Calendar& calendar) {
  const std::int64_t now = currentTimeMilliseconds();
  // The sessions merged away go, and the merged one's title, counterpart,
  // events and automatic speaker names with its derived data.
  return store.writeDeleting([&](Connection& db) -> std::expected<SessionEditResult, SessionEditError> {
    auto ordered = mergeOrder(db, sessionIDs, calendar);
    if (!ordered) return std::unexpected(ordered.error());
    // A reference into the ordered list, which stays unchanged until the callback returns.
    const std::string& target = ordered->front();

    // The offset is the highest number taken so far in the target; it grows with each session
    // folded in.
    auto offset = highestRemoteNumber(db, target);
    if (!offset) return std::unexpected(offset.error());
    auto targetNote = storedNote(db, target);
    if (!targetNote) return std::unexpected(targetNote.error());
    std::vector<std::optional<std::string>> notes{std::move(*targetNote)};

    for (std::size_t i = 1; i < ordered->size(); ++i) {
      const std::string& merged = (*ordered)[i];
      // Read before the renumbering, which would add the offset to it. If the target uses numbers
      // up to 2 and the next sessions up to 3 and 1, the first moves 1 to 3 onto 3 to 5, the
      // offset becomes 5, and the last one's 1 becomes 6.
      auto own = highestRemoteNumber(db, merged);
      if (!own) return std::unexpected(own.error());
      if (auto renumbered = renumberRemoteSpeakers(db, merged, *offset); !renumbered) {
        return std::unexpected(renumbered.error());
      }
      // The note must be read before moveIntoTarget deletes the session that holds it.
      auto note = storedNote(db, merged);
      if (!note) return std::unexpected(note.error());
      notes.push_back(std::move(*note));
      if (auto moved = moveIntoTarget(db, merged, target, now); !moved) return std::unexpected(moved.error());
      if (__builtin_add_overflow(*offset, *own, &*offset)) {
        return std::unexpected(failure(SessionEditErrorKind::sessionMerge));
      }
    }

    // Notes stand in session order, the target's own first. If none has text, the column is set to
    // NULL rather than to an empty string.
    const std::string combined = joinedNotes(notes);
    if (auto stored = db.run("UPDATE sessions SET note = ? WHERE id = ?",
                             combined.empty() ? std::nullopt : std::optional<std::string>(combined), target);
        !stored) {
      return std::unexpected(stored.error());
    }
    // Gets the same text as the note column, an empty one included, so that the chunks and the
    // note agree.
    if (auto chunks = rebuildNoteChunks(db, NoteChunkOwnerKind::session, target, "", combined); !chunks) {
      return std::unexpected(chunks.error());
    }
    // Runs after the last session has moved in, so the bounds span the segments of all of them.
    if (auto refreshed = refreshEditedSession(db, target, externalRetry, now); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    if (auto jobs = deleteOrphanJobs(db); !jobs) return std::unexpected(jobs.error());
    // Counted after the moves: the result reports all segments of the merged session, not just
    // those that were added.
    auto lines = integerOrZero(db, "SELECT COUNT(*) FROM transcript_segments WHERE session_id = ?", target);
    if (!lines) return std::unexpected(lines.error());
    return SessionEditResult{target, *lines};
  });
}

std::expected<SessionEditResult, SessionEditError> splitSession(Store& store, std::string_view sessionID,
                                                                std::string_view segmentID, bool externalRetry) {
  const std::int64_t now = currentTimeMilliseconds();
  // Both sessions' derived data goes: their titles, counterparts, events and
  // automatic speaker names.
  return store.writeDeleting([&](Connection& db) -> std::expected<SessionEditResult, SessionEditError> {
    // Both ids must match, so a segment belonging to another session counts as not found and ends
    // in sessionSplit.
    auto at = db.prepare("SELECT started_at, seq FROM transcript_segments WHERE id = ? AND session_id = ?", segmentID,
                         sessionID);
    if (!at) return std::unexpected(at.error());
    auto split = at->fetchOne([](Statement& row) -> std::expected<std::pair<std::int64_t, std::int64_t>, SqlError> {
      auto startedAt = row.int64(0);
      if (!startedAt) return std::unexpected(startedAt.error());
      auto seq = row.int64(1);
      if (!seq) return std::unexpected(seq.error());
      return std::pair(*startedAt, *seq);
    });
    if (!split) return std::unexpected(split.error());
    if (!*split) return std::unexpected(failure(SessionEditErrorKind::sessionSplit));
    const auto [startedAt, seq] = **split;

    auto all = integerOrZero(db, "SELECT COUNT(*) FROM transcript_segments WHERE session_id = ?", sessionID);
    if (!all) return std::unexpected(all.error());
    // Segments are ordered by start, with seq deciding between equal starts. For (100, 1), (200,
    // 2), (200, 3), a split at (200, 3) moves one segment and a split at (200, 2) moves two. The
    // chosen segment itself is included, so the count is at least 1.
    auto moving = integerOrZero(db,
                            "SELECT COUNT(*) FROM transcript_segments WHERE session_id = ? AND (started_at > ? OR "
                            "(started_at = ? AND seq >= ?))",
                            sessionID, startedAt, startedAt, seq);
    if (!moving) return std::unexpected(moving.error());
    // Splitting at the first segment would move everything and leave the old session empty, so it
    // is refused before anything is written.
    if (*moving >= *all) return std::unexpected(failure(SessionEditErrorKind::sessionSplit));

    const std::string newID = platform::UUID::random().text();
    // The copied bounds are provisional; refreshEditedSession replaces them at the end. The note
    // is not among the copied columns, so it stays with the old session.
    if (auto created = db.run(
            "INSERT INTO sessions (id, started_at, ended_at, primary_app_bundle_id, primary_app_name)\n"
            "SELECT ?, started_at, ended_at, primary_app_bundle_id, primary_app_name FROM sessions WHERE id = ?",
            newID, sessionID);
        !created) {
      return std::unexpected(created.error());
    }
    // Uses the same condition as the count above; if the two drift apart, the returned number no
    // longer matches the rows moved.
    if (auto moved = db.run(
            "UPDATE transcript_segments SET session_id = ? WHERE session_id = ? AND (started_at > ? OR (started_at = ? "
            "AND seq >= ?))",
            newID, sessionID, startedAt, startedAt, seq);
        !moved) {
      return std::unexpected(moved.error());
    }
    // Has to follow the move, because it finds the voices through the new session's segments while
    // their speaker rows are still under the old id.
    auto speakers = splitSpeakers(db, sessionID, newID);
    if (!speakers) return std::unexpected(speakers.error());
    // The old session keeps its threads, and the new one is linked to the same threads in
    // addition.
    if (auto threads = db.run(
            "INSERT OR IGNORE INTO assistant_thread_sessions (thread_id, session_id) SELECT thread_id, ? FROM "
            "assistant_thread_sessions WHERE session_id = ?",
            newID, sessionID);
        !threads) {
      return std::unexpected(threads.error());
    }

    // Commitments grounded only in moved segments follow them.
    auto grounded = db.prepare(
        "SELECT id, owner_speaker_key FROM action_items\n"
        "WHERE session_id = ? AND segment_ids <> '[]' AND json_valid(segment_ids) AND NOT EXISTS (\n"
        "  SELECT 1 FROM json_each(action_items.segment_ids) j\n"
        "  WHERE j.value NOT IN (SELECT id FROM transcript_segments WHERE session_id = ?))",
        sessionID, newID);
    // An item that cites segments on both sides stays with the old session. So does one with an
    // empty list, which needs its own test: NOT EXISTS over no elements would be true and would
    // move it.
    if (!grounded) return std::unexpected(grounded.error());
    // The list is read in full before the loop, which updates the very table the query selects
    // from.
    auto items = grounded->fetchAll(
        [](Statement& row) -> std::expected<std::pair<std::string, std::optional<std::string>>, SqlError> {
          auto id = row.text(0);
          if (!id) return std::unexpected(id.error());
          auto owner = row.optionalText(1);
          if (!owner) return std::unexpected(owner.error());
          return std::pair(std::move(*id), std::move(*owner));
        });
    if (!items) return std::unexpected(items.error());
    for (const auto& [id, owner] : *items) {
      std::optional<std::string> newOwner;
      if (owner) {
        // An owner renamed by splitSpeakers gets its new key. For others, such as "self", newOwner
        // stays empty and COALESCE keeps the stored key.
        if (auto found = speakers->find(*owner); found != speakers->end()) newOwner = found->second;
      }
      if (auto moved = db.run(
              "UPDATE action_items SET session_id = ?, owner_speaker_key = COALESCE(?, owner_speaker_key) WHERE id = ?",
              newID, newOwner, id);
          !moved) {
        return std::unexpected(moved.error());
      }
    }

    if (auto runs = copyOnceRuns(db, sessionID, newID, now); !runs) return std::unexpected(runs.error());
    // Links attached at or after the start of the split segment go to the new session; earlier
    // ones stay.
    if (auto links = db.run("UPDATE note_links SET session_id = ? WHERE session_id = ? AND attached_at >= ?", newID,
                            sessionID, startedAt);
        !links) {
      return std::unexpected(links.error());
    }
    // A dismissal is copied, so it holds for both halves; suggestions in other states remain with
    // the old session only.
    if (auto dismissed = db.run(
            "INSERT OR IGNORE INTO link_suggestions (note_id, session_id, state, near_at)\n"
            "SELECT note_id, ?, 'dismissed', NULL FROM link_suggestions WHERE session_id = ? AND state = 'dismissed'",
            newID, sessionID);
        !dismissed) {
      return std::unexpected(dismissed.error());
    }
    // Both need new bounds: the new session still has the full range copied from the old one, and
    // the old one has lost its tail.
    for (std::string_view id : {std::string_view(sessionID), std::string_view(newID)}) {
      if (auto refreshed = refreshEditedSession(db, id, externalRetry, now); !refreshed) {
        return std::unexpected(refreshed.error());
      }
    }
    // Unlike a merge, which reports the target and its total, this reports the new session and
    // only the segments moved into it.
    return SessionEditResult{newID, *moving};
  });
}

std::expected<void, SessionEditError> updateSessionNote(Store& store, std::string_view note,
                                                        std::string_view sessionID,
                                                        const std::optional<std::optional<std::string>>& expected) {
  // The limit applies to the trimmed text, which is also what gets stored, so surrounding white
  // space doesn't count. Length is measured in graphemes, not bytes.
  const std::string_view trimmed = platform::trimmedWhiteSpace(note);
  if (platform::graphemeCountExceeds(trimmed, sessionNoteLimit)) {
    return std::unexpected(failure(SessionEditErrorKind::noteTooLong));
  }
  return store.write([&](Connection& db) -> Done {
    // Read inside the same write as the update, so the comparison below applies to the note being
    // replaced. An empty list means the session is missing; a NULL note still gives one entry.
    auto stored = optionalTextColumn(db, "SELECT note FROM sessions WHERE id = ?", sessionID);
    if (!stored) return std::unexpected(stored.error());
    if (stored->empty()) return std::unexpected(failure(SessionEditErrorKind::sessionNoteSessionMissing));
    // Three cases: nothing passed skips the check; a passed none requires the stored note to be
    // NULL; a passed text must be canonically equal to it, so a composed and a decomposed "é"
    // count as the same.
    if (expected) {
      const auto& current = stored->front();
      const bool same = !*expected ? !current : current && platform::canonicallyEqual(**expected, *current);
      if (!same) return std::unexpected(failure(SessionEditErrorKind::noteChanged));
    }
    // A blank note is stored as NULL, so a later caller has to expect none, not an empty string.
    if (auto written = db.run("UPDATE sessions SET note = ? WHERE id = ?",
                              trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed), sessionID);
        !written) {
      return std::unexpected(written.error());
    }
    // The chunks are rebuilt from the trimmed text, in step with the column, even when the note
    // has been emptied.
    if (auto chunks = rebuildNoteChunks(db, NoteChunkOwnerKind::session, sessionID, "", trimmed); !chunks) {
      return std::unexpected(chunks.error());
    }
    return {};
  });
}

}  // namespace nuvaro::store
