// The database file's format, as far as kept state reads it from bytes
// SQLite wrote: its variable-length integers, and the row ids on a leaf
// page of a table's tree. It relies on the file format SQLite documents
// and keeps across versions; bytes not as that format lays them out are
// told as such, never guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nuvaro::store {

// The variable-length integer of the file format (one to nine bytes, big
// end first) at `at` of `bytes`, moving `at` past it; none past the end.
std::optional<std::uint64_t> readVarint(std::span<const unsigned char> bytes, std::size_t& at);

// The row ids on `page`, a leaf page of a table's tree as the file format
// lays it out (a type byte of 13, the cell count at 3, the cells' offsets
// from 8, each cell its payload's size and its row id), ascending; none
// when it is not such a page, or a row's payload may spill onto an
// overflow page (more than a page can hold with the most bytes reserved at
// its end).
std::optional<std::vector<std::int64_t>> leafRowIDs(std::span<const unsigned char> page);

}  // namespace nuvaro::store
