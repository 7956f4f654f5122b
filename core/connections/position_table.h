// PositionTable: an open-addressing index of the positions of a list held
// elsewhere, found by a hash and a test of the item at a position. Each
// hash is kept beside its position, so that a look-up compares items only
// on an equal hash and growing never hashes an item again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace nuvaro::core {

class PositionTable {
 public:
  // Room for `count` positions without growing.
  void reserve(std::size_t count) {
    std::size_t size = std::max<std::size_t>(slots_.size(), 64);
    while (size < count * 2) size *= 2;
    if (size > slots_.size()) grow(size);
  }

  // The position added under `hash` whose item `matches(position)` accepts.
  template <class Matches>
  std::optional<std::uint32_t> find(std::uint64_t hash, Matches&& matches) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t place = hash & mask;; place = (place + 1) & mask) {
      const Slot& slot = slots_[place];
      if (slot.position == 0) return std::nullopt;
      if (slot.hash == hash && matches(slot.position - 1)) return slot.position - 1;
    }
  }

  // The position find gives, else `position` added under `hash`; and
  // whether it was added.
  template <class Matches>
  std::pair<std::uint32_t, bool> findOrAdd(std::uint64_t hash, std::uint32_t position, Matches&& matches) {
    // At most half full, so that a look-up meets few others.
    if ((count_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(slots_.size() * 2, 64));
    const std::size_t mask = slots_.size() - 1;
    std::size_t place = hash & mask;
    for (; slots_[place].position != 0; place = (place + 1) & mask) {
      const Slot& slot = slots_[place];
      if (slot.hash == hash && matches(slot.position - 1)) return {slot.position - 1, false};
    }
    slots_[place] = {hash, position + 1};
    ++count_;
    return {position, true};
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t position = 0;  // the position + 1; 0 for a free place
  };

  // Rebuilt with `size` places, a power of two.
  void grow(std::size_t size) {
    std::vector<Slot> slots(size);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.position == 0) continue;
      std::size_t place = slot.hash & mask;
      while (slots[place].position != 0) place = (place + 1) & mask;
      slots[place] = slot;
    }
    slots_ = std::move(slots);
  }

  std::vector<Slot> slots_;  // a power of two in size, or none
  std::size_t count_ = 0;
};

}  // namespace nuvaro::core
