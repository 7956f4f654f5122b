#include "store/kept/keyed_row_lists.h"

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

void KeyedRowLists::addCopy(KeyedRowLists other) {
  if (lists_.empty()) {
    *this = std::move(other);
    return;
  }
  for (auto& [key, theirs] : other.lists_) {
    RowList& ours = lists_[key];
    if (ours.gaps.empty()) {
      ours = std::move(theirs);
      continue;
    }
    // Their first gap counts from 0; it is written again from our last row.
    std::uint64_t first = 0;
    std::size_t length = 0;
    for (int shift = 0; length < theirs.gaps.size(); shift += 7) {
      const std::uint8_t byte = theirs.gaps[length++];
      first |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    appendGap(ours.gaps, first - static_cast<std::uint64_t>(ours.last));
    // Grown by a quarter at a time, as appendGap grows a list.
    const std::size_t more = theirs.gaps.size() - length;
    if (ours.gaps.capacity() - ours.gaps.size() < more) ours.gaps.reserve(ours.gaps.size() + more + ours.gaps.size() / 4);
    ours.gaps.insert(ours.gaps.end(), theirs.gaps.begin() + static_cast<std::ptrdiff_t>(length), theirs.gaps.end());
    ours.last = theirs.last;
  }
  // The recent keys point into the table, whose nodes stay where they are.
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
