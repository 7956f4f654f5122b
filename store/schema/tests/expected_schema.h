// The schema a freshly migrated database must have, written out column by
// column from the table descriptions, for comparison with what SQLite reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nuvaro::store::testing {

struct ExpectedColumn {
  std::string name;
  // The type word as declared. SQLite has no type of its own for instants or flags, so started_at
  // and is_trial are both INTEGER, just like a plain count.
  std::string type;
  // True only where NOT NULL is written out. SQLite reports the declaration and infers nothing
  // from PRIMARY KEY, so a one-column key such as sessions.id stands as false, while the columns
  // of keys with two or three parts declare it and stand as true.
  bool notNull = false;
  // Holds SQL text and not a value, so a text default keeps its single quotes: 'open' is written
  // with them, 0 without. None stands for a column with no DEFAULT clause.
  std::optional<std::string> defaultValue;  // as PRAGMA table_xinfo writes it
  // Counts within the key, not within the table. In embeddings the key is (session_id, first_seq,
  // model_id) with positions 1, 2 and 3, although last_seq stands between first_seq and model_id
  // in the column list and has position 0.
  int primaryKeyPosition = 0;               // 1-based position in the primary key, 0 when not part of it
  bool operator==(const ExpectedColumn&) const = default;
};

// Carries no equality operator, unlike ExpectedColumn, so a comparison has to go through the name
// and the column list.
struct ExpectedTable {
  std::string name;
  // SQLite puts a column added with ALTER TABLE ADD COLUMN after the existing ones, so the entry
  // for such a column belongs at the end of its table's list.
  std::vector<ExpectedColumn> columns;
};

// One index, whether a CREATE INDEX named it or SQLite made it for a constraint. The last two
// fields have defaults, so a plain index over all rows is written with its name, table and columns
// alone.
struct ExpectedIndex {
  std::string name;
  std::string table;
  // The order is part of the index. One on (status, type) is sorted by status first, so it can
  // find rows by status, or by both, but cannot go straight to the rows of one type; swapping the
  // two would be a different index.
  std::vector<std::string> columns;
  // Together with a condition, it binds only the rows that meet it. Under idx_automation_once a
  // pair of automation and session can occur once among the rows with trigger ended or enriched,
  // and any number of times among the others.
  bool unique = false;
  // Compared as text, so the same condition written another way counts as a difference. An IS NOT
  // NULL condition keeps rows without a value out of the index; it does not loosen a unique index,
  // since SQLite already treats NULLs as distinct from one another.
  std::string where = {};  // the condition of a partial index; empty for a full one
  bool operator==(const ExpectedIndex&) const = default;
};

// One trigger, listed under the table whose changes fire it and not the one it writes to:
// segments_ai stands under transcript_segments although it fills transcript_fts.
struct ExpectedTrigger {
  std::string name;
  std::string table;
  // Letter case counts in the comparison, although SQLite itself would not care: the full-text
  // triggers write old and new in small letters, the two session triggers write OLD in capitals,
  // and the entries have to follow each.
  std::string sql;  // the whole CREATE TRIGGER statement, runs of blanks collapsed to one space
  bool operator==(const ExpectedTrigger&) const = default;
};

// One reference from a child column to its parent. A table has one entry per reference, so a link
// table such as note_links has two, and its rows go when either parent goes.
struct ExpectedForeignKey {
  std::string table;
  std::string column;
  std::string parentTable;
  // Has to be a primary key or a unique column of the parent. For transcript_segments, whose
  // primary key is seq, the references rest on the unique index over id.
  std::string parentColumn;
  // Decides what happens to the child row when its parent is deleted, so a wrong value would show
  // up as rows lost or left behind and not as an error when the table is made.
  std::string onDelete;  // as PRAGMA foreign_key_list writes it
  bool operator==(const ExpectedForeignKey&) const = default;
};

// A CHECK constraint of a table, as its CREATE TABLE text holds it.
struct ExpectedCheck {
  std::string table;
  std::string check;
  bool operator==(const ExpectedCheck&) const = default;
};

// Means "no DEFAULT clause" wherever it stands in the default position of a column. A default of
// empty text is something else and is written as two single quotes.
inline const std::optional<std::string> kNone;
// Text and not a number, because defaults are reported as SQL text. It serves counters such as
// attempts and revision as well as flags such as is_trial.
inline const std::optional<std::string> kZero = "0";

// Describes the ordinary tables as they stand after the last migration, so a column added or
// changed by a new migration needs its entry changed here too. Nothing is derived from the
// migration SQL; that independence is what gives the comparison its worth. The full-text tables
// are described by expectedFullTextTables, and the tables FTS5 creates behind them are not listed.
inline std::vector<ExpectedTable> expectedTables() {
  using C = ExpectedColumn;
  // transcript_segments is the one table with an INTEGER PRIMARY KEY: seq is an alias of the row
  // id, which the full-text table and its triggers use, while other tables refer to the text id.
  // session_topics and summary_sentences have no primary key, so every position there is 0 and
  // SQLite would accept two equal rows. In note_chunks, model_id and vector may be NULL, because a
  // chunk is inserted before it has a vector; the three owner columns may be NULL because only one
  // of them is filled.
  return {
      {"transcript_segments",
       {C{"seq", "INTEGER", false, kNone, 1}, C{"id", "TEXT", true, kNone, 0},
        C{"session_id", "TEXT", false, kNone, 0}, C{"started_at", "INTEGER", true, kNone, 0},
        C{"ended_at", "INTEGER", true, kNone, 0}, C{"source", "TEXT", true, kNone, 0},
        C{"app_bundle_id", "TEXT", false, kNone, 0}, C{"app_name", "TEXT", false, kNone, 0},
        C{"window_title", "TEXT", false, kNone, 0}, C{"text", "TEXT", true, kNone, 0},
        C{"confidence", "REAL", false, kNone, 0}, C{"speaker_id", "TEXT", false, kNone, 0},
        C{"speaker_role", "TEXT", false, kNone, 0}, C{"speaker_display_name", "TEXT", false, kNone, 0},
        C{"speaker_confidence", "REAL", false, kNone, 0}, C{"voice_is_user", "INTEGER", false, kNone, 0}}},
      {"sessions",
       {C{"id", "TEXT", false, kNone, 1}, C{"started_at", "INTEGER", true, kNone, 0},
        C{"ended_at", "INTEGER", false, kNone, 0}, C{"primary_app_bundle_id", "TEXT", false, kNone, 0},
        C{"primary_app_name", "TEXT", false, kNone, 0}, C{"title", "TEXT", false, kNone, 0},
        C{"summary", "TEXT", false, kNone, 0}, C{"counterpart", "TEXT", false, kNone, 0},
        C{"enrichment_failed", "INTEGER", true, kZero, 0}, C{"note", "TEXT", false, kNone, 0},
        C{"enriched_by", "TEXT", false, kNone, 0}, C{"enriched_fallback", "TEXT", false, kNone, 0},
        C{"enriched_attempted_external", "INTEGER", true, kZero, 0}}},
      {"capture_gaps",
       {C{"id", "TEXT", false, kNone, 1}, C{"started_at", "INTEGER", true, kNone, 0},
        C{"ended_at", "INTEGER", false, kNone, 0}, C{"reason", "TEXT", true, kNone, 0},
        C{"source", "TEXT", false, kNone, 0}}},
      {"segment_translations",
       {C{"segment_id", "TEXT", false, kNone, 1}, C{"text", "TEXT", true, kNone, 0},
        C{"translated_by", "TEXT", true, kNone, 0}, C{"created_at", "INTEGER", true, kNone, 0}}},
      {"settings", {C{"key", "TEXT", false, kNone, 1}, C{"value", "TEXT", true, kNone, 0}}},
      {"jobs",
       {C{"id", "TEXT", false, kNone, 1}, C{"type", "TEXT", true, kNone, 0},
        C{"target_id", "TEXT", true, kNone, 0}, C{"status", "TEXT", true, kNone, 0},
        C{"attempts", "INTEGER", true, kZero, 0}, C{"updated_at", "INTEGER", true, kNone, 0}}},
      {"session_topics", {C{"session_id", "TEXT", true, kNone, 0}, C{"topic", "TEXT", true, kNone, 0}}},
      {"action_items",
       {C{"id", "TEXT", false, kNone, 1}, C{"session_id", "TEXT", true, kNone, 0},
        C{"text", "TEXT", true, kNone, 0}, C{"status", "TEXT", true, "'open'", 0},
        C{"segment_ids", "TEXT", true, "'[]'", 0}, C{"owner", "TEXT", true, "'me'", 0},
        C{"owner_speaker_key", "TEXT", false, kNone, 0}, C{"due_text", "TEXT", true, "''", 0},
        C{"due_at", "INTEGER", false, kNone, 0}, C{"snoozed_until", "INTEGER", false, kNone, 0},
        C{"revision", "INTEGER", true, kZero, 0}}},
      {"summary_sentences",
       {C{"session_id", "TEXT", true, kNone, 0}, C{"text", "TEXT", true, kNone, 0},
        C{"segment_ids", "TEXT", true, kNone, 0}}},
      {"events",
       {C{"id", "TEXT", false, kNone, 1}, C{"session_id", "TEXT", true, kNone, 0},
        C{"kind", "TEXT", true, kNone, 0}, C{"text", "TEXT", true, kNone, 0},
        C{"said_at", "INTEGER", true, kNone, 0}, C{"target_started_at", "INTEGER", false, kNone, 0},
        C{"target_ended_at", "INTEGER", false, kNone, 0}, C{"supersedes", "TEXT", false, kNone, 0}}},
      {"event_segments", {C{"event_id", "TEXT", true, kNone, 1}, C{"segment_id", "TEXT", true, kNone, 2}}},
      {"event_entities",
       {C{"event_id", "TEXT", true, kNone, 1}, C{"kind", "TEXT", true, kNone, 2},
        C{"name", "TEXT", true, kNone, 3}}},
      {"session_speakers",
       {C{"session_id", "TEXT", true, kNone, 1}, C{"speaker_key", "TEXT", true, kNone, 2},
        C{"auto_name", "TEXT", false, kNone, 0}, C{"auto_source", "TEXT", false, kNone, 0},
        C{"auto_segment_id", "TEXT", false, kNone, 0}, C{"user_name", "TEXT", false, kNone, 0},
        C{"is_user_set", "INTEGER", true, kZero, 0}, C{"merged_into", "TEXT", false, kNone, 0},
        C{"remembered_voice_id", "TEXT", false, kNone, 0},
        C{"remembered_voice_state", "TEXT", false, kNone, 0}}},
      {"embeddings",
       {C{"session_id", "TEXT", true, kNone, 1}, C{"first_seq", "INTEGER", true, kNone, 2},
        C{"last_seq", "INTEGER", true, kNone, 0}, C{"model_id", "TEXT", true, kNone, 3},
        C{"vector", "BLOB", true, kNone, 0}}},
      {"automation_runs",
       {C{"id", "TEXT", false, kNone, 1}, C{"automation_id", "TEXT", true, kNone, 0},
        C{"automation_trigger", "TEXT", true, kNone, 0}, C{"status", "TEXT", true, kNone, 0},
        C{"queued_at", "INTEGER", true, kNone, 0}, C{"started_at", "INTEGER", false, kNone, 0},
        C{"ended_at", "INTEGER", false, kNone, 0}, C{"result", "TEXT", false, kNone, 0},
        C{"note", "TEXT", false, kNone, 0}, C{"is_result_cleared", "INTEGER", true, kZero, 0},
        C{"period_start", "INTEGER", false, kNone, 0}, C{"period_end", "INTEGER", false, kNone, 0},
        C{"step_log", "TEXT", false, kNone, 0}, C{"is_trial", "INTEGER", true, kZero, 0}}},
      {"automation_run_sessions",
       {C{"run_id", "TEXT", true, kNone, 1}, C{"session_id", "TEXT", true, kNone, 2},
        C{"automation_id", "TEXT", true, kNone, 0}, C{"automation_trigger", "TEXT", true, kNone, 0}}},
      {"assistant_threads",
       {C{"id", "TEXT", false, kNone, 1}, C{"kind", "TEXT", true, kNone, 0},
        C{"action_item_id", "TEXT", false, kNone, 0}, C{"brief_day", "TEXT", false, kNone, 0},
        C{"scope", "TEXT", false, kNone, 0}, C{"answer_target", "TEXT", false, kNone, 0},
        C{"created_at", "INTEGER", true, kNone, 0}, C{"last_activity_at", "INTEGER", true, kNone, 0},
        C{"read_at", "INTEGER", false, kNone, 0}, C{"closed_at", "INTEGER", false, kNone, 0},
        C{"newer_event_id", "TEXT", false, kNone, 0}, C{"older_event_id", "TEXT", false, kNone, 0},
        C{"automation_run_id", "TEXT", false, kNone, 0}}},
      {"assistant_messages",
       {C{"id", "TEXT", false, kNone, 1}, C{"thread_id", "TEXT", true, kNone, 0},
        C{"role", "TEXT", true, kNone, 0}, C{"body", "TEXT", true, kNone, 0},
        C{"text", "TEXT", true, "''", 0}, C{"created_at", "INTEGER", true, kNone, 0}}},
      {"assistant_thread_sessions",
       {C{"thread_id", "TEXT", true, kNone, 1}, C{"session_id", "TEXT", true, kNone, 2}}},
      {"notes",
       {C{"id", "TEXT", false, kNone, 1}, C{"title", "TEXT", true, "''", 0},
        C{"body", "TEXT", true, "''", 0}, C{"created_at", "INTEGER", true, kNone, 0},
        C{"updated_at", "INTEGER", true, kNone, 0}, C{"created_by", "TEXT", false, kNone, 0},
        C{"kind", "TEXT", true, "'note'", 0}, C{"folder_id", "TEXT", false, kNone, 0},
        C{"is_kept_unfiled", "INTEGER", true, kZero, 0}, C{"proposed_folder_name", "TEXT", false, kNone, 0},
        C{"asked_folder_id", "TEXT", false, kNone, 0}}},
      {"folders",
       {C{"id", "TEXT", false, kNone, 1}, C{"name", "TEXT", true, kNone, 0},
        C{"created_at", "INTEGER", true, kNone, 0}, C{"updated_at", "INTEGER", true, kNone, 0},
        C{"created_by", "TEXT", false, kNone, 0}}},
      {"note_links",
       {C{"note_id", "TEXT", true, kNone, 1}, C{"session_id", "TEXT", true, kNone, 2},
        C{"attached_at", "INTEGER", false, kNone, 0}}},
      {"link_suggestions",
       {C{"note_id", "TEXT", true, kNone, 1}, C{"session_id", "TEXT", true, kNone, 2},
        C{"state", "TEXT", true, kNone, 0}, C{"near_at", "INTEGER", false, kNone, 0}}},
      {"attachments",
       {C{"id", "TEXT", false, kNone, 1}, C{"note_id", "TEXT", false, kNone, 0},
        C{"session_id", "TEXT", false, kNone, 0}, C{"file_name", "TEXT", true, kNone, 0},
        C{"content_type", "TEXT", true, kNone, 0}, C{"byte_size", "INTEGER", true, kNone, 0},
        C{"created_at", "INTEGER", true, kNone, 0}, C{"text_status", "TEXT", true, kNone, 0}}},
      {"note_chunks",
       {C{"id", "TEXT", false, kNone, 1}, C{"note_id", "TEXT", false, kNone, 0},
        C{"session_id", "TEXT", false, kNone, 0}, C{"attachment_id", "TEXT", false, kNone, 0},
        C{"chunk_index", "INTEGER", true, kNone, 0}, C{"text", "TEXT", true, kNone, 0},
        C{"model_id", "TEXT", false, kNone, 0}, C{"vector", "BLOB", false, kNone, 0}}},
      {"brain_sources",
       {C{"id", "TEXT", false, kNone, 1}, C{"service", "TEXT", true, kNone, 0},
        C{"external_id", "TEXT", true, kNone, 0}, C{"version", "INTEGER", true, kNone, 0},
        C{"content_hash", "TEXT", true, kNone, 0}, C{"occurred_at", "INTEGER", true, kNone, 0},
        C{"derived", "INTEGER", true, kNone, 0}, C{"confidentiality", "TEXT", true, kNone, 0},
        C{"purpose", "TEXT", true, kNone, 0}, C{"company", "TEXT", false, kNone, 0},
        C{"project", "TEXT", false, kNone, 0}, C{"counterpart_name", "TEXT", false, kNone, 0},
        C{"counterpart_company", "TEXT", false, kNone, 0}, C{"summary", "TEXT", true, kNone, 0},
        C{"received_at", "INTEGER", true, kNone, 0}}},
      {"brain_items",
       {C{"id", "TEXT", false, kNone, 1}, C{"kind", "TEXT", true, kNone, 0},
        C{"actor", "TEXT", true, kNone, 0}, C{"status", "TEXT", true, kNone, 0},
        C{"statement", "TEXT", true, kNone, 0}, C{"reason", "TEXT", true, kNone, 0},
        C{"premise", "TEXT", true, "''", 0}, C{"topic", "TEXT", true, kNone, 0},
        C{"applies_to", "TEXT", true, kNone, 0}, C{"company", "TEXT", false, kNone, 0},
        C{"project", "TEXT", false, kNone, 0}, C{"counterpart_name", "TEXT", false, kNone, 0},
        C{"counterpart_company", "TEXT", false, kNone, 0}, C{"purposes", "TEXT", true, "'[]'", 0},
        C{"valid_until", "INTEGER", false, kNone, 0}, C{"last_evidence_at", "INTEGER", true, kNone, 0},
        C{"supersedes", "TEXT", false, kNone, 0}, C{"fingerprint", "TEXT", true, kNone, 0},
        C{"is_confidential", "INTEGER", true, kNone, 0}, C{"is_promoted", "INTEGER", true, kZero, 0},
        C{"review_reason", "TEXT", false, kNone, 0}, C{"created_at", "INTEGER", true, kNone, 0},
        C{"updated_at", "INTEGER", true, kNone, 0}}},
      {"brain_item_sources",
       {C{"item_id", "TEXT", true, kNone, 1}, C{"source_id", "TEXT", true, kNone, 2},
        C{"claim_index", "INTEGER", true, kNone, 3}, C{"is_adopted_example", "INTEGER", true, kZero, 0}}},
      {"brain_tombstones",
       {C{"kind", "TEXT", true, kNone, 1}, C{"key", "TEXT", true, kNone, 2},
        C{"created_at", "INTEGER", true, kNone, 0}}},
  };
}

// Named indexes and the automatic ones SQLite makes for UNIQUE and for
// primary keys that are not the row id.
inline std::vector<ExpectedIndex> expectedIndexes() {
  using I = ExpectedIndex;
  // SQLite numbers the automatic indexes of a table in the order of its constraints. In
  // assistant_threads 1 is the primary key, 2 the unique action_item_id and 3 the unique
  // brief_day, so adding or moving a constraint can change the names. transcript_segments has only
  // one, for id, because seq is the row id and needs no index. A multi-column key gives a single
  // index in key order, as in embeddings. session_topics and summary_sentences have no automatic
  // index, having neither a key nor a unique column.
  return {
      I{"idx_segments_session", "transcript_segments", {"session_id"}},
      I{"idx_segments_started", "transcript_segments", {"started_at"}},
      I{"sqlite_autoindex_transcript_segments_1", "transcript_segments", {"id"}, true},
      I{"idx_sessions_started", "sessions", {"started_at"}},
      I{"idx_sessions_counterpart", "sessions", {"counterpart"}},
      I{"sqlite_autoindex_sessions_1", "sessions", {"id"}, true},
      I{"idx_gaps_started", "capture_gaps", {"started_at"}},
      I{"sqlite_autoindex_capture_gaps_1", "capture_gaps", {"id"}, true},
      I{"sqlite_autoindex_segment_translations_1", "segment_translations", {"segment_id"}, true},
      I{"sqlite_autoindex_settings_1", "settings", {"key"}, true},
      I{"idx_jobs_status", "jobs", {"status", "type"}},
      I{"sqlite_autoindex_jobs_1", "jobs", {"id"}, true},
      I{"idx_topics_session", "session_topics", {"session_id"}},
      I{"idx_actions_session", "action_items", {"session_id"}},
      I{"idx_actions_owner_due", "action_items", {"owner", "status", "due_at"}},
      I{"sqlite_autoindex_action_items_1", "action_items", {"id"}, true},
      I{"idx_sentences_session", "summary_sentences", {"session_id"}},
      I{"idx_events_session", "events", {"session_id"}},
      I{"idx_events_said", "events", {"said_at"}},
      I{"idx_events_target", "events", {"target_started_at"}},
      I{"idx_events_one_superseder", "events", {"supersedes"}, true, "supersedes IS NOT NULL"},
      I{"sqlite_autoindex_events_1", "events", {"id"}, true},
      I{"idx_event_segments_segment", "event_segments", {"segment_id"}},
      I{"sqlite_autoindex_event_segments_1", "event_segments", {"event_id", "segment_id"}, true},
      I{"idx_event_entities_name", "event_entities", {"name", "kind"}},
      I{"sqlite_autoindex_event_entities_1", "event_entities", {"event_id", "kind", "name"}, true},
      I{"sqlite_autoindex_session_speakers_1", "session_speakers", {"session_id", "speaker_key"}, true},
      I{"idx_embeddings_model", "embeddings", {"model_id", "session_id"}},
      I{"sqlite_autoindex_embeddings_1", "embeddings", {"session_id", "first_seq", "model_id"}, true},
      I{"idx_automation_runs_status", "automation_runs", {"status", "queued_at"}},
      I{"sqlite_autoindex_automation_runs_1", "automation_runs", {"id"}, true},
      I{"idx_automation_run_sessions_session", "automation_run_sessions", {"session_id"}},
      I{"idx_automation_once", "automation_run_sessions", {"automation_id", "session_id"}, true,
        "automation_trigger IN ('ended', 'enriched')"},
      I{"sqlite_autoindex_automation_run_sessions_1", "automation_run_sessions", {"run_id", "session_id"}, true},
      I{"idx_threads_activity", "assistant_threads", {"last_activity_at"}},
      I{"idx_threads_newer_event", "assistant_threads", {"newer_event_id"}, true, "newer_event_id IS NOT NULL"},
      I{"idx_threads_automation_run", "assistant_threads", {"automation_run_id"}, true,
        "automation_run_id IS NOT NULL"},
      I{"sqlite_autoindex_assistant_threads_1", "assistant_threads", {"id"}, true},
      I{"sqlite_autoindex_assistant_threads_2", "assistant_threads", {"action_item_id"}, true},
      I{"sqlite_autoindex_assistant_threads_3", "assistant_threads", {"brief_day"}, true},
      I{"idx_messages_thread", "assistant_messages", {"thread_id", "created_at"}},
      I{"sqlite_autoindex_assistant_messages_1", "assistant_messages", {"id"}, true},
      I{"idx_thread_sessions_session", "assistant_thread_sessions", {"session_id"}},
      I{"sqlite_autoindex_assistant_thread_sessions_1", "assistant_thread_sessions", {"thread_id", "session_id"}, true},
      I{"idx_notes_updated", "notes", {"updated_at"}},
      I{"idx_notes_folder", "notes", {"folder_id"}},
      I{"sqlite_autoindex_notes_1", "notes", {"id"}, true},
      I{"sqlite_autoindex_folders_1", "folders", {"id"}, true},
      I{"idx_note_links_session", "note_links", {"session_id"}},
      I{"sqlite_autoindex_note_links_1", "note_links", {"note_id", "session_id"}, true},
      I{"idx_link_suggestions_session", "link_suggestions", {"session_id"}},
      I{"sqlite_autoindex_link_suggestions_1", "link_suggestions", {"note_id", "session_id"}, true},
      I{"idx_attachments_note", "attachments", {"note_id"}},
      I{"idx_attachments_session", "attachments", {"session_id"}},
      I{"sqlite_autoindex_attachments_1", "attachments", {"id"}, true},
      I{"idx_note_chunks_note", "note_chunks", {"note_id"}},
      I{"idx_note_chunks_session", "note_chunks", {"session_id"}},
      I{"idx_note_chunks_attachment", "note_chunks", {"attachment_id"}},
      I{"sqlite_autoindex_note_chunks_1", "note_chunks", {"id"}, true},
      I{"sqlite_autoindex_brain_sources_1", "brain_sources", {"id"}, true},
      I{"sqlite_autoindex_brain_sources_2", "brain_sources", {"service", "external_id"}, true},
      I{"idx_brain_items_supersedes", "brain_items", {"supersedes"}, false, "supersedes IS NOT NULL"},
      I{"idx_brain_items_scope", "brain_items",
        {"status", "applies_to", "company", "project", "counterpart_name", "counterpart_company"}},
      I{"idx_brain_items_topic", "brain_items",
        {"applies_to", "company", "project", "counterpart_name", "counterpart_company", "topic", "status"}},
      I{"idx_brain_items_fingerprint", "brain_items", {"fingerprint"}},
      I{"sqlite_autoindex_brain_items_1", "brain_items", {"id"}, true},
      I{"idx_brain_item_sources_source", "brain_item_sources", {"source_id"}},
      I{"sqlite_autoindex_brain_item_sources_1", "brain_item_sources", {"item_id", "source_id", "claim_index"}, true},
      I{"sqlite_autoindex_brain_tombstones_1", "brain_tombstones", {"kind", "key"}, true},
  };
}

// The triggers fall into two groups. Four pass inserts and deletes on to the full-text tables,
// which do not follow their content tables by themselves. The other two delete a whole automation
// run or assistant thread once it loses one of its sessions. Take a run over sessions A and B:
// deleting A cascades to its link row, the trigger then deletes the run, and that cascades to the
// link row of B, while session B itself stays.
inline std::vector<ExpectedTrigger> expectedTriggers() {
  // To drop an entry, FTS5 takes an insert in which the column named after the table holds the
  // command 'delete'. The row id and text passed with it must be those that were indexed, hence
  // the old values. None of these triggers fires on UPDATE, so changed text has to be stored by
  // deleting the row and inserting a new one, as rebuildNoteChunks does; an update in place would
  // leave the old words in the index.
  return {
      {"segments_ai", "transcript_segments",
       "CREATE TRIGGER segments_ai AFTER INSERT ON transcript_segments BEGIN"
       " INSERT INTO transcript_fts (rowid, text) VALUES (new.seq, new.text); END"},
      {"segments_ad", "transcript_segments",
       "CREATE TRIGGER segments_ad AFTER DELETE ON transcript_segments BEGIN"
       " INSERT INTO transcript_fts (transcript_fts, rowid, text) VALUES ('delete', old.seq, old.text); END"},
      {"note_chunks_ai", "note_chunks",
       "CREATE TRIGGER note_chunks_ai AFTER INSERT ON note_chunks BEGIN"
       " INSERT INTO note_chunks_fts (rowid, text) VALUES (new.rowid, new.text); END"},
      {"note_chunks_ad", "note_chunks",
       "CREATE TRIGGER note_chunks_ad AFTER DELETE ON note_chunks BEGIN"
       " INSERT INTO note_chunks_fts (note_chunks_fts, rowid, text) VALUES ('delete', old.rowid, old.text); END"},
      {"automation_run_loses_a_session", "automation_run_sessions",
       "CREATE TRIGGER automation_run_loses_a_session AFTER DELETE ON automation_run_sessions BEGIN"
       " DELETE FROM automation_runs WHERE id = OLD.run_id; END"},
      {"assistant_thread_loses_a_session", "assistant_thread_sessions",
       "CREATE TRIGGER assistant_thread_loses_a_session AFTER DELETE ON assistant_thread_sessions BEGIN"
       " DELETE FROM assistant_threads WHERE id = OLD.thread_id; END"},
  };
}

// Lists the references SQLite enforces, which it does only on connections with foreign keys
// switched on. A column that holds an id but has no entry, such as jobs.target_id or
// session_speakers.merged_into, is plain text to SQLite: it may name a row that does not exist,
// and deleting that row does not touch it.
inline std::vector<ExpectedForeignKey> expectedForeignKeys() {
  using F = ExpectedForeignKey;
  // The child goes with its parent, and so on downwards: deleting a session deletes its
  // action_items, their assistant_threads and the assistant_messages of those threads.
  const std::string cascade = "CASCADE";
  // The child outlives its parent and loses only the link: deleting a folder leaves its notes in
  // place with folder_id NULL. Each column that uses it is declared without NOT NULL, as otherwise
  // the delete of the parent would fail.
  const std::string setNull = "SET NULL";
  // events and brain_items refer to themselves through supersedes, so deleting an older row leaves
  // the newer one standing without the link. Cascades also fire the triggers of the tables they
  // reach: deleting a note removes its attachments and the chunks of both, and note_chunks_ad then
  // takes each chunk's text out of the full-text table.
  return {
      F{"transcript_segments", "session_id", "sessions", "id", cascade},
      F{"segment_translations", "segment_id", "transcript_segments", "id", cascade},
      F{"session_topics", "session_id", "sessions", "id", cascade},
      F{"action_items", "session_id", "sessions", "id", cascade},
      F{"summary_sentences", "session_id", "sessions", "id", cascade},
      F{"events", "session_id", "sessions", "id", cascade},
      F{"events", "supersedes", "events", "id", setNull},
      F{"event_segments", "event_id", "events", "id", cascade},
      F{"event_segments", "segment_id", "transcript_segments", "id", cascade},
      F{"event_entities", "event_id", "events", "id", cascade},
      F{"session_speakers", "session_id", "sessions", "id", cascade},
      F{"session_speakers", "auto_segment_id", "transcript_segments", "id", setNull},
      F{"embeddings", "session_id", "sessions", "id", cascade},
      F{"automation_run_sessions", "run_id", "automation_runs", "id", cascade},
      F{"automation_run_sessions", "session_id", "sessions", "id", cascade},
      F{"assistant_threads", "action_item_id", "action_items", "id", cascade},
      F{"assistant_threads", "newer_event_id", "events", "id", cascade},
      F{"assistant_threads", "older_event_id", "events", "id", cascade},
      F{"assistant_threads", "automation_run_id", "automation_runs", "id", cascade},
      F{"assistant_messages", "thread_id", "assistant_threads", "id", cascade},
      F{"assistant_thread_sessions", "thread_id", "assistant_threads", "id", cascade},
      F{"assistant_thread_sessions", "session_id", "sessions", "id", cascade},
      F{"notes", "folder_id", "folders", "id", setNull},
      F{"notes", "asked_folder_id", "folders", "id", setNull},
      F{"note_links", "note_id", "notes", "id", cascade},
      F{"note_links", "session_id", "sessions", "id", cascade},
      F{"link_suggestions", "note_id", "notes", "id", cascade},
      F{"link_suggestions", "session_id", "sessions", "id", cascade},
      F{"attachments", "note_id", "notes", "id", cascade},
      F{"attachments", "session_id", "sessions", "id", cascade},
      F{"note_chunks", "note_id", "notes", "id", cascade},
      F{"note_chunks", "session_id", "sessions", "id", cascade},
      F{"note_chunks", "attachment_id", "attachments", "id", cascade},
      F{"brain_items", "supersedes", "brain_items", "id", setNull},
      F{"brain_item_sources", "item_id", "brain_items", "id", cascade},
      F{"brain_item_sources", "source_id", "brain_sources", "id", cascade},
  };
}

// SQLite tests a CHECK on every insert and update, so a new value for one of these columns needs a
// migration that changes the constraint as well as a new text here. A column without an entry,
// such as action_items.status, is not held to a fixed set by the database.
inline std::vector<ExpectedCheck> expectedChecks() {
  // In attachments each IS NULL gives 0 or 1, so exactly one owner must be set: a note alone gives
  // 0 <> 1, which holds, while both or neither give equal sides and are refused. note_chunks has
  // three possible owners and adds up the tests instead: a note and an attachment together give 1
  // + 0 + 1 = 2, no owner gives 0, and only a sum of 1 passes. This is why rebuildNoteChunks fills
  // a single owner column.
  return {
      {"notes", "CHECK (kind IN ('note', 'file', 'canvas'))"},
      {"link_suggestions", "CHECK (state IN ('open', 'dismissed', 'far'))"},
      {"attachments", "CHECK ((note_id IS NULL) <> (session_id IS NULL))"},
      {"note_chunks", "CHECK ((note_id IS NOT NULL) + (session_id IS NOT NULL) + (attachment_id IS NOT NULL) = 1)"},
      {"brain_items",
       "CHECK (status IN ('active', 'example', 'reference', 'pending_review', 'superseded', 'forgotten'))"},
      {"brain_tombstones", "CHECK (kind IN ('source', 'fingerprint', 'activated', 'kept_reference'))"},
  };
}

// The two trigram full-text tables with the declaration each was made with.
struct ExpectedFullTextTable {
  std::string name;
  // Compared as text, so the order of the options matters as well as their values.
  std::string declaration;  // the arguments of "USING fts5 (...)", spaces collapsed
};

// Both tables use external content: they hold the index alone and read the text from the table
// named in content, by the row id named in content_rowid. For transcript_segments that is seq;
// note_chunks has a text key, so its built-in rowid is used. The triggers of expectedTriggers must
// pass the same row ids.
inline std::vector<ExpectedFullTextTable> expectedFullTextTables() {
  // The trigram tokenizer indexes each run of three characters, "deck" as "dec" and "eck", so a
  // search finds parts of words and also text written without spaces, such as Japanese. A
  // full-text search for fewer than three characters finds nothing.
  return {
      {"transcript_fts", "text, content = 'transcript_segments', content_rowid = 'seq', tokenize = 'trigram'"},
      {"note_chunks_fts", "text, content = 'note_chunks', content_rowid = 'rowid', tokenize = 'trigram'"},
  };
}

}  // namespace nuvaro::store::testing
