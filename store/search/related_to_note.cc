/*
 * Finds what lies closest in meaning to one note by using the note's own vector as the query. The
 * first read settles the model and vector; the nearest chunks then give owner ids, the ids give
 * summaries, and a separate window search gives the transcript lines. The steps read one after
 * another, so rows may change between them.
 */
#include "store/search/related_to_note.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "store/schema/note_vector.h"
#include "store/search/meaning_search.h"
#include "store/search/note_chunk_search.h"
#include "store/search/note_reads.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;

// Wider than kRelatedNotes because chunks can share an owner: if four notes hold ten of the 40
// each, only four notes are found.
constexpr std::int64_t kNearestChunks = 40;
constexpr std::size_t kRelatedNotes = 5;
constexpr std::int64_t kRelatedWindows = 3;

// Vectors of different models cannot be compared, so a vector travels with the id of its model.
struct ModelVector {
  std::string modelID;
  std::vector<float> vector;
};

// The model of the note's first embedded chunk and the note's vector under
// it. Rows are read in row order so that a note embedded by two models
// always gives the same one.
std::expected<std::optional<ModelVector>, SqlError> modelVector(Connection& db, const platform::UUID& noteID) {
  const std::string id = noteID.text();
  // The id is bound twice: for the note's own chunks and for those of its attachments.
  auto select = db.prepare(
      "SELECT model_id FROM note_chunks WHERE vector IS NOT NULL AND "
      "(note_id = ? OR attachment_id IN (SELECT id FROM attachments WHERE note_id = ?)) ORDER BY rowid LIMIT 1",
      id, id);
  if (!select) return std::unexpected(select.error());
  auto model = select->fetchOne([](platform::Statement& row) { return row.optionalText(0); });
  if (!model) return std::unexpected(model.error());
  // No embedded chunk, or one whose model_id is NULL: the note has nothing to compare with, which
  // is not an error.
  if (!*model || !**model) return std::nullopt;
  std::string modelID = std::move(***model);
  auto vector = noteVector(db, noteID, modelID, false);
  if (!vector) return std::unexpected(vector.error());
  if (!*vector) return std::nullopt;
  return ModelVector{std::move(modelID), std::move(**vector)};
}

}  // namespace

std::expected<std::optional<RelatedToNote>, SqlError> relatedToNote(const StoreReader& reader,
                                                                   const platform::UUID& noteID) {
  auto model = reader.read([&](Connection& db) { return modelVector(db, noteID); });
  if (!model) return std::unexpected(model.error());
  if (!*model) return std::nullopt;
  const ModelVector& query = **model;

  ConditionList conditions;
  conditions.add("n.id IS NOT NULL");
  // Without this the note's own chunks would compete for the 40 places.
  conditions.add("n.id != ?", {noteID.text()});
  conditions.add("c.model_id = ? AND c.vector IS NOT NULL", {query.modelID});
  auto chunks = reader.read([&](Connection& db) {
    return scanNearestNoteChunks(db, conditions, query.vector, kNearestChunks);
  });
  if (!chunks) return std::unexpected(chunks.error());
  std::vector<platform::UUID> ids;
  for (const core::FoundNoteChunk& chunk : *chunks) {
    if (ids.size() == kRelatedNotes) break;
    // Chunks come closest first, so an owner's first appearance is its best chunk: owners A, B, A,
    // C give A, B, C. A chunk without a note is passed over.
    const platform::UUID* owner = chunk.owner.noteID();
    if (owner && std::ranges::find(ids, *owner) == ids.end()) ids.push_back(*owner);
  }

  RelatedToNote related;
  if (!ids.empty()) {
    SqlCondition byID{"n.id IN " + placeholderList(ids.size()), {}};
    for (const platform::UUID& id : ids) byID.arguments.emplace_back(id.text());
    auto summaries = reader.read([&](Connection& db) { return noteSummaries(db, byID); });
    if (!summaries) return std::unexpected(summaries.error());
    // A note deleted since its chunks were read has no summary and is left out.
    for (const platform::UUID& id : ids) {
      // An IN list sets no row order, so walking the ids restores closeness. They are distinct, so
      // no summary is looked up again once moved out.
      auto found = std::ranges::find(*summaries, id, &core::NoteSummary::id);
      if (found != summaries->end()) related.notes.push_back(std::move(*found));
    }
  }

  const SegmentMatch match{.limit = kRelatedWindows};
  const core::RetrievalScope scope = core::RetrievalScope::all();
  auto windows = windowHits(reader, query.modelID, query.vector, match, scope, kRelatedWindows);
  if (!windows) return std::unexpected(windows.error());
  // A failure here returns the error alone, without the notes gathered above.
  auto lines = segments(reader, *windows, {}, match, scope);
  if (!lines) return std::unexpected(lines.error());
  related.lines = std::move(*lines);
  return related;
}

}  // namespace nuvaro::store
