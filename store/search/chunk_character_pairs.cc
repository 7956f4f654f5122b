#include "store/search/chunk_character_pairs.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/text/utf8.h"

namespace nuvaro::store {
namespace {

char32_t folded(char32_t scalar) { return scalar >= U'A' && scalar <= U'Z' ? scalar + (U'a' - U'A') : scalar; }

std::uint64_t pairKey(char32_t first, char32_t second) {
  return (static_cast<std::uint64_t>(folded(first)) << 32) | static_cast<std::uint64_t>(folded(second));
}

constexpr std::size_t kRowsBeforeTrim = 1024;

}  // namespace

template <class Lists>
void ChunkCharacterPairs::addPairs(Lists& byPair, std::vector<std::int64_t>& illFormed, std::int64_t rowID,
                                   std::string_view text) {
  // The lists count from row 0; a row id below 1 (never given by SQLite
  // itself) is a candidate for every pair, as an ill-formed text is.
  if (rowID < 1) {
    illFormed.push_back(rowID);
    return;
  }
  std::optional<char32_t> previous;
  for (std::size_t offset = 0; offset < text.size();) {
    const platform::DecodedScalar decoded = platform::decodeScalar(text, offset);
    offset += decoded.length;
    if (!decoded.valid) {
      // The pairs listed so far stay: a candidate too many is tested.
      illFormed.push_back(rowID);
      return;
    }
    if (previous) byPair.add(pairKey(*previous, decoded.scalar), rowID);
    previous = decoded.scalar;
  }
}

void ChunkCharacterPairs::add(std::int64_t rowID, std::string_view text) {
  lastKey_ = rowID;
  addPairs(byPair_, illFormed_, rowID, text);
}

std::optional<std::vector<std::int64_t>> ChunkCharacterPairs::candidates(std::string_view word) const {
  if (!platform::isValidUtf8(word) || platform::scalarCount(word) != 2) return std::nullopt;
  const platform::DecodedScalar first = platform::decodeScalar(word, 0);
  const platform::DecodedScalar second = platform::decodeScalar(word, first.length);
  std::vector<std::int64_t> rows = byPair_.rows(pairKey(first.scalar, second.scalar));
  if (illFormed_.empty()) return rows;
  std::vector<std::int64_t> merged;
  merged.reserve(rows.size() + illFormed_.size());
  std::merge(rows.begin(), rows.end(), illFormed_.begin(), illFormed_.end(), std::back_inserter(merged));
  return merged;
}

ChunkCharacterPairs::Batch ChunkCharacterPairs::of(const KeptRowBatch& rows) {
  Batch batch(rows.textBytes());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    batch.lastKey = rows.key(index);
    addPairs(batch.byPair, batch.illFormed, rows.key(index), rows.text(index));
  }
  // Held until the caller takes it, beside the batches still being made.
  batch.byPair.shrink();
  return batch;
}

void ChunkCharacterPairs::addCopy(const Batch& other) {
  if (!other.lastKey) return;
  byPair_.addCopy(other.byPair);
  illFormed_.insert(illFormed_.end(), other.illFormed.begin(), other.illFormed.end());
  lastKey_ = other.lastKey;
}

void ChunkCharacterPairs::finish(std::size_t added) {
  // A few chunks added to kept pairs leave their room for the next ones.
  if (added > kRowsBeforeTrim) byPair_.trim();
}

std::size_t ChunkCharacterPairs::footprint() const {
  return byPair_.footprint() + illFormed_.capacity() * sizeof(std::int64_t);
}

KeptChunkPairs::KeptChunkPairs()
    : KeptRows({"SELECT id, text FROM note_chunks WHERE rowid = ?",
                "SELECT rowid, text FROM note_chunks WHERE rowid > ? ORDER BY rowid",
                "SELECT rowid, text FROM note_chunks ORDER BY rowid"}) {}

}  // namespace nuvaro::store
