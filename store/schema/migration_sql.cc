/*
 * Holds the SQL that takes a store from an empty file to the current schema, one compile-time
 * string per migration, and hands out a string by its zero-based position. That position pairs
 * each string with the identifier at the same place in the identifier list. The steps build on one
 * another, altering or referencing tables that earlier ones made, so they work only in order. Some
 * also move or clear existing rows, which makes them unfit to run twice. The ON DELETE actions
 * take effect only on connections where SQLite's foreign key enforcement is on.
 */
#include "store/schema/migration_sql.h"

#include <array>

#include "store/schema/migration_identifiers.h"

namespace nuvaro::store {
namespace {

// The full-text triggers of transcript_segments: created by the first
// migration and again after the second one has rebuilt the table.
#define NUVARO_SEGMENT_TRIGGERS                                                    \
  "CREATE TRIGGER segments_ai AFTER INSERT ON transcript_segments BEGIN\n"          \
  "  INSERT INTO transcript_fts (rowid, text) VALUES (new.seq, new.text);\n"       \
  "END;\n"                                                                         \
  "CREATE TRIGGER segments_ad AFTER DELETE ON transcript_segments BEGIN\n"          \
  "  INSERT INTO transcript_fts (transcript_fts, rowid, text)\n"                   \
  "    VALUES ('delete', old.seq, old.text);\n"                                    \
  "END;\n"

// SQLite drops a table's indexes along with the table, so the rebuild in the second migration has
// to create these again. It can reuse the names only because it does so after the old table is
// gone.
#define NUVARO_SEGMENT_INDEXES                                                     \
  "CREATE INDEX idx_segments_session ON transcript_segments (session_id);\n"       \
  "CREATE INDEX idx_segments_started ON transcript_segments (started_at);\n"

// seq is the table's rowid, and the full-text table uses it to find a row's text, which it reads
// from transcript_segments instead of keeping a copy. The index therefore follows the table only
// through the triggers, and these cover inserts and deletes, not updates of text. The trigram
// tokenizer indexes runs of three characters, so a search can hit the middle of a word, but a term
// of one or two characters has no trigram to match. The macros join the raw strings as adjacent
// literals.
constexpr std::string_view kV1 = R"sql(
CREATE TABLE transcript_segments (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  session_id TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  source TEXT NOT NULL,
  app_bundle_id TEXT,
  app_name TEXT,
  window_title TEXT,
  text TEXT NOT NULL,
  confidence REAL,
  speaker_id TEXT,
  speaker_role TEXT,
  speaker_display_name TEXT,
  speaker_confidence REAL
);
)sql" NUVARO_SEGMENT_INDEXES R"sql(
CREATE VIRTUAL TABLE transcript_fts USING fts5 (
  text, content = 'transcript_segments', content_rowid = 'seq', tokenize = 'trigram'
);
)sql" NUVARO_SEGMENT_TRIGGERS;

// The segments table is rebuilt so that session_id references sessions. The
// triggers are dropped first and made again last, so the copy and the drop
// neither double nor empty the full-text index; seq values are kept, so the
// index still matches the rebuilt rows.
constexpr std::string_view kV2 = R"sql(
DROP TRIGGER segments_ai;
DROP TRIGGER segments_ad;
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  primary_app_bundle_id TEXT,
  primary_app_name TEXT,
  title TEXT,
  summary TEXT,
  counterpart TEXT,
  enrichment_failed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE capture_gaps (
  id TEXT PRIMARY KEY,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  reason TEXT NOT NULL,
  source TEXT
);
CREATE TABLE transcript_segments_v2 (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  session_id TEXT REFERENCES sessions(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  source TEXT NOT NULL,
  app_bundle_id TEXT,
  app_name TEXT,
  window_title TEXT,
  text TEXT NOT NULL,
  confidence REAL,
  speaker_id TEXT,
  speaker_role TEXT,
  speaker_display_name TEXT,
  speaker_confidence REAL
);
INSERT INTO transcript_segments_v2 SELECT
  seq, id, session_id, started_at, ended_at, source, app_bundle_id, app_name,
  window_title, text, confidence, speaker_id, speaker_role, speaker_display_name,
  speaker_confidence
FROM transcript_segments;
DROP TABLE transcript_segments;
ALTER TABLE transcript_segments_v2 RENAME TO transcript_segments;
)sql" NUVARO_SEGMENT_INDEXES R"sql(
CREATE INDEX idx_sessions_started ON sessions (started_at);
CREATE INDEX idx_gaps_started ON capture_gaps (started_at);
)sql" NUVARO_SEGMENT_TRIGGERS;

// One value per key: a plain INSERT for a key that is already there fails, so changing a setting
// takes an update or an upsert.
constexpr std::string_view kV3 = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// target_id is plain text without a reference, so deleting a session removes its topics and action
// items through the cascades but leaves any job that names it. session_topics has no key, so the
// table itself accepts the same topic twice for one session. The 'open' default of
// action_items.status matters to saveEnrichedActionItems, which inserts rows without naming a
// status.
constexpr std::string_view kV4 = R"sql(
CREATE TABLE jobs (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE session_topics (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  topic TEXT NOT NULL
);
CREATE TABLE action_items (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open'
);
CREATE INDEX idx_jobs_status ON jobs (status, type);
CREATE INDEX idx_topics_session ON session_topics (session_id);
CREATE INDEX idx_actions_session ON action_items (session_id);
CREATE INDEX idx_sessions_counterpart ON sessions (counterpart);
)sql";

// Results enriched before summaries carried evidence are dropped, so those
// sessions are enriched again. A summary of '' marks a session judged too
// short to enrich and is kept.
constexpr std::string_view kV5 = R"sql(
CREATE TABLE summary_sentences (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  segment_ids TEXT NOT NULL
);
CREATE INDEX idx_sentences_session ON summary_sentences (session_id);
ALTER TABLE action_items ADD COLUMN segment_ids TEXT NOT NULL DEFAULT '[]';
DELETE FROM session_topics WHERE session_id IN (SELECT id FROM sessions WHERE summary <> '');
DELETE FROM action_items WHERE session_id IN (SELECT id FROM sessions WHERE summary <> '');
UPDATE sessions SET title = NULL, summary = NULL, counterpart = NULL WHERE summary <> '';
)sql";

// The partial unique index lets an event be superseded at most once: if B supersedes A, inserting
// C that also supersedes A fails, while any number of events may supersede nothing. Deleting A
// keeps B and sets its supersedes to NULL. Deleting a segment removes only its event_segments
// rows, so an event can outlive the segments it was drawn from; deleting the session removes the
// event itself.
constexpr std::string_view kV6 = R"sql(
CREATE TABLE events (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  said_at INTEGER NOT NULL,
  target_started_at INTEGER,
  target_ended_at INTEGER,
  supersedes TEXT REFERENCES events(id) ON DELETE SET NULL
);
CREATE TABLE event_segments (
  event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  segment_id TEXT NOT NULL REFERENCES transcript_segments(id) ON DELETE CASCADE,
  PRIMARY KEY (event_id, segment_id)
);
CREATE TABLE event_entities (
  event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (event_id, kind, name)
);
CREATE INDEX idx_events_session ON events (session_id);
CREATE INDEX idx_events_said ON events (said_at);
CREATE INDEX idx_events_target ON events (target_started_at);
CREATE UNIQUE INDEX idx_events_one_superseder ON events (supersedes) WHERE supersedes IS NOT NULL;
CREATE INDEX idx_event_segments_segment ON event_segments (segment_id);
CREATE INDEX idx_event_entities_name ON event_entities (name, kind);
)sql";

// Speaker names move from the segments to one row per session and speaker:
// the user's own voice is 'self', every other role is 'remote'.
constexpr std::string_view kV7 = R"sql(
CREATE TABLE session_speakers (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  speaker_key TEXT NOT NULL,
  auto_name TEXT,
  auto_source TEXT,
  auto_segment_id TEXT REFERENCES transcript_segments(id) ON DELETE SET NULL,
  user_name TEXT,
  is_user_set INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (session_id, speaker_key)
);
CREATE TABLE embeddings (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  model_id TEXT NOT NULL,
  vector BLOB NOT NULL,
  PRIMARY KEY (session_id, first_seq, model_id)
);
CREATE INDEX idx_embeddings_model ON embeddings (model_id, session_id);
INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set)
SELECT session_id,
       CASE WHEN speaker_role = 'self' THEN 'self' ELSE 'remote' END AS moved_key,
       MIN(speaker_display_name),
       1
FROM transcript_segments
WHERE session_id IS NOT NULL AND speaker_display_name IS NOT NULL
GROUP BY session_id, moved_key;
UPDATE transcript_segments SET speaker_display_name = NULL;
)sql";

// automation_trigger is repeated in automation_run_sessions because a partial index can test only
// columns of its own table. There it limits an automation to one run per session for 'ended' and
// 'enriched', while runs with other triggers may cover the same session again. The delete trigger
// ties a run to all its sessions: when a run covers A and B and A is deleted, the cascade removes
// A's link, the trigger removes the run, and the run's own cascade removes the link to B.
constexpr std::string_view kV8 = R"sql(
CREATE TABLE automation_runs (
  id TEXT PRIMARY KEY,
  automation_id TEXT NOT NULL,
  automation_trigger TEXT NOT NULL,
  status TEXT NOT NULL,
  queued_at INTEGER NOT NULL,
  started_at INTEGER,
  ended_at INTEGER,
  result TEXT,
  note TEXT,
  is_result_cleared INTEGER NOT NULL DEFAULT 0,
  period_start INTEGER,
  period_end INTEGER
);
CREATE INDEX idx_automation_runs_status ON automation_runs (status, queued_at);
CREATE TABLE automation_run_sessions (
  run_id TEXT NOT NULL REFERENCES automation_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  automation_id TEXT NOT NULL,
  automation_trigger TEXT NOT NULL,
  PRIMARY KEY (run_id, session_id)
);
CREATE INDEX idx_automation_run_sessions_session ON automation_run_sessions (session_id);
CREATE UNIQUE INDEX idx_automation_once ON automation_run_sessions (automation_id, session_id)
  WHERE automation_trigger IN ('ended', 'enriched');
CREATE TRIGGER automation_run_loses_a_session AFTER DELETE ON automation_run_sessions BEGIN
  DELETE FROM automation_runs WHERE id = OLD.run_id;
END;
)sql";

// Nullable and without a default, so sessions that exist already read as having no note.
constexpr std::string_view kV9 = R"sql(
ALTER TABLE sessions ADD COLUMN note TEXT;
)sql";

// No reference backs this column, so the database does not check that its value names a speaker of
// the same session, and deleting the row it names leaves the value in place.
constexpr std::string_view kV10 = R"sql(
ALTER TABLE session_speakers ADD COLUMN merged_into TEXT;
)sql";

// SQLite adds a NOT NULL column to an existing table only with a non-null default, hence the 0.
// Sessions enriched before this step get that 0 and NULL in the other two columns, so a reader has
// to accept a summary with no recorded enriched_by.
constexpr std::string_view kV11 = R"sql(
ALTER TABLE sessions ADD COLUMN enriched_by TEXT;
ALTER TABLE sessions ADD COLUMN enriched_fallback TEXT;
ALTER TABLE sessions ADD COLUMN enriched_attempted_external INTEGER NOT NULL DEFAULT 0;
)sql";

// Both columns are NULL for speakers stored before this step. Neither has a CHECK or a reference,
// so keeping the id and the state consistent is left to the code that writes them.
constexpr std::string_view kV12 = R"sql(
ALTER TABLE session_speakers ADD COLUMN remembered_voice_id TEXT;
ALTER TABLE session_speakers ADD COLUMN remembered_voice_state TEXT;
)sql";

// The commitment threads of the open items are made by the migration's code
// step after this SQL.
constexpr std::string_view kV13 = R"sql(
ALTER TABLE action_items ADD COLUMN owner TEXT NOT NULL DEFAULT 'me';
ALTER TABLE action_items ADD COLUMN owner_speaker_key TEXT;
ALTER TABLE action_items ADD COLUMN due_text TEXT NOT NULL DEFAULT '';
ALTER TABLE action_items ADD COLUMN due_at INTEGER;
ALTER TABLE action_items ADD COLUMN snoozed_until INTEGER;
ALTER TABLE action_items ADD COLUMN revision INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_actions_owner_due ON action_items (owner, status, due_at);
CREATE TABLE assistant_threads (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  action_item_id TEXT UNIQUE REFERENCES action_items(id) ON DELETE CASCADE,
  brief_day TEXT UNIQUE,
  scope TEXT,
  answer_target TEXT,
  created_at INTEGER NOT NULL,
  last_activity_at INTEGER NOT NULL,
  read_at INTEGER,
  closed_at INTEGER
);
CREATE INDEX idx_threads_activity ON assistant_threads (last_activity_at);
CREATE TABLE assistant_messages (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES assistant_threads(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  body TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_messages_thread ON assistant_messages (thread_id, created_at);
CREATE TABLE assistant_thread_sessions (
  thread_id TEXT NOT NULL REFERENCES assistant_threads(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  PRIMARY KEY (thread_id, session_id)
);
CREATE INDEX idx_thread_sessions_session ON assistant_thread_sessions (session_id);
CREATE TRIGGER assistant_thread_loses_a_session AFTER DELETE ON assistant_thread_sessions BEGIN
  DELETE FROM assistant_threads WHERE id = OLD.thread_id;
END;
)sql";

// Session notes become note chunks in the migration's code step after this SQL.
constexpr std::string_view kV14 = R"sql(
CREATE TABLE notes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  created_by TEXT
);
CREATE INDEX idx_notes_updated ON notes (updated_at);
CREATE TABLE attachments (
  id TEXT PRIMARY KEY,
  note_id TEXT REFERENCES notes(id) ON DELETE CASCADE,
  session_id TEXT REFERENCES sessions(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  text_status TEXT NOT NULL,
  CHECK ((note_id IS NULL) <> (session_id IS NULL))
);
CREATE INDEX idx_attachments_note ON attachments (note_id);
CREATE INDEX idx_attachments_session ON attachments (session_id);
CREATE TABLE note_chunks (
  id TEXT PRIMARY KEY,
  note_id TEXT REFERENCES notes(id) ON DELETE CASCADE,
  session_id TEXT REFERENCES sessions(id) ON DELETE CASCADE,
  attachment_id TEXT REFERENCES attachments(id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL,
  text TEXT NOT NULL,
  model_id TEXT,
  vector BLOB,
  CHECK ((note_id IS NOT NULL) + (session_id IS NOT NULL) + (attachment_id IS NOT NULL) = 1)
);
CREATE INDEX idx_note_chunks_note ON note_chunks (note_id);
CREATE INDEX idx_note_chunks_session ON note_chunks (session_id);
CREATE INDEX idx_note_chunks_attachment ON note_chunks (attachment_id);
CREATE VIRTUAL TABLE note_chunks_fts USING fts5 (
  text, content = 'note_chunks', content_rowid = 'rowid', tokenize = 'trigram'
);
CREATE TRIGGER note_chunks_ai AFTER INSERT ON note_chunks BEGIN
  INSERT INTO note_chunks_fts (rowid, text) VALUES (new.rowid, new.text);
END;
CREATE TRIGGER note_chunks_ad AFTER DELETE ON note_chunks BEGIN
  INSERT INTO note_chunks_fts (note_chunks_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
END;
)sql";

// ADD COLUMN cannot declare a column UNIQUE in SQLite, so the rule of one thread per newer event
// is a separate index. Its WHERE clause leaves out the threads that concern no event.
// older_event_id has no such index: two threads may share an older event as long as their newer
// ones differ. Deleting either event deletes the thread, and the thread's messages go with it.
constexpr std::string_view kV15 = R"sql(
ALTER TABLE assistant_threads ADD COLUMN newer_event_id TEXT REFERENCES events(id) ON DELETE CASCADE;
ALTER TABLE assistant_threads ADD COLUMN older_event_id TEXT REFERENCES events(id) ON DELETE CASCADE;
CREATE UNIQUE INDEX idx_threads_newer_event ON assistant_threads (newer_event_id)
  WHERE newer_event_id IS NOT NULL;
)sql";

// Existing notes become kind 'note' through the default, which also satisfies the CHECK; a further
// kind is refused until a later migration changes that constraint. Deleting a folder keeps its
// notes and only clears their folder_id. The key of note_links allows one link per note and
// session, so a repeated link has to be ignored or handled as an update, and the link disappears
// when either side is deleted.
constexpr std::string_view kV16 = R"sql(
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
ALTER TABLE notes ADD COLUMN kind TEXT NOT NULL DEFAULT 'note' CHECK (kind IN ('note', 'file', 'canvas'));
ALTER TABLE notes ADD COLUMN folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL;
CREATE INDEX idx_notes_folder ON notes (folder_id);
CREATE TABLE note_links (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  attached_at INTEGER,
  PRIMARY KEY (note_id, session_id)
);
CREATE INDEX idx_note_links_session ON note_links (session_id);
)sql";

// The state is not part of the key, so a note and a session share a single row and cannot be
// 'open' and 'dismissed' at once; a change of state updates that row. Nothing here refers to
// note_links, so the schema does not stop a pair from being both linked and suggested.
constexpr std::string_view kV17 = R"sql(
CREATE TABLE link_suggestions (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK (state IN ('open', 'dismissed', 'far')),
  near_at INTEGER,
  PRIMARY KEY (note_id, session_id)
);
CREATE INDEX idx_link_suggestions_session ON link_suggestions (session_id);
)sql";

// Existing runs get is_trial 0 and no step log. A run has at most one thread, and the thread goes
// with it. This lengthens the chain begun by deleting a session: its automation_run_sessions row
// goes, the trigger there deletes the run, and the run now takes its thread and that thread's
// messages along.
constexpr std::string_view kV18 = R"sql(
ALTER TABLE automation_runs ADD COLUMN step_log TEXT;
ALTER TABLE automation_runs ADD COLUMN is_trial INTEGER NOT NULL DEFAULT 0;
ALTER TABLE assistant_threads ADD COLUMN automation_run_id TEXT REFERENCES automation_runs(id) ON DELETE CASCADE;
CREATE UNIQUE INDEX idx_threads_automation_run ON assistant_threads (automation_run_id)
  WHERE automation_run_id IS NOT NULL;
)sql";

// proposed_folder_name is free text, so it can name a folder that does not exist. asked_folder_id
// references a real one and falls back to NULL when that folder is deleted, without touching the
// note. Existing notes start with is_kept_unfiled 0, and existing folders have no created_by.
constexpr std::string_view kV19 = R"sql(
ALTER TABLE notes ADD COLUMN is_kept_unfiled INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN proposed_folder_name TEXT;
ALTER TABLE notes ADD COLUMN asked_folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL;
ALTER TABLE folders ADD COLUMN created_by TEXT;
)sql";

// A source is unique by service and external_id, so another version of it has to update the row.
// claim_index is in the link table's key so that one source can support an item through several
// claims. Deleting a source removes its links but not the items, which may be left with none.
// Unlike the one on events, the supersedes index is not unique, so several items may replace the
// same one. Tombstones reference nothing and thus outlast what their key names; the same key may
// appear once under each kind.
constexpr std::string_view kV20 = R"sql(
CREATE TABLE brain_sources (
  id TEXT PRIMARY KEY,
  service TEXT NOT NULL,
  external_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  occurred_at INTEGER NOT NULL,
  derived INTEGER NOT NULL,
  confidentiality TEXT NOT NULL,
  purpose TEXT NOT NULL,
  company TEXT,
  project TEXT,
  counterpart_name TEXT,
  counterpart_company TEXT,
  summary TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  UNIQUE (service, external_id)
);
CREATE TABLE brain_items (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  actor TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('active', 'example', 'reference', 'pending_review', 'superseded', 'forgotten')),
  statement TEXT NOT NULL,
  reason TEXT NOT NULL,
  premise TEXT NOT NULL DEFAULT '',
  topic TEXT NOT NULL,
  applies_to TEXT NOT NULL,
  company TEXT,
  project TEXT,
  counterpart_name TEXT,
  counterpart_company TEXT,
  purposes TEXT NOT NULL DEFAULT '[]',
  valid_until INTEGER,
  last_evidence_at INTEGER NOT NULL,
  supersedes TEXT REFERENCES brain_items(id) ON DELETE SET NULL,
  fingerprint TEXT NOT NULL,
  is_confidential INTEGER NOT NULL,
  is_promoted INTEGER NOT NULL DEFAULT 0,
  review_reason TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_brain_items_supersedes ON brain_items (supersedes) WHERE supersedes IS NOT NULL;
CREATE INDEX idx_brain_items_scope ON brain_items
  (status, applies_to, company, project, counterpart_name, counterpart_company);
CREATE INDEX idx_brain_items_topic ON brain_items
  (applies_to, company, project, counterpart_name, counterpart_company, topic, status);
CREATE INDEX idx_brain_items_fingerprint ON brain_items (fingerprint);
CREATE TABLE brain_item_sources (
  item_id TEXT NOT NULL REFERENCES brain_items(id) ON DELETE CASCADE,
  source_id TEXT NOT NULL REFERENCES brain_sources(id) ON DELETE CASCADE,
  claim_index INTEGER NOT NULL,
  is_adopted_example INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (item_id, source_id, claim_index)
);
CREATE INDEX idx_brain_item_sources_source ON brain_item_sources (source_id);
CREATE TABLE brain_tombstones (
  kind TEXT NOT NULL CHECK (kind IN ('source', 'fingerprint', 'activated', 'kept_reference')),
  key TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (kind, key)
);
)sql";

// Nullable on purpose of the stored data: segments written before this step hold NULL, which a
// reader must keep apart from a stored 0.
constexpr std::string_view kV21 = R"sql(
ALTER TABLE transcript_segments ADD COLUMN voice_is_user INTEGER;
)sql";

// The segment id alone is the key, so a segment has one translation at a time, whatever its
// language, and a new one must replace the old. It is deleted with its segment, and so also when
// the segment's session is deleted.
constexpr std::string_view kV22 = R"sql(
CREATE TABLE segment_translations (
  segment_id TEXT PRIMARY KEY REFERENCES transcript_segments(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  translated_by TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

#undef NUVARO_SEGMENT_TRIGGERS
#undef NUVARO_SEGMENT_INDEXES

// The order must follow kStoreMigrationIdentifiers: index 0 is kV1 for "v1-transcript-segments"
// and index 21 is kV22 for "v22-segment-translations". A new migration goes at the end of both
// lists and raises both sizes, since moving an entry would run its SQL under another identifier.
constexpr std::array<std::string_view, 22> kMigrationSql = {
    kV1,  kV2,  kV3,  kV4,  kV5,  kV6,  kV7,  kV8,  kV9,  kV10, kV11,
    kV12, kV13, kV14, kV15, kV16, kV17, kV18, kV19, kV20, kV21, kV22,
};
// This compares only the declared sizes, not the order. Nor does it notice a size raised without a
// new entry, because the array then fills the last place with an empty view.
static_assert(kMigrationSql.size() == kStoreMigrationIdentifiers.size());

}  // namespace

// The index counts from 0, so the SQL of v5 is at 4. Index 22 and above give an empty view instead
// of reading past the array. The views point at string literals, so they stay valid for the whole
// run of the program.
std::string_view migrationSql(std::size_t index) {
  return index < kMigrationSql.size() ? kMigrationSql[index] : std::string_view{};
}

}  // namespace nuvaro::store
