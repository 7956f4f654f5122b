// Combining the hashes of a record's fields into one, in field order.
#pragma once

#include <cstddef>
#include <functional>

namespace nuvaro::core {

// Mixes the hash of `value` into `seed` (the boost recipe, widened to 64 bits);
// the result depends on the order in which fields are mixed in.
template <class T>
void combineHash(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace nuvaro::core
