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
#include <unordered_map>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/kept/kept_rows.h"

namespace nuvaro::store {

// Every pair of adjacent scalars of each chunk's text, ASCII letters in
// lower case (the only ones LIKE folds), with the row ids of the chunks
// holding it: a sorted list of gaps in variable-length bytes per pair. A
// chunk whose text is not well-formed UTF-8 is a candidate for every pair.
class ChunkCharacterPairs {
 public:
  ChunkCharacterPairs() = default;
  // Moved, never copied: the recent pairs point into the table.
  ChunkCharacterPairs(ChunkCharacterPairs&&) = default;
  ChunkCharacterPairs& operator=(ChunkCharacterPairs&&) = default;
  ChunkCharacterPairs(const ChunkCharacterPairs&) = delete;
  ChunkCharacterPairs& operator=(const ChunkCharacterPairs&) = delete;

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
  // into a few flat buffers (a table of open addressing and one pool of
  // gap bytes in blocks), so that several such threads barely allocate, and
  // so barely wait for the heap, while they run.
  class Batch {
   public:
    std::optional<std::int64_t> lastKey() const { return lastKey_; }

   private:
    friend class ChunkCharacterPairs;
    static constexpr std::size_t kBlockBytes = 28;
    struct Block {
      std::uint8_t bytes[kBlockBytes];
      std::uint32_t next;  // the block after it in the pool, where it is full
    };
    struct Slot {
      std::uint64_t key = 0;
      std::int64_t last = 0;         // the last row id that holds the pair; 0: an empty slot
      std::uint32_t firstBlock = 0;  // its gaps, from 0 and then from each row id to the next
      std::uint32_t lastBlock = 0;
      std::uint32_t bytes = 0;
    };
    std::size_t slotOf(std::uint64_t key) const;
    void append(Slot& slot, std::uint64_t gap);
    std::vector<Slot> slots_;
    std::size_t pairs_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::int64_t> illFormed_;
    std::optional<std::int64_t> lastKey_;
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
  struct Posting {
    std::vector<std::uint8_t> gaps;  // from 0, then from each row id to the next
    std::int64_t last = 0;
  };
  std::unordered_map<std::uint64_t, Posting> postings_;  // nodes stay where they are
  struct Recent {
    std::uint64_t key = 0;
    Posting* posting = nullptr;
  };
  static constexpr int kRecentBits = 12;
  std::vector<Recent> recent_ = std::vector<Recent>(std::size_t{1} << kRecentBits);  // by the key's hash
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
