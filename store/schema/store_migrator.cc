/*
 * Pairs each migration identifier with its SQL and, for two of them, a code step that moves data,
 * and registers them in list order. A registered body runs the SQL first and the step after it on
 * the same connection, so the step finds the schema as its SQL left it. Both steps read all their
 * rows before they write, and the first error ends the migration.
 */
#include "store/schema/store_migrator.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/uuid/uuid.h"
#include "store/schema/migration_identifiers.h"
#include "store/schema/migration_sql.h"
#include "store/schema/note_chunk_rebuild.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Every action item still open gets its commitment thread, dated (and marked
// read) at the time of the conversation it came from.
std::expected<void, SqlError> openCommitmentThreads(Connection& db) {
  struct OpenItem {
    std::string id;
    std::int64_t startedAt = 0;
  };
  // The join supplies the conversation's start time; an item in a status other than open gets no
  // thread.
  auto select = db.prepare(
      "SELECT a.id, s.started_at FROM action_items a JOIN sessions s ON s.id = a.session_id "
      "WHERE a.status = 'open'");
  if (!select) return std::unexpected(select.error());
  auto items = select->fetchAll([](Statement& row) -> std::expected<OpenItem, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto startedAt = row.int64(1);
    if (!startedAt) return std::unexpected(startedAt.error());
    return OpenItem{std::move(*id), *startedAt};
  });
  if (!items) return std::unexpected(items.error());
  for (const OpenItem& item : *items) {
    auto inserted = db.run(
        "INSERT INTO assistant_threads (id, kind, action_item_id, created_at, last_activity_at, read_at) "
        "VALUES (?, 'commitment', ?, ?, ?, ?)",
        platform::UUID::random().text(), item.id, item.startedAt, item.startedAt, item.startedAt);
    if (!inserted) return inserted;
  }
  return {};
}

// Session notes become searchable chunks owned by their session.
std::expected<void, SqlError> chunkSessionNotes(Connection& db) {
  struct SessionNote {
    std::string id;
    std::string note;
  };
  // An empty note that is not NULL is still passed on, and the chunker decides whether it gives
  // any rows.
  auto select = db.prepare("SELECT id, note FROM sessions WHERE note IS NOT NULL");
  if (!select) return std::unexpected(select.error());
  auto notes = select->fetchAll([](Statement& row) -> std::expected<SessionNote, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto note = row.text(1);
    if (!note) return std::unexpected(note.error());
    return SessionNote{std::move(*id), std::move(*note)};
  });
  if (!notes) return std::unexpected(notes.error());
  for (const SessionNote& note : *notes) {
    if (auto rebuilt = rebuildNoteChunks(db, NoteChunkOwnerKind::session, note.id, "", note.note); !rebuilt) {
      return rebuilt;
    }
  }
  return {};
}

using CodeStep = std::expected<void, SqlError> (*)(Connection&);

// Matches the exact identifier, so renaming one of these two in the list would drop its data step
// without an error. Null means the SQL is the whole migration.
CodeStep codeStepAfterSql(std::string_view identifier) {
  if (identifier == "v13-commitments-threads") return &openCommitmentThreads;
  if (identifier == "v14-notes") return &chunkSessionNotes;
  return nullptr;
}

}  // namespace

platform::Migrator makeStoreMigrator(std::size_t count) {
  platform::Migrator migrator;
  for (std::size_t index = 0; index < kStoreMigrationIdentifiers.size() && index < count; ++index) {
    const std::string_view identifier = kStoreMigrationIdentifiers[index];
    const std::string_view sql = migrationSql(index);
    const CodeStep step = codeStepAfterSql(identifier);
    // Captures by value, because the body runs after the loop has moved on. The captured sql is a
    // view, so the text behind it has to outlive the migrator.
    migrator.registerMigration(std::string(identifier), [sql, step](Connection& db) -> std::expected<void, SqlError> {
      if (auto executed = db.execute(sql); !executed) return executed;
      if (step != nullptr) return step(db);
      return {};
    });
  }
  return migrator;
}

}  // namespace nuvaro::store
