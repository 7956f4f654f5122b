/*
 * Keeps the per-session speaker rows that say which speaker is shown as another and which
 * remembered voice was matched to it. A merge only sets a pointer on the speaker's row, so undoing
 * it means clearing that pointer; the segments are not rewritten. Voice matches move a row between
 * a name given by the voice, an open question and a refusal, and a refusal blocks later matches.
 * Each operation checks and writes inside one store transaction, so its checks still hold when the
 * row is written.
 */
#include "store/writer/speaker_writes.h"

#include <optional>

#include "core/capture/speaker_keys.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// The one boolean-or-NULL that `sql` selects; none for no row or NULL.
template <class... Vs>
std::expected<std::optional<bool>, SqlError> optionalFlag(Connection& db, std::string_view sql, const Vs&... values) {
  auto statement = db.prepare(sql, values...);
  if (!statement) return std::unexpected(statement.error());
  auto found = statement->fetchOne([](Statement& row) { return row.optionalBoolean(0); });
  if (!found) return std::unexpected(found.error());
  // The outer optional is the row and the inner one the column, so a missing row and a NULL both
  // come back as none.
  return found->value_or(std::nullopt);
}

// Whether some segment of the session speaks with `key`, or some speaker of
// it is merged into `key`.
std::expected<bool, SqlError> isPresent(Connection& db, std::string_view sessionID, std::string_view key) {
  // A segment without a speaker_id counts under its role: 'self' for the user's own, 'remote' for
  // any other. The second EXISTS covers a key that no segment uses but that others are merged
  // into.
  auto present = optionalFlag(db,
                              "SELECT EXISTS (SELECT 1 FROM transcript_segments t WHERE t.session_id = ? AND "
                              "COALESCE(t.speaker_id, CASE t.speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END) = ?)\n"
                              "  OR EXISTS (SELECT 1 FROM session_speakers WHERE session_id = ? AND merged_into = ?)",
                              sessionID, key, sessionID, key);
  if (!present) return std::unexpected(present.error());
  return present->value_or(false);
}

// Has to run in the transaction that writes the merge. It keeps merges one level deep, so that
// following merged_into once always reaches the speaker to show.
std::expected<void, SpeakerMergeError> checkMerge(Connection& db, std::string_view key, std::string_view sessionID,
                                                  std::string_view target) {
  const auto refused = std::unexpected(SpeakerMergeError{});
  // Settled without a query; a key that yields no remote speaker number, such as "self", is
  // refused on either side.
  if (!core::remoteSpeakerNumber(key) || !core::remoteSpeakerNumber(target) || key == target) return refused;
  for (std::string_view present : {key, target}) {
    auto found = isPresent(db, sessionID, present);
    if (!found) return std::unexpected(found.error());
    if (!*found) return refused;
  }
  auto targetMerged = db.prepare("SELECT merged_into FROM session_speakers WHERE session_id = ? AND speaker_key = ?",
                                 sessionID, target);
  if (!targetMerged) return std::unexpected(targetMerged.error());
  auto into = targetMerged->fetchOne([](Statement& row) { return row.optionalText(0); });
  if (!into) return std::unexpected(into.error());
  // With remote-2 already merged into remote-3, merging remote-1 into remote-2 would make the
  // chain 1 to 2 to 3. A missing row or a NULL merged_into means the target stands for itself.
  if (into->value_or(std::nullopt)) return refused;
  auto mergedIntoKey = optionalFlag(
      db, "SELECT EXISTS (SELECT 1 FROM session_speakers WHERE session_id = ? AND merged_into = ?)", sessionID, key);
  if (!mergedIntoKey) return std::unexpected(mergedIntoKey.error());
  // The other way to a chain: with remote-3 merged into remote-1, merging remote-1 into remote-2
  // would leave remote-3 pointing at a merged speaker.
  if (mergedIntoKey->value_or(false)) return refused;
  return {};
}

}  // namespace

std::expected<void, SpeakerMergeError> mergeSpeaker(Store& store, std::string_view speakerKey,
                                                    std::string_view sessionID, std::string_view targetKey) {
  return store.write([&](Connection& db) -> std::expected<void, SpeakerMergeError> {
    if (auto checked = checkMerge(db, speakerKey, sessionID, targetKey); !checked) return checked;
    // A speaker known only from its segments may have no row yet, hence the insert. On conflict
    // only merged_into changes, so names and voice state survive the merge.
    if (auto merged = db.run("INSERT INTO session_speakers (session_id, speaker_key, merged_into) VALUES (?, ?, ?)\n"
                             "ON CONFLICT (session_id, speaker_key) DO UPDATE SET merged_into = excluded.merged_into",
                             sessionID, speakerKey, targetKey);
        !merged) {
      return std::unexpected(merged.error());
    }
    return {};
  });
}

std::expected<void, SqlError> unmergeSpeaker(Store& store, std::string_view speakerKey, std::string_view sessionID) {
  return store.write([&](Connection& db) {
    // An update without an insert: when the speaker has no row, nothing matches and the call still
    // succeeds.
    return db.run("UPDATE session_speakers SET merged_into = NULL WHERE session_id = ? AND speaker_key = ?", sessionID,
                  speakerKey);
  });
}

std::expected<void, SqlError> applyRememberedVoice(Store& store, const RememberedVoiceMatch& match,
                                                   std::string_view voiceID, std::string_view speakerKey,
                                                   std::string_view sessionID) {
  return store.write([&](Connection& db) -> std::expected<void, SqlError> {
    // A NULL result (its columns NULL) lets the match through, as no row does.
    auto guarded = optionalFlag(db,
                                "SELECT is_user_set = 1 OR auto_source IN ('introduction', 'reference') OR "
                                "remembered_voice_state = 'declined'\n"
                                "FROM session_speakers WHERE session_id = ? AND speaker_key = ?",
                                sessionID, speakerKey);
    if (!guarded) return std::unexpected(guarded.error());
    // SQL's three-valued OR decides here: is_user_set 0 with the other two columns NULL gives
    // NULL, so the match is written, while a 'declined' state gives true whatever the rest holds.
    // Being guarded counts as success, so the caller cannot tell it from a written match.
    if (guarded->value_or(false)) return {};
    if (const auto* sure = std::get_if<RememberedVoiceMatch::Auto>(&match.value)) {
      // auto_segment_id is cleared because a name from a voice rests on no segment, and the NULL
      // state closes a question left by an earlier match.
      return db.run(
          "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, remembered_voice_id) "
          "VALUES (?, ?, ?, 'voice', ?)\n"
          "ON CONFLICT (session_id, speaker_key) DO UPDATE SET auto_name = excluded.auto_name, auto_source = 'voice',\n"
          "  auto_segment_id = NULL, remembered_voice_id = excluded.remembered_voice_id, remembered_voice_state = NULL",
          sessionID, speakerKey, sure->name, voiceID);
    }
    // An open question touches neither auto_name nor auto_source, so the speaker keeps the name it
    // is shown with until the user answers.
    return db.run(
        "INSERT INTO session_speakers (session_id, speaker_key, remembered_voice_id, remembered_voice_state) "
        "VALUES (?, ?, ?, 'ask')\n"
        "ON CONFLICT (session_id, speaker_key) DO UPDATE SET remembered_voice_id = excluded.remembered_voice_id,\n"
        "  remembered_voice_state = 'ask'",
        sessionID, speakerKey, voiceID);
  });
}

std::expected<void, SqlError> declineRememberedVoice(Store& store, std::string_view speakerKey,
                                                     std::string_view sessionID) {
  // The name the voice gave goes.
  return store.writeDeleting([&](Connection& db) {
    // SQLite evaluates every right-hand side against the row as it was before the update, so all
    // three CASEs see the old auto_source even though one of them clears it. A row is inserted
    // even for a speaker without one, since the refusal has to be stored to block later matches.
    return db.run(
        "INSERT INTO session_speakers (session_id, speaker_key, remembered_voice_state) VALUES (?, ?, 'declined')\n"
        "ON CONFLICT (session_id, speaker_key) DO UPDATE SET\n"
        "  auto_name = CASE WHEN auto_source = 'voice' THEN NULL ELSE auto_name END,\n"
        "  auto_segment_id = CASE WHEN auto_source = 'voice' THEN NULL ELSE auto_segment_id END,\n"
        "  auto_source = CASE WHEN auto_source = 'voice' THEN NULL ELSE auto_source END,\n"
        "  remembered_voice_id = NULL, remembered_voice_state = 'declined'",
        sessionID, speakerKey);
  });
}

std::expected<void, SqlError> forgetRememberedVoice(Store& store, std::string_view voiceID) {
  return store.write([&](Connection& db) {
    // Declining already set remembered_voice_id to NULL, so refused rows do not match the WHERE.
    // auto_name and auto_source are left alone, which is how names given by the voice outlive it.
    return db.run(
        "UPDATE session_speakers SET remembered_voice_id = NULL,\n"
        "  remembered_voice_state = CASE WHEN remembered_voice_state = 'ask' THEN NULL ELSE remembered_voice_state END\n"
        "WHERE remembered_voice_id = ?",
        voiceID);
  });
}

}  // namespace nuvaro::store
