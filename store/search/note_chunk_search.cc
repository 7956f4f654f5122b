#include "store/search/note_chunk_search.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "platform/time/date.h"
#include "store/reader/attachment_reads.h"
#include "store/reader/sql_arguments.h"
#include "store/search/dot_score.h"
#include "store/writer/note_owner_row.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Resolves the owning note n and session s through the attachment when the
// chunk is an attachment's.
#define NUVARO_CHUNK_SOURCES                                 \
  "FROM note_chunks c\n"                                      \
  "LEFT JOIN attachments a ON a.id = c.attachment_id\n"       \
  "LEFT JOIN notes n ON n.id = COALESCE(c.note_id, a.note_id)\n" \
  "LEFT JOIN sessions s ON s.id = COALESCE(c.session_id, a.session_id)"
#define NUVARO_CHUNK_UPDATED_AT "COALESCE(a.created_at, n.updated_at, s.started_at) AS updated_at\n"

constexpr std::string_view kChunkSelect =
    "SELECT c.id, n.id AS note_id, s.id AS session_id, c.attachment_id, a.file_name, c.text, c.vector,\n"
    "  COALESCE(n.title, s.title, '') AS title, s.started_at AS session_started_at,\n"
    "  " NUVARO_CHUNK_UPDATED_AT NUVARO_CHUNK_SOURCES;

// The same rows with their row ids, and the order keys alone.
constexpr std::string_view kChunkSelectWithRowID =
    "SELECT c.id, n.id AS note_id, s.id AS session_id, c.attachment_id, a.file_name, c.text, c.vector,\n"
    "  COALESCE(n.title, s.title, '') AS title, s.started_at AS session_started_at, c.rowid AS chunk_rowid,\n"
    "  " NUVARO_CHUNK_UPDATED_AT NUVARO_CHUNK_SOURCES;
constexpr std::string_view kChunkRanking = "SELECT c.rowid, c.chunk_index, " NUVARO_CHUNK_UPDATED_AT NUVARO_CHUNK_SOURCES;
#undef NUVARO_CHUNK_SOURCES
#undef NUVARO_CHUNK_UPDATED_AT

std::string chunkSelect(const ConditionList& conditions) {
  if (conditions.conditions.empty()) return std::string(kChunkSelect);
  return std::string(kChunkSelect) + " WHERE " + conditions.joined();
}

// One row of the chunk select; none for a chunk id that is no UUID or a
// chunk without an owner.
std::expected<std::optional<core::FoundNoteChunk>, SqlError> foundNoteChunkFromRow(const Statement& row) {
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  auto owner = noteOwnerFromRow(row);
  if (!owner) return std::unexpected(owner.error());
  auto attachmentID = row.optionalText("attachment_id");
  if (!attachmentID) return std::unexpected(attachmentID.error());
  auto fileName = row.optionalText("file_name");
  if (!fileName) return std::unexpected(fileName.error());
  auto text = row.text("text");
  if (!text) return std::unexpected(text.error());
  auto title = row.text("title");
  if (!title) return std::unexpected(title.error());
  auto startedAt = row.optionalInt64("session_started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  auto updatedAt = row.int64("updated_at");
  if (!updatedAt) return std::unexpected(updatedAt.error());
  auto chunkID = platform::UUID::parse(*id);
  if (!chunkID || !*owner) return std::optional<core::FoundNoteChunk>();
  auto attachment = *attachmentID ? platform::UUID::parse(**attachmentID) : std::nullopt;
  return core::FoundNoteChunk{
      .chunkID = *chunkID,
      .owner = std::move(**owner),
      .attachmentID = attachment,
      .attachmentName = *attachmentID ? std::move(*fileName) : std::nullopt,
      .title = std::move(*title),
      .sessionStartedAt = *startedAt ? std::optional(platform::dateFromMillisecondsSince1970(**startedAt))
                                     : std::nullopt,
      .text = std::move(*text),
      .updatedAt = platform::dateFromMillisecondsSince1970(*updatedAt),
  };
}

std::expected<std::vector<core::FoundNoteChunk>, SqlError> decodedRows(Statement& statement) {
  std::vector<core::FoundNoteChunk> found;
  while (true) {
    auto ready = statement.step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto chunk = foundNoteChunkFromRow(statement);
    if (!chunk) return std::unexpected(chunk.error());
    if (*chunk) found.push_back(std::move(**chunk));
  }
  return found;
}

// The chunks of the rows `rowIDs`, in that order; rows without a chunk
// (see foundNoteChunkFromRow) are left out.
std::expected<std::vector<core::FoundNoteChunk>, SqlError> chunksInOrder(Connection& db,
                                                                        const std::vector<std::int64_t>& rowIDs) {
  const std::vector<SqlArgument> ids(rowIDs.begin(), rowIDs.end());
  auto statement =
      preparedWith(db, std::string(kChunkSelectWithRowID) + " WHERE c.rowid IN " + placeholderList(ids.size()), ids);
  if (!statement) return std::unexpected(statement.error());
  std::map<std::int64_t, core::FoundNoteChunk> byRowID;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto rowID = statement->int64("chunk_rowid");
    if (!rowID) return std::unexpected(rowID.error());
    auto chunk = foundNoteChunkFromRow(*statement);
    if (!chunk) return std::unexpected(chunk.error());
    if (*chunk) byRowID.emplace(*rowID, std::move(**chunk));
  }
  std::vector<core::FoundNoteChunk> found;
  for (std::int64_t rowID : rowIDs) {
    if (auto chunk = byRowID.find(rowID); chunk != byRowID.end()) found.push_back(std::move(chunk->second));
  }
  return found;
}

// One chunk of a page chosen on its order keys.
struct RankedChunk {
  std::int64_t rowID = 0;
  std::optional<std::int64_t> updatedAt;
};

std::vector<std::int64_t> rowIDsOf(const std::vector<RankedChunk>& page) {
  std::vector<std::int64_t> rowIDs;
  for (const RankedChunk& chunk : page) rowIDs.push_back(chunk.rowID);
  return rowIDs;
}

// The page of the chunks `conditions` keep, chosen on their row ids and
// order keys alone: only its rows are then read whole (text and vector).
// Sorting every hit's whole row was most of a common word's search. Equal
// keys go by row id, so that every plan gives the same page.
std::expected<std::vector<RankedChunk>, SqlError> rankedPage(Connection& db, const ConditionList& conditions,
                                                            std::int64_t limit) {
  std::vector<SqlArgument> arguments = conditions.arguments;
  arguments.emplace_back(limit);
  auto ranking = preparedWith(db,
                              std::string(kChunkRanking) + " WHERE " + conditions.joined() +
                                  " ORDER BY updated_at DESC, c.chunk_index, c.rowid LIMIT ?",
                              arguments);
  if (!ranking) return std::unexpected(ranking.error());
  return ranking->fetchAll([](Statement& row) -> std::expected<RankedChunk, SqlError> {
    auto rowID = row.int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    auto updatedAt = row.optionalInt64(2);
    if (!updatedAt) return std::unexpected(updatedAt.error());
    return RankedChunk{*rowID, *updatedAt};
  });
}

// The owners a search window first takes in, and then more: the newest
// notes and attachments together. A common word fills a page from the
// first few owners' chunks (a long attachment alone has dozens); each
// window tried in vain costs a few hundred row ids.
constexpr std::int64_t kWindowOwners[] = {32, 256, 2048};
// The windows whose chunks' texts are tested directly before any pairs are
// kept: up to the newest 256 owners.
constexpr std::size_t kDirectWindows = 2;

// The chunks whose order time can be at or after a window's start: those of
// the notes changed, the attachments added and the sessions started since.
// (A chunk's time is its attachment's, else its note's, else its session's.)
constexpr std::string_view kWindowRowIDs =
    "SELECT rowid FROM note_chunks WHERE note_id IN (SELECT id FROM notes WHERE updated_at >= ?)\n"
    "  UNION ALL SELECT rowid FROM note_chunks WHERE attachment_id IN (SELECT id FROM attachments WHERE created_at >= ?)\n"
    "  UNION ALL SELECT rowid FROM note_chunks WHERE session_id IN (SELECT id FROM sessions WHERE started_at >= ?)";

// The smallest and largest row id of the window from `start`; none for an
// empty window.
std::expected<std::optional<std::pair<std::int64_t, std::int64_t>>, SqlError> windowRowIDRange(Connection& db,
                                                                                              std::int64_t start) {
  auto select =
      db.prepare("SELECT min(rowid), max(rowid) FROM (" + std::string(kWindowRowIDs) + ")", start, start, start);
  if (!select) return std::unexpected(select.error());
  auto ready = select->step();
  if (!ready) return std::unexpected(ready.error());
  auto low = select->optionalInt64(0);
  if (!low) return std::unexpected(low.error());
  auto high = select->optionalInt64(1);
  if (!high) return std::unexpected(high.error());
  if (!*ready || !*low || !*high) return std::optional<std::pair<std::int64_t, std::int64_t>>();
  return std::optional(std::pair(**low, **high));
}

// The row ids of the window from `start`, ascending.
std::expected<std::vector<std::int64_t>, SqlError> windowRowIDs(Connection& db, std::int64_t start) {
  auto select = db.prepare("SELECT rowid FROM (" + std::string(kWindowRowIDs) + ") ORDER BY 1", start, start, start);
  if (!select) return std::unexpected(select.error());
  return select->fetchAll([](Statement& row) { return row.int64(0); });
}

// The conditions that every word is in a chunk's text: a full-text phrase
// for three or more scalars (the trigram index cannot match fewer), looked
// up only among the row ids of `within` when given; a containment test of
// the text below.
ConditionList wordConditions(const std::vector<std::string>& words,
                             const std::optional<std::pair<std::int64_t, std::int64_t>>& within) {
  ConditionList conditions;
  for (const std::string& word : words) {
    if (unicodeScalarCount(word) < 3) {
      conditions.add(containsCondition("c.text", word));
    } else if (within) {
      conditions.add(
          "c.rowid IN (SELECT rowid FROM note_chunks_fts WHERE note_chunks_fts MATCH ? AND rowid BETWEEN ? AND ?)",
          {fullTextPhrase(word), within->first, within->second});
    } else {
      conditions.add("c.rowid IN (SELECT rowid FROM note_chunks_fts WHERE note_chunks_fts MATCH ?)",
                     {fullTextPhrase(word)});
    }
  }
  return conditions;
}

// The times of the newest `owners` notes and attachments together, newest
// first, after the `skipped` newest (fewer when there are not that many):
// the `n`-th of all starts the window of `n` owners. The attachments have no
// index on their time, so each look reads them all: one look serves the
// first windows.
std::expected<std::vector<std::int64_t>, SqlError> newestOwnerTimes(Connection& db, std::int64_t owners,
                                                                   std::int64_t skipped = 0) {
  auto select = db.prepare(
      "SELECT t FROM (SELECT * FROM (SELECT updated_at AS t FROM notes ORDER BY updated_at DESC LIMIT ?1)\n"
      "  UNION ALL SELECT * FROM (SELECT created_at FROM attachments ORDER BY created_at DESC LIMIT ?1))\n"
      "ORDER BY t DESC LIMIT ?2 OFFSET ?3",
      owners, owners - skipped, skipped);
  if (!select) return std::unexpected(select.error());
  return select->fetchAll([](Statement& row) { return row.int64(0); });
}

// The time of the `owners`-th newest note or attachment, the start of a
// window of them; none when there are not that many.
std::expected<std::optional<std::int64_t>, SqlError> windowStart(Connection& db, std::int64_t owners) {
  auto times = newestOwnerTimes(db, owners, owners - 1);
  if (!times) return std::unexpected(times.error());
  if (times->empty()) return std::optional<std::int64_t>();
  return times->front();
}

// The rows of chunks that may hold every two-scalar word of `words` (the
// other words aside), ascending; none when no word has two scalars.
std::optional<std::vector<std::int64_t>> pairCandidates(const ChunkCharacterPairs& pairs,
                                                        const std::vector<std::string>& words) {
  std::optional<std::vector<std::int64_t>> rows;
  for (const std::string& word : words) {
    auto found = pairs.candidates(word);
    if (!found) continue;
    if (!rows) {
      rows = std::move(*found);
      continue;
    }
    std::vector<std::int64_t> both;
    std::set_intersection(rows->begin(), rows->end(), found->begin(), found->end(), std::back_inserter(both));
    rows = std::move(both);
  }
  return rows;
}

// Above this many candidates of its pairs, a two-character word is common
// enough to try the window of the newest owners first.
constexpr std::size_t kPairCandidatesBeforeWindow = 2048;

// The page among the candidate rows of the pairs: ranked on their order
// keys without reading their text, then the page's rows tested for the
// two-scalar words. When every one of them holds them, the page is the
// page of all hits (every hit is a candidate); otherwise the candidates are
// ranked again with the words tested on each.
std::expected<std::vector<RankedChunk>, SqlError> candidatePage(Connection& db, const ConditionList& conditions,
                                                               const std::vector<std::string>& words,
                                                               const std::vector<std::int64_t>& candidates,
                                                               std::int64_t limit) {
  ConditionList ranked;
  ranked.add("c.rowid IN (SELECT value FROM json_each(?))", {jsonIntegerArray(candidates)});
  ranked.append(conditions);
  std::vector<std::string> pairWords;
  std::vector<std::string> otherWords;
  for (const std::string& word : words) (unicodeScalarCount(word) == 2 ? pairWords : otherWords).push_back(word);
  ranked.append(wordConditions(otherWords, std::nullopt));
  auto page = rankedPage(db, ranked, limit);
  if (!page || page->empty()) return page;
  ConditionList tested;
  const std::vector<std::int64_t> pageRows = rowIDsOf(*page);
  const std::vector<SqlArgument> pageArguments(pageRows.begin(), pageRows.end());
  tested.add("c.rowid IN " + placeholderList(pageRows.size()), pageArguments);
  tested.append(wordConditions(pairWords, std::nullopt));
  std::vector<SqlArgument> arguments = tested.arguments;
  auto count = preparedWith(db, "SELECT count(*) FROM note_chunks c WHERE " + tested.joined(), arguments);
  if (!count) return std::unexpected(count.error());
  auto holding = count->fetchOne([](Statement& row) { return row.int64(0); });
  if (!holding) return std::unexpected(holding.error());
  if (std::cmp_equal(holding->value_or(0), page->size())) return page;
  ranked.append(wordConditions(pairWords, std::nullopt));
  return rankedPage(db, ranked, limit);
}

// The starts of the windows (kWindowOwners), each read once when first
// asked for: one look gives the first windows' starts.
class WindowStarts {
 public:
  explicit WindowStarts(Connection& db) : db_(db) {}

  // The start of window `window`; none when there are not that many owners.
  std::expected<std::optional<std::int64_t>, SqlError> operator()(std::size_t window) {
    const std::int64_t owners = kWindowOwners[window];
    if (owners > kWindowOwners[1]) return windowStart(db_, owners);
    if (!firstTimes_) {
      auto times = newestOwnerTimes(db_, kWindowOwners[1]);
      if (!times) return std::unexpected(times.error());
      firstTimes_ = std::move(*times);
    }
    if (std::cmp_greater(owners, firstTimes_->size())) return std::optional<std::int64_t>();
    return std::optional((*firstTimes_)[static_cast<std::size_t>(owners - 1)]);
  }

 private:
  Connection& db_;
  std::optional<std::vector<std::int64_t>> firstTimes_;
};

// The page of the chunks of window `window` when it is the page of all
// chunks; none when the window holds too few hits to be sure of it, or
// there are not that many owners. With `candidates`, the rows that may hold
// the two-scalar words, only those of the window are ranked and only the
// page's texts tested; without, every window chunk's text is tested.
std::expected<std::optional<std::vector<RankedChunk>>, SqlError> certainWindowPage(
    Connection& db, WindowStarts& starts, const ConditionList& conditions, const std::vector<std::string>& words,
    const std::optional<std::vector<std::int64_t>>& candidates, std::size_t window, std::int64_t limit) {
  using Certain = std::optional<std::vector<RankedChunk>>;
  auto start = starts(window);
  if (!start) return std::unexpected(start.error());
  if (!*start) return Certain();
  std::expected<std::vector<RankedChunk>, SqlError> page;
  if (candidates) {
    auto windowRows = windowRowIDs(db, **start);
    if (!windowRows) return std::unexpected(windowRows.error());
    std::vector<std::int64_t> windowCandidates;
    std::set_intersection(candidates->begin(), candidates->end(), windowRows->begin(), windowRows->end(),
                          std::back_inserter(windowCandidates));
    if (windowCandidates.empty()) return Certain();
    page = candidatePage(db, conditions, words, windowCandidates, limit);
  } else {
    auto range = windowRowIDRange(db, **start);
    if (!range) return std::unexpected(range.error());
    if (!*range) return Certain();
    // The window goes first: of two row id lists the planner drives the
    // loop with the first, and a common word's list is the longer. The
    // words' index is read only over the window's row ids.
    ConditionList windowed;
    windowed.add("c.rowid IN (" + std::string(kWindowRowIDs) + ")", {**start, **start, **start});
    windowed.append(conditions);
    windowed.append(wordConditions(words, *range));
    page = rankedPage(db, windowed, limit);
  }
  if (!page) return std::unexpected(page.error());
  // Every chunk outside the window is older than its start, so a full page
  // that ends at or after the start is the page of all chunks.
  const bool certain =
      std::cmp_equal(page->size(), limit) && page->back().updatedAt && *page->back().updatedAt >= **start;
  if (!certain) return Certain();
  return Certain(std::move(*page));
}

// The word search after `conditions` (scope or library condition).
std::expected<std::vector<core::FoundNoteChunk>, SqlError> wordSearch(const StoreReader& reader,
                                                                      const core::NoteChunkMatch& match,
                                                                      ConditionList conditions,
                                                                      KeptChunkPairs* keptPairs) {
  std::vector<std::string> words;
  for (const std::string& word : match.words) {
    if (!word.empty()) words.push_back(word);
  }
  if (words.empty() || match.limit <= 0) return std::vector<core::FoundNoteChunk>();
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::FoundNoteChunk>, SqlError> {
    // A two-character word has no trigram: its chunks come from the kept
    // pairs when the caller keeps them, instead of every chunk's text.
    std::optional<std::vector<std::int64_t>> candidates;
    WindowStarts starts(db);
    std::size_t firstWindow = 0;
    if (keptPairs != nullptr &&
        std::any_of(words.begin(), words.end(), [](const std::string& word) { return unicodeScalarCount(word) == 2; })) {
      auto kept = keptPairs->currentIfKept(db);
      if (!kept) return std::unexpected(kept.error());
      if (!*kept) {
        // Before any pairs are kept, the texts of the newest owners' chunks
        // are tested directly: a common word's page is there, found at a
        // small part of the cost of reading every chunk for the pairs,
        // which are then made off this call's path for the next calls.
        for (; firstWindow < kDirectWindows; ++firstWindow) {
          auto page = certainWindowPage(db, starts, conditions, words, std::nullopt, firstWindow, match.limit);
          if (!page) return std::unexpected(page.error());
          if (*page) {
            keptPairs->want();
            return chunksInOrder(db, rowIDsOf(**page));
          }
        }
        auto pairs = keptPairs->current(db);
        if (!pairs) return std::unexpected(pairs.error());
        candidates = pairCandidates(**pairs, words);
      } else {
        candidates = pairCandidates(***kept, words);
      }
    }
    if (candidates && candidates->empty()) return std::vector<core::FoundNoteChunk>();
    const bool windowFirst = !candidates || candidates->size() > kPairCandidatesBeforeWindow;
    // A common word fills the page from the newest owners' chunks alone: the
    // page is read from a window of those first, and from every chunk only
    // when the window holds too few hits to be sure of it.
    for (std::size_t window = firstWindow; windowFirst && window < std::size(kWindowOwners); ++window) {
      auto page = certainWindowPage(db, starts, conditions, words, candidates, window, match.limit);
      if (!page) return std::unexpected(page.error());
      if (*page) return chunksInOrder(db, rowIDsOf(**page));
    }
    if (candidates) {
      auto page = candidatePage(db, conditions, words, *candidates, match.limit);
      if (!page) return std::unexpected(page.error());
      if (page->empty()) return std::vector<core::FoundNoteChunk>();
      return chunksInOrder(db, rowIDsOf(*page));
    }
    ConditionList all = conditions;
    all.append(wordConditions(words, std::nullopt));
    auto page = rankedPage(db, all, match.limit);
    if (!page) return std::unexpected(page.error());
    if (page->empty()) return std::vector<core::FoundNoteChunk>();
    return chunksInOrder(db, rowIDsOf(*page));
  });
}

struct ScoredChunk {
  float score = 0;
  core::FoundNoteChunk chunk;
};

}  // namespace

ConditionList noteChunkFilter(const core::RetrievalScope& scope, const std::optional<std::string>& counterpart) {
  ConditionList filters;
  if (!std::holds_alternative<core::RetrievalScope::All>(scope.value)) {
    const SqlCondition condition = counterpartCondition(scope, "s");
    filters.add("s.id IS NOT NULL AND " + condition.sql, condition.arguments);
  }
  if (counterpart) {
    const std::string pattern = likeContainsPattern(*counterpart);
    filters.add(
        "(s.counterpart LIKE ? ESCAPE '\\' OR c.text LIKE ? ESCAPE '\\' OR n.title LIKE ? ESCAPE '\\'\n"
        " OR EXISTS (SELECT 1 FROM note_links l JOIN sessions ls ON ls.id = l.session_id\n"
        "            WHERE l.note_id = n.id AND ls.counterpart LIKE ? ESCAPE '\\'))",
        {pattern, pattern, pattern, pattern});
  }
  return filters;
}

std::expected<std::vector<core::FoundNoteChunk>, SqlError> searchNoteChunks(const StoreReader& reader,
                                                                            const core::NoteChunkMatch& match,
                                                                            const core::RetrievalScope& scope,
                                                                            KeptChunkPairs* keptPairs) {
  return wordSearch(reader, match, noteChunkFilter(scope, match.counterpart), keptPairs);
}

std::expected<std::vector<core::FoundNoteChunk>, SqlError> searchLibraryChunks(const StoreReader& reader,
                                                                               const core::NoteChunkMatch& match) {
  ConditionList conditions;
  conditions.add("n.id IS NOT NULL");
  return wordSearch(reader, match, std::move(conditions), nullptr);
}

std::expected<std::vector<core::FoundNoteChunk>, SqlError> scanNearestNoteChunks(Connection& db,
                                                                                 const ConditionList& conditions,
                                                                                 std::span<const float> vector,
                                                                                 std::int64_t limit) {
  std::vector<ScoredChunk> best;
  if (limit <= 0) return std::vector<core::FoundNoteChunk>();
  const auto size = static_cast<std::size_t>(limit);
  // Row order decides among equal scores, so it is fixed.
  auto statement = preparedWith(db, chunkSelect(conditions) + " ORDER BY c.rowid", conditions.arguments);
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto stored = statement->optionalBlob("vector");
    if (!stored) return std::unexpected(stored.error());
    const float score = dotScore(vector, stored->value_or(std::vector<std::uint8_t>{}));
    if (!wouldEnterBestList(best, size, score)) continue;
    auto chunk = foundNoteChunkFromRow(*statement);
    if (!chunk) return std::unexpected(chunk.error());
    if (!*chunk) continue;
    insertIntoBestList(best, size, ScoredChunk{score, std::move(**chunk)});
  }
  std::vector<core::FoundNoteChunk> found;
  found.reserve(best.size());
  for (ScoredChunk& entry : best) found.push_back(std::move(entry.chunk));
  return found;
}

std::expected<std::vector<core::FoundNoteChunk>, SqlError> nearestNoteChunks(
    const StoreReader& reader, std::string_view modelID, std::span<const float> vector,
    const core::RetrievalScope& scope, const std::optional<std::string>& counterpart, std::int64_t limit) {
  ConditionList conditions = noteChunkFilter(scope, counterpart);
  conditions.add("c.model_id = ? AND c.vector IS NOT NULL", {std::string(modelID)});
  return reader.read([&](Connection& db) { return scanNearestNoteChunks(db, conditions, vector, limit); });
}

std::expected<std::vector<core::FoundNoteChunk>, SqlError> noteChunks(const StoreReader& reader,
                                                                      std::span<const platform::UUID> ids,
                                                                      const core::RetrievalScope& scope) {
  if (ids.empty()) return std::vector<core::FoundNoteChunk>();
  ConditionList conditions = noteChunkFilter(scope, std::nullopt);
  std::vector<SqlArgument> idTexts;
  for (const platform::UUID& id : ids) idTexts.emplace_back(id.text());
  conditions.add("c.id IN " + placeholderList(ids.size()), idTexts);
  auto rows = reader.read([&](Connection& db) -> std::expected<std::vector<core::FoundNoteChunk>, SqlError> {
    auto statement = preparedWith(db, chunkSelect(conditions), conditions.arguments);
    if (!statement) return std::unexpected(statement.error());
    return decodedRows(*statement);
  });
  if (!rows) return std::unexpected(rows.error());
  std::map<platform::UUID, std::size_t> firstByID;
  for (std::size_t index = 0; index < rows->size(); ++index) firstByID.try_emplace((*rows)[index].chunkID, index);
  std::vector<core::FoundNoteChunk> ordered;
  for (const platform::UUID& id : ids) {
    if (auto found = firstByID.find(id); found != firstByID.end()) ordered.push_back((*rows)[found->second]);
  }
  return ordered;
}

std::expected<std::optional<std::string>, SqlError> attachmentText(const StoreReader& reader,
                                                                   const platform::UUID& id) {
  auto found = attachment(reader, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  auto text = attachmentText(reader, id, (*found)->fileName);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::string, SqlError> attachmentText(const StoreReader& reader, const platform::UUID& id,
                                                    std::string_view fileName) {
  auto texts = reader.read([&](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    auto select = db.prepare("SELECT text FROM note_chunks WHERE attachment_id = ? ORDER BY chunk_index", id.text());
    if (!select) return std::unexpected(select.error());
    return select->fetchAll([](Statement& row) { return row.text(0); });
  });
  if (!texts) return std::unexpected(texts.error());
  std::string joined;
  for (std::size_t index = 0; index < texts->size(); ++index) {
    if (index > 0) joined += "\n\n";
    joined += (*texts)[index];
  }
  // The chunker put the file name and a blank line before the first chunk.
  if (joined == fileName) return std::string();
  const std::string heading = std::string(fileName) + "\n\n";
  if (joined.starts_with(heading)) return joined.substr(heading.size());
  return joined;
}

}  // namespace nuvaro::store
