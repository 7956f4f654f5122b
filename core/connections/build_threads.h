// The threads a large graph's build shares its own work among: a split of
// a count into parts, each on a thread of its own, and a stable sort of
// positions whose slices are sorted side by side and then merged, so that
// the order is the one a stable sort on one thread gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace nuvaro::core {

// The most threads one step of a build runs on, the caller's included.
inline constexpr std::size_t kMostBuildThreads = 8;

// How many parts `count` items make with at least `perPart` in each (at
// least one part, at most kMostBuildThreads).
std::size_t buildParts(std::size_t count, std::size_t perPart);

// The items [begin, end) of part `part` of `parts` of `count` items: parts
// of equal width but the last.
std::pair<std::size_t, std::size_t> partRange(std::size_t count, std::size_t parts, std::size_t part);

// Runs `work(part)` for every part of `parts`, the first on the caller's
// thread and each other on one of its own; returns when all are done. An
// exception of a part is thrown again here, after every part ended.
void onBuildThreads(std::size_t parts, const std::function<void(std::size_t part)>& work);

// The positions 0 … count - 1 ordered by `less` on them, equal ones in
// position order, as std::stable_sort orders them, sorted on up to `parts`
// threads.
template <class Less>
std::vector<std::uint32_t> stableOrder(std::size_t count, Less less, std::size_t parts) {
  std::vector<std::uint32_t> order(count);
  for (std::size_t index = 0; index < count; ++index) order[index] = static_cast<std::uint32_t>(index);
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(count, 1));
  // Slice bounds; each slice sorted apart, then neighbours merged pairwise.
  // A merge keeps the left slice's items first among equals, and the left
  // slice holds the lower positions, so equal items stay in position order.
  std::vector<std::size_t> bounds;
  for (std::size_t part = 0; part < parts; ++part) bounds.push_back(partRange(count, parts, part).first);
  bounds.push_back(count);
  onBuildThreads(parts, [&](std::size_t part) {
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(bounds[part]),
                     order.begin() + static_cast<std::ptrdiff_t>(bounds[part + 1]), less);
  });
  while (bounds.size() > 2) {
    const std::size_t merges = (bounds.size() - 1) / 2;
    onBuildThreads(merges, [&](std::size_t merge) {
      const auto at = [&](std::size_t bound) { return order.begin() + static_cast<std::ptrdiff_t>(bounds[bound]); };
      std::inplace_merge(at(2 * merge), at(2 * merge + 1), at(2 * merge + 2), less);
    });
    std::vector<std::size_t> merged;
    for (std::size_t bound = 0; bound < bounds.size(); bound += 2) merged.push_back(bounds[bound]);
    if (merged.back() != count) merged.push_back(count);
    bounds = std::move(merged);
  }
  return order;
}

// Puts `list` in `order` (a permutation of its positions, the position of
// each item's source) by following the permutation's cycles, so that no
// second list is made.
template <class T>
void applyOrder(std::vector<T>& list, std::vector<std::uint32_t> order) {
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(list[start]);
    std::size_t place = start;
    while (order[place] != start) {
      const std::size_t next = order[place];
      list[place] = std::move(list[next]);
      order[place] = static_cast<std::uint32_t>(place);
      place = next;
    }
    list[place] = std::move(held);
    order[place] = static_cast<std::uint32_t>(place);
  }
}

}  // namespace nuvaro::core
