#include "store/kept/keyed_row_lists.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace nuvaro::store {

std::vector<std::int64_t> KeyedRowLists::rows(std::uint64_t key) const {
  std::vector<std::int64_t> rows;
  const auto found = lists_.find(key);
  if (found == lists_.end()) return rows;
  std::uint64_t row = 0;
  std::uint64_t gap = 0;
  int shift = 0;
  for (const std::uint8_t byte : found->second.gaps) {
    gap |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if (byte & 0x80) continue;
    row += gap;
    rows.push_back(static_cast<std::int64_t>(row));
    gap = 0;
    shift = 0;
  }
  return rows;
}

template <class Next>
void KeyedRowLists::takeList(std::uint64_t key, std::int64_t last, std::size_t bytes, Next&& next) {
  RowList& ours = lists_[key];
  std::size_t taken = 0;
  if (!ours.gaps.empty()) {
    // Their first gap counts from 0; it is written again from our last row.
    std::uint64_t first = 0;
    for (int shift = 0; taken < bytes; shift += 7) {
      const std::uint8_t byte = next();
      ++taken;
      first |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    appendGap(ours.gaps, first - static_cast<std::uint64_t>(ours.last));
  }
  // Grown by a quarter at a time, as appendGap grows a list.
  const std::size_t more = bytes - taken;
  if (ours.gaps.capacity() - ours.gaps.size() < more) ours.gaps.reserve(ours.gaps.size() + more + ours.gaps.size() / 4);
  for (; taken < bytes; ++taken) ours.gaps.push_back(next());
  ours.last = last;
}

void KeyedRowLists::addCopy(KeyedRowLists other) {
  if (lists_.empty()) {
    *this = std::move(other);
    return;
  }
  for (auto& [key, theirs] : other.lists_) {
    if (lists_.find(key) == lists_.end()) {
      lists_.emplace(key, std::move(theirs));
      continue;
    }
    auto byte = theirs.gaps.begin();
    takeList(key, theirs.last, theirs.gaps.size(), [&] { return *byte++; });
  }
  // The recent keys point into the table, whose nodes stay where they are.
}

KeyedRowLists::Batch::Batch(std::size_t textBytes) {
  // The table starts small (a batch of notes holds a few thousand pairs
  // when its text is of one language or two) and doubles when half full;
  // the pool starts at about one block per 64 bytes of text.
  slots_.resize(std::bit_ceil(std::clamp<std::size_t>(textBytes / 32, 64, 2048)));
  blocks_.reserve(textBytes / 64 + 16);
}

std::size_t KeyedRowLists::Batch::slotOf(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (slots_[at].bytes != 0 && slots_[at].key != key) at = (at + 1) & mask;
  return at;
}

void KeyedRowLists::Batch::append(Slot& slot, std::uint64_t gap) {
  eachGapByte(gap, [&](std::uint8_t byte) {
    const std::size_t used = slot.bytes % kBlockBytes;
    if (used == 0 && slot.bytes > 0) {
      blocks_[slot.lastBlock].next = static_cast<std::uint32_t>(blocks_.size());
      slot.lastBlock = static_cast<std::uint32_t>(blocks_.size());
      blocks_.emplace_back();
    }
    blocks_[slot.lastBlock].bytes[used] = byte;
    ++slot.bytes;
  });
}

void KeyedRowLists::Batch::add(std::uint64_t key, std::int64_t row) {
  std::size_t at = slotOf(key);
  if (slots_[at].bytes == 0) {
    if (2 * (keys_ + 1) > slots_.size()) {
      std::vector<Slot> old(slots_.size() * 2);
      old.swap(slots_);
      for (const Slot& slot : old) {
        if (slot.bytes != 0) slots_[slotOf(slot.key)] = slot;
      }
      at = slotOf(key);
    }
    ++keys_;
    slots_[at].key = key;
    slots_[at].firstBlock = slots_[at].lastBlock = static_cast<std::uint32_t>(blocks_.size());
    blocks_.emplace_back();
  } else if (slots_[at].last == row) {
    return;
  }
  Slot& slot = slots_[at];
  // Unsigned, as the gaps are read back: any two rows, whatever their sign.
  const std::int64_t from = slot.bytes == 0 ? 0 : slot.last;
  append(slot, static_cast<std::uint64_t>(row) - static_cast<std::uint64_t>(from));
  slot.last = row;
}

void KeyedRowLists::Batch::shrink() {
  std::erase_if(slots_, [](const Slot& slot) { return slot.bytes == 0; });
  slots_.shrink_to_fit();
  blocks_.shrink_to_fit();
}

void KeyedRowLists::addCopy(const Batch& other) {
  for (const Batch::Slot& slot : other.slots_) {
    if (slot.bytes == 0) continue;
    RowList& ours = lists_[slot.key];
    const Batch::Block* block = &other.blocks_[slot.firstBlock];
    std::size_t at = 0;  // in the block
    if (!ours.gaps.empty()) {
      // Their first gap counts from 0; it is written again from our last
      // row. It lies in the first block: a gap takes at most ten bytes.
      std::uint64_t first = 0;
      for (int shift = 0; at < slot.bytes; shift += 7) {
        const std::uint8_t byte = block->bytes[at++];
        first |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
      }
      appendGap(ours.gaps, first - static_cast<std::uint64_t>(ours.last));
    }
    // The other bytes a block at a time, the list grown by a quarter at a
    // time, as appendGap grows it.
    std::size_t left = slot.bytes - at;
    if (ours.gaps.capacity() - ours.gaps.size() < left) ours.gaps.reserve(ours.gaps.size() + left + ours.gaps.size() / 4);
    while (left > 0) {
      const std::size_t part = std::min(left, Batch::kBlockBytes - at);
      ours.gaps.insert(ours.gaps.end(), block->bytes + at, block->bytes + at + part);
      left -= part;
      at = 0;
      if (left > 0) block = &other.blocks_[block->next];
    }
    ours.last = slot.last;
  }
}

void KeyedRowLists::trim() {
  for (auto& entry : lists_) entry.second.gaps.shrink_to_fit();
}

std::size_t KeyedRowLists::footprint() const {
  std::size_t bytes = lists_.bucket_count() * sizeof(void*) + recent_.capacity() * sizeof(Recent);
  for (const auto& [key, list] : lists_) {
    // A table node: the key, the list and the link to the next node.
    bytes += sizeof(key) + sizeof(list) + sizeof(void*) + list.gaps.capacity();
  }
  return bytes;
}

}  // namespace nuvaro::store
