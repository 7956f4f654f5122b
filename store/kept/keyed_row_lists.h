// The keyed table the kept copies file rows in: under each 64-bit key, the
// ascending keys of the rows that hold it, packed as gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace nuvaro::store {

// Each key's rows are a list of gaps in variable-length bytes (from 0, then
// from each row to the next), a row filed twice in a row once. A kept copy
// files its rows in ascending order, so a list only ever grows at its end.
class KeyedRowLists {
 public:
  KeyedRowLists() = default;
  // Moved, never copied: the recent keys point into the table.
  KeyedRowLists(KeyedRowLists&&) = default;
  KeyedRowLists& operator=(KeyedRowLists&&) = default;
  KeyedRowLists(const KeyedRowLists&) = delete;
  KeyedRowLists& operator=(const KeyedRowLists&) = delete;

  // Files `row` under `key`; `row` is at or above every row filed under it.
  // Here, not in the source: a copy files every pair or run of its texts.
  void add(std::uint64_t key, std::int64_t row) {
    RowList& list = listOf(key);
    if (!list.gaps.empty() && list.last == row) return;
    // Unsigned, as the gaps are read back: any two rows, whatever their sign.
    const std::int64_t from = list.gaps.empty() ? 0 : list.last;
    appendGap(list.gaps, static_cast<std::uint64_t>(row) - static_cast<std::uint64_t>(from));
    list.last = row;
  }

  // The rows filed under `key`, ascending; none for a key never filed.
  std::vector<std::int64_t> rows(std::uint64_t key) const;

  // Takes the lists of `other`, whose rows all lie above every row filed
  // here, as filing those rows would.
  void addCopy(KeyedRowLists other);

  // The rows of one batch alone, filed on a thread of a long read into a
  // few flat buffers (a table of open addressing and one pool of gap bytes
  // in blocks), so that several such threads barely allocate, and so barely
  // wait for the heap, while they run.
  class Batch {
   public:
    // A table sized for a batch of about `textBytes` of text.
    explicit Batch(std::size_t textBytes);
    // As KeyedRowLists::add.
    void add(std::uint64_t key, std::int64_t row);
    // Keeps only the slots and blocks used, for a batch held until taken.
    void shrink();

   private:
    friend class KeyedRowLists;
    static constexpr std::size_t kBlockBytes = 28;
    struct Block {
      std::uint8_t bytes[kBlockBytes];
      std::uint32_t next;  // the block after it in the pool, where it is full
    };
    struct Slot {
      std::uint64_t key = 0;
      std::int64_t last = 0;  // the last row filed under the key
      std::uint32_t firstBlock = 0;
      std::uint32_t lastBlock = 0;
      std::uint32_t bytes = 0;  // 0: an empty slot
    };
    std::size_t slotOf(std::uint64_t key) const;
    void append(Slot& slot, std::uint64_t gap);
    std::vector<Slot> slots_;
    std::size_t keys_ = 0;
    std::vector<Block> blocks_;
  };

  // Takes the lists of a batch whose rows all lie above every row filed
  // here, as filing those rows would.
  void addCopy(const Batch& other);

  // Gives back the lists' room for rows not filed yet.
  void trim();

  // The bytes the lists and the table take.
  std::size_t footprint() const;

 private:
  struct RowList {
    std::vector<std::uint8_t> gaps;
    std::int64_t last = 0;  // the last row filed, once gaps holds one
  };
  RowList& listOf(std::uint64_t key) {
    if (recent_.empty()) recent_.resize(std::size_t{1} << kRecentBits);
    Recent& recent = recent_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits)];
    if (recent.list == nullptr || recent.key != key) recent = Recent{key, &lists_[key]};
    return *recent.list;
  }

  // Appends the gap's bytes. A list grows by a quarter at a time, not by
  // doubling: the lists are most of a copy's memory, and a doubled list is
  // on average a third empty.
  static void appendGap(std::vector<std::uint8_t>& bytes, std::uint64_t gap) {
    if (bytes.capacity() - bytes.size() < 10) bytes.reserve(bytes.size() + bytes.size() / 4 + 16);
    eachGapByte(gap, [&](std::uint8_t byte) { bytes.push_back(byte); });
  }
  // The gap's bytes, seven bits each, the last without the top bit.
  template <class Put>
  static void eachGapByte(std::uint64_t gap, Put&& put) {
    while (gap >= 0x80) {
      put(static_cast<std::uint8_t>(gap | 0x80));
      gap >>= 7;
    }
    put(static_cast<std::uint8_t>(gap));
  }
  // Takes a list made apart, its first gap counting from 0, its bytes given
  // one by one by `next`.
  template <class Next>
  void takeList(std::uint64_t key, std::int64_t last, std::size_t bytes, Next&& next);

  std::unordered_map<std::uint64_t, RowList> lists_;  // nodes stay where they are
  // The lists of recently filed keys, by the key's hash: a copy's rows hold
  // few keys and repeat them, so most are found here without a look in the
  // table. Made at the first row filed.
  struct Recent {
    std::uint64_t key = 0;
    RowList* list = nullptr;
  };
  static constexpr int kRecentBits = 12;
  std::vector<Recent> recent_;
};

}  // namespace nuvaro::store
