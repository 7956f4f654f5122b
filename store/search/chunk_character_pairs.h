// The note chunks by the pairs of characters in their text: for a search
// word of two characters, which the trigram index cannot look up, the rows
// that may hold it, without reading every chunk's text. Kept by a caller
// from one call to the next and brought up to date from what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/kept/keyed_row_lists.h"
#include "store/kept/kept_rows.h"

namespace nuvaro::store {

// Every pair of adjacent scalars of each chunk's text, ASCII letters in
// lower case (the only ones LIKE folds), with the row ids of the chunks
// holding it, filed under the pair. A chunk whose text is not well-formed
// UTF-8 is a candidate for every pair.
class ChunkCharacterPairs {
 public:
  // Adds the chunk at `rowID`, which is above every row id added before.
  // A row id below 1 or a text that is not well-formed UTF-8 makes the
  // chunk a candidate for every pair.
  void add(std::int64_t rowID, std::string_view text);

  // The row ids (ascending) of the added chunks whose text may contain
  // `word`, a well-formed text of exactly two scalars, as a byte search or
  // LIKE finds it; every chunk that does is among them. None for any other
  // word.
  std::optional<std::vector<std::int64_t>> candidates(std::string_view word) const;

  // The pairs of one batch of rows alone, made on a thread of a long read
  // in the keyed table's flat form (KeyedRowLists::Batch).
  struct Batch {
    explicit Batch(std::size_t textBytes) : byPair(textBytes) {}
    KeyedRowLists::Batch byPair;
    std::vector<std::int64_t> illFormed;
    std::optional<std::int64_t> lastKey;
  };

  // The pairs of `rows` alone (keys ascending), for addCopy.
  static Batch of(const KeptRowBatch& rows);
  // Takes the pairs of rows whose keys are all above every one added, as
  // adding those rows would.
  void addCopy(const Batch& other);

  // Gives back the lists' room for rows not added yet after a read of more
  // than a few rows.
  void finish(std::size_t added);

  // The bytes the pairs take, lists and table together.
  std::size_t footprint() const;

  std::optional<std::int64_t> lastKey() const { return lastKey_; }

 private:
  // Files the pairs of `text` of the row `rowID` in `byPair` and notes an
  // ill-formed row in `illFormed`, as add() says.
  template <class Lists>
  static void addPairs(Lists& byPair, std::vector<std::int64_t>& illFormed, std::int64_t rowID, std::string_view text);

  KeyedRowLists byPair_;  // the chunks' row ids under each pair
  std::vector<std::int64_t> illFormed_;
  std::optional<std::int64_t> lastKey_;
};

// The pairs of one database's chunks, read through the caller's connection
// and kept between calls (see KeptRows). A chunk's text is never changed in
// place and a new chunk takes a row id above every row there is.
class KeptChunkPairs : public KeptRows<ChunkCharacterPairs> {
 public:
  KeptChunkPairs();
};

}  // namespace nuvaro::store
