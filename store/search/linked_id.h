// A link from one row to another (an event to the event it replaced, a
// session to its neighbour) that may be hidden or gone.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace nuvaro::store {

// `visible(id)`: the linked row exists and lies in the read's scope;
// `none`: there is no link, or the linked row is gone or out of scope.
struct LinkedID {
  std::optional<std::string> visibleID;

  static LinkedID visible(std::string id) { return {std::move(id)}; }
  static LinkedID none() { return {}; }
  bool isVisible() const { return visibleID.has_value(); }
  bool operator==(const LinkedID&) const = default;
};

}  // namespace nuvaro::store
