/*
 * Brings one owner's note_chunks rows in line with freshly cut chunks by comparing them instead of
 * rewriting them all. The stored rows are read in full first, then each is kept or deleted, and
 * last the positions for which no row was kept are inserted. The set of kept indexes carries the
 * result of the first pass over to the second.
 */
#include "store/schema/note_chunk_rebuild.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/notes/note_chunker.h"
#include "platform/text/normalization.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::store {
namespace {

struct ExistingChunk {
  std::string id;
  std::int64_t index = 0;
  std::string text;
};

}  // namespace

std::string_view noteChunkOwnerColumn(NoteChunkOwnerKind kind) {
  switch (kind) {
    case NoteChunkOwnerKind::note:
      return "note_id";
    case NoteChunkOwnerKind::session:
      return "session_id";
    case NoteChunkOwnerKind::attachment:
      return "attachment_id";
  }
  // Reached only by a value outside the enumerators, since each case returns on its own.
  return "note_id";
}

std::expected<void, platform::SqlError> rebuildNoteChunks(platform::Connection& db, NoteChunkOwnerKind ownerKind,
                                                          std::string_view ownerID, std::string_view title,
                                                          std::string_view body) {
  const std::vector<std::string> chunks = core::NoteChunker::chunks(title, body);
  // The column name is one of three fixed names; the owner id is bound.
  const std::string column(noteChunkOwnerColumn(ownerKind));

  auto select = db.prepare("SELECT id, chunk_index, text FROM note_chunks WHERE " + column + " = ?", ownerID);
  if (!select) return std::unexpected(select.error());
  auto existing = select->fetchAll([](platform::Statement& row) -> std::expected<ExistingChunk, platform::SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto index = row.int64(1);
    if (!index) return std::unexpected(index.error());
    auto text = row.text(2);
    if (!text) return std::unexpected(text.error());
    return ExistingChunk{std::move(*id), *index, std::move(*text)};
  });
  if (!existing) return std::unexpected(existing.error());

  std::set<std::int64_t> kept;
  for (const ExistingChunk& chunk : *existing) {
    const bool inRange = chunk.index >= 0 && chunk.index < static_cast<std::int64_t>(chunks.size());
    // The range test comes first because the index is then used to read chunks. With three chunks,
    // a row at index 3 or -1 is deleted, and so is a second row for an index already kept.
    if (inRange && !kept.contains(chunk.index) &&
        platform::canonicallyEqual(chunk.text, chunks[static_cast<std::size_t>(chunk.index)])) {
      kept.insert(chunk.index);
      continue;
    }
    // A row whose text changed ends here as well; its index stays out of kept, so the second loop
    // inserts the new text.
    if (auto deleted = db.run("DELETE FROM note_chunks WHERE id = ?", chunk.id); !deleted) return deleted;
  }

  const std::string insert = "INSERT INTO note_chunks (id, " + column + ", chunk_index, text) VALUES (?, ?, ?, ?)";
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const auto position = static_cast<std::int64_t>(index);
    if (kept.contains(position)) continue;
    if (auto inserted = db.run(insert, platform::UUID::random().text(), ownerID, position, chunks[index]); !inserted) {
      return inserted;
    }
  }
  return {};
}

}  // namespace nuvaro::store
