// Keyset paging: the position of one result row in its read's order, and one page of results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nuvaro::store {

// Where a row stands in a paged read's order: its ordering time (milliseconds
// since 1970, as stored) and the identifier that orders rows of equal time (a
// text id, or a segment's `seq` in decimal). A caller passes the position of
// the last row it used back as `after` to get the next page.
struct Position {
  std::int64_t time = 0;
  std::string tiebreak;
  bool operator==(const Position&) const = default;
};

// One page of results of one item type, in the read's order; never more
// items than the limit the read was given.
template <class T>
struct Found {
  std::vector<T> items;
  // How many rows the read's statement gave, when the read says so: fewer
  // items than that means rows were left out because they did not decode.
  std::optional<std::int64_t> statementRows;
  bool operator==(const Found&) const = default;
};

}  // namespace nuvaro::store
