// SessionLink: the deep link to a recording session and optionally one of
// its segments ("nuvaro://session/<id>?segment=<id>"), which canvas speech
// nodes carry.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::core {

struct SessionLink {
  std::string sessionID;
  std::optional<std::string> segmentID;

  // "nuvaro://session/" and the session id, then "?segment=" and the segment
  // id when there is one. The ids are put in unchanged (no escaping, no check).
  std::string urlText() const;

  // The link a URL text names, or none. It must be exactly the scheme
  // "nuvaro", the host "session" (no user, password or port), a path of "/"
  // and a UUID, no fragment, and either no query or exactly the one item
  // "segment=" with a UUID. Both ids come back in canonical upper case.
  static std::optional<SessionLink> parse(std::string_view url);

  // Both fields compared; ids by canonical equivalence.
  friend bool operator==(const SessionLink& a, const SessionLink& b);
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::SessionLink> {
  std::size_t operator()(const nuvaro::core::SessionLink& link) const;
};
