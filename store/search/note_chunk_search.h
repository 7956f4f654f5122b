// Note chunk search: chunks of notes, session notes and attachment texts
// found by words, by meaning or by id, and the extracted text of one
// attachment read back from its chunks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/intelligence/search_query.h"
#include "core/notes/note_search.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"
#include "store/search/chunk_character_pairs.h"
#include "store/search/query_building.h"

namespace nuvaro::store {

// The conditions of `scope` and `counterpart` on the chunk select: a scope
// other than all keeps only chunks of its sessions (never library notes);
// a counterpart keeps chunks whose session's counterpart, text, note title
// or a linked session's counterpart contains it.
ConditionList noteChunkFilter(const core::RetrievalScope& scope, const std::optional<std::string>& counterpart);

// The chunks holding every non-empty word (words under 3 scalars by
// substring, longer ones through the full-text index as phrases) that pass
// the filter, newest first (attachment creation, else note change, else
// session start), then by chunk index and row; at most `match.limit`. No word or a
// limit below 1 gives none without a read. With `keptPairs`, a word of two
// scalars is looked up in the chunks' character pairs kept there (read or
// brought up to date in the same read) rather than in every chunk's text;
// the rows found are the same. One read; fails with the database's error.
std::expected<std::vector<core::FoundNoteChunk>, platform::SqlError> searchNoteChunks(
    const StoreReader& reader, const core::NoteChunkMatch& match, const core::RetrievalScope& scope,
    KeptChunkPairs* keptPairs = nullptr);

// The same over the notes library only (chunks of notes and their
// attachments); the match's counterpart is not applied.
std::expected<std::vector<core::FoundNoteChunk>, platform::SqlError> searchLibraryChunks(
    const StoreReader& reader, const core::NoteChunkMatch& match);

// The `limit` chunks with a vector of `modelID` that score best against
// `vector` and pass the filter, best first (equal scores in reading order).
// One read; fails with the database's error.
std::expected<std::vector<core::FoundNoteChunk>, platform::SqlError> nearestNoteChunks(
    const StoreReader& reader, std::string_view modelID, std::span<const float> vector,
    const core::RetrievalScope& scope, const std::optional<std::string>& counterpart, std::int64_t limit);

// The scan behind nearestNoteChunks with the caller's conditions, on the
// caller's connection: only rows that enter the best list are decoded.
std::expected<std::vector<core::FoundNoteChunk>, platform::SqlError> scanNearestNoteChunks(
    platform::Connection& db, const ConditionList& conditions, std::span<const float> vector, std::int64_t limit);

// The chunks with these ids inside the scope, in the order of the ids (an
// id asked for twice comes twice, unknown ids are skipped). An empty list
// reads nothing. One read; fails with the database's error.
std::expected<std::vector<core::FoundNoteChunk>, platform::SqlError> noteChunks(const StoreReader& reader,
                                                                              std::span<const platform::UUID> ids,
                                                                              const core::RetrievalScope& scope);

// The attachment's extracted text: its chunks in order joined by a blank
// line, without the leading file name the chunker put first (empty when
// nothing else is there); none when there is no such attachment. Two reads;
// fails with the database's error.
std::expected<std::optional<std::string>, platform::SqlError> attachmentText(const StoreReader& reader,
                                                                             const platform::UUID& id);

// The extracted text of the attachment named `fileName` with id `id`, read
// already by the caller: its chunks joined as attachmentText joins them.
// One read; fails with the database's error.
std::expected<std::string, platform::SqlError> attachmentText(const StoreReader& reader, const platform::UUID& id,
                                                              std::string_view fileName);

}  // namespace nuvaro::store
