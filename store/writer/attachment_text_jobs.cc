/*
 * Moves attachment text jobs through their states and supplies note chunks with vectors. A claim
 * turns one pending job into a running one and returns it for the caller to pass on to completion
 * or failure; both act only while the row is still running, so the first report wins and a later
 * one gets false. When a job ends, its row and the attachment's text_status change inside one
 * store.write call. Vectors go a separate way: chunks lacking one are listed, embedded by the
 * caller and saved, which takes them off the list for that model.
 */
#include "store/writer/attachment_text_jobs.h"

#include <bit>
#include <cstring>

#include "store/schema/embedding_vectors.h"
#include "store/schema/note_chunk_rebuild.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

constexpr std::string_view kJobType = "attachment_text";

}  // namespace

std::expected<std::optional<AttachmentTextJob>, StoreWriteError> claimAttachmentTextJob(Store& store,
                                                                                         platform::Date now) {
  // Converted before store.write, so a date that cannot be stored fails before the database is
  // touched.
  auto milliseconds = storedMilliseconds(now);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<std::optional<AttachmentTextJob>, StoreWriteError> {
    // Attachments go first because the subquery finds them through their still pending jobs; after
    // the next statement it would match nothing. With the limit of 3, a pending job with attempts
    // 2 can be claimed once more, while one with 3 ends here.
    if (auto r = db.run("UPDATE attachments SET text_status = 'failed' WHERE id IN ("
                        "SELECT target_id FROM jobs WHERE type = ? AND status = 'pending' AND attempts >= ?)",
                        kJobType, kAttachmentTextAttempts);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = db.run("UPDATE jobs SET status = 'failed', updated_at = ? WHERE type = ? AND status = 'pending' AND "
                        "attempts >= ?",
                        *milliseconds, kJobType, kAttachmentTextAttempts);
        !r) {
      return std::unexpected(r.error());
    }
    struct Row {
      std::string id;
      std::string target;
      std::int64_t attempts = 0;
      std::string fileName;
      std::string contentType;
    };
    // Needs no test on attempts, since spent jobs have just left the pending state. The order
    // follows the attachment's age, not the job's, and the inner join passes over a job whose
    // attachment row is gone.
    auto select = db.prepare(
        "SELECT j.id, j.target_id, j.attempts, a.file_name, a.content_type FROM jobs j JOIN attachments a ON a.id = "
        "j.target_id WHERE j.status = 'pending' AND j.type = ? ORDER BY a.created_at, a.rowid LIMIT 1",
        kJobType);
    if (!select) return std::unexpected(select.error());
    auto row = select->fetchOne([](Statement& r) -> std::expected<Row, SqlError> {
      auto id = r.text(0);
      if (!id) return std::unexpected(id.error());
      auto target = r.text(1);
      if (!target) return std::unexpected(target.error());
      auto attempts = r.int64(2);
      if (!attempts) return std::unexpected(attempts.error());
      auto fileName = r.text(3);
      if (!fileName) return std::unexpected(fileName.error());
      auto contentType = r.text(4);
      if (!contentType) return std::unexpected(contentType.error());
      return Row{std::move(*id), std::move(*target), *attempts, std::move(*fileName), std::move(*contentType)};
    });
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<AttachmentTextJob>();
    auto attachmentID = platform::UUID::parse((*row)->target);
    if (!attachmentID) return std::optional<AttachmentTextJob>();
    // Counted when the job is handed out, not when it ends, so a run that never reports back uses
    // up an attempt too.
    const std::int64_t attempts = (*row)->attempts + 1;
    if (auto r = db.run("UPDATE jobs SET status = 'running', attempts = ?, updated_at = ? WHERE id = ?", attempts,
                        *milliseconds, (*row)->id);
        !r) {
      return std::unexpected(r.error());
    }
    return AttachmentTextJob{(*row)->id, *attachmentID, (*row)->fileName, (*row)->contentType, attempts};
  });
}

std::expected<bool, StoreWriteError> completeAttachmentTextJob(Store& store, const AttachmentTextJob& job,
                                                               std::string_view text, platform::Date now) {
  auto milliseconds = storedMilliseconds(now);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    if (auto r = db.run("UPDATE jobs SET status = 'completed', updated_at = ? WHERE id = ? AND status = 'running'",
                        *milliseconds, job.id);
        !r) {
      return std::unexpected(r.error());
    }
    // Speaks of the UPDATE just above, so no other statement may come between. Leaving here keeps
    // a late result from replacing the attachment's status and chunks.
    if (db.changes() == 0) return false;
    const std::string id = job.attachmentID.text();
    if (auto r = db.run("UPDATE attachments SET text_status = 'completed' WHERE id = ?", id); !r) {
      return std::unexpected(r.error());
    }
    // Uses the same connection, inside the same write, as the status changes. The file name is the
    // one read at the claim.
    if (auto r = rebuildNoteChunks(db, NoteChunkOwnerKind::attachment, id, job.fileName, text); !r) {
      return std::unexpected(r.error());
    }
    return true;
  });
}

std::expected<bool, StoreWriteError> failAttachmentTextJob(Store& store, const AttachmentTextJob& job,
                                                           platform::Date now) {
  auto milliseconds = storedMilliseconds(now);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    // Ignores the attempt count: even a first claim that fails is final, because claims pick only
    // pending jobs.
    if (auto r = db.run("UPDATE jobs SET status = 'failed', updated_at = ? WHERE id = ? AND status = 'running'",
                        *milliseconds, job.id);
        !r) {
      return std::unexpected(r.error());
    }
    if (db.changes() == 0) return false;
    if (auto r = db.run("UPDATE attachments SET text_status = 'failed' WHERE id = ?", job.attachmentID.text()); !r) {
      return std::unexpected(r.error());
    }
    return true;
  });
}

std::expected<std::vector<std::pair<platform::UUID, std::string>>, SqlError> noteChunksNeedingVectors(
    Store& store, std::string_view modelID, std::int64_t limit) {
  return store.read([&](Connection& db) -> std::expected<std::vector<std::pair<platform::UUID, std::string>>, SqlError> {
    // IS NOT treats NULL as a value, so a chunk with a vector but no model_id is listed; a plain
    // unequal test would drop it. SQLite reads a negative LIMIT as no limit, so -1 is raised to 0
    // and gives an empty list, not the whole table.
    auto select = db.prepare(
        "SELECT id, text FROM note_chunks WHERE vector IS NULL OR model_id IS NOT ? ORDER BY rowid DESC LIMIT ?",
        modelID, std::max<std::int64_t>(limit, 0));
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll([](Statement& r) -> std::expected<std::pair<std::string, std::string>, SqlError> {
      auto id = r.text(0);
      if (!id) return std::unexpected(id.error());
      auto text = r.text(1);
      if (!text) return std::unexpected(text.error());
      return std::pair(std::move(*id), std::move(*text));
    });
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::pair<platform::UUID, std::string>> chunks;
    for (auto& [id, text] : *rows) {
      // Dropped after LIMIT was applied: with a limit of 10 and one unparsable id, 9 chunks come
      // back, so a short list does not prove that nothing more waits.
      if (auto uuid = platform::UUID::parse(id)) chunks.emplace_back(*uuid, std::move(text));
    }
    return chunks;
  });
}

std::expected<void, SqlError> saveNoteChunkVector(Store& store,
                                                  std::span<const std::pair<platform::UUID, std::vector<float>>> vectors,
                                                  std::string_view modelID) {
  if (vectors.empty()) return {};
  return store.write([&](Connection& db) -> std::expected<void, SqlError> {
    for (const auto& [id, vector] : vectors) {
      // Model and vector are set together, since noteChunksNeedingVectors judges a chunk by both.
      if (auto r = db.run("UPDATE note_chunks SET model_id = ?, vector = ? WHERE id = ?", modelID,
                          storedVectorBytes(vector), id.text());
          !r) {
        return r;
      }
    }
    return {};
  });
}

}  // namespace nuvaro::store
