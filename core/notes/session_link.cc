#include "core/notes/session_link.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {
namespace {

constexpr std::string_view kPrefix = "nuvaro://session/";
constexpr std::string_view kSegmentItem = "segment=";

}  // namespace

std::string SessionLink::urlText() const {
  std::string text = std::string(kPrefix) + sessionID;
  if (segmentID) text += std::string("?") + std::string(kSegmentItem) + *segmentID;
  return text;
}

std::optional<SessionLink> SessionLink::parse(std::string_view url) {
  // Scheme "nuvaro" and the authority "session" exactly: a user part ("@"),
  // a port (":") or any other host makes the authority differ. The path
  // starts right after it with "/".
  if (!url.starts_with(kPrefix)) return std::nullopt;
  // A fragment, even an empty one, is refused.
  if (url.find('#') != std::string_view::npos) return std::nullopt;

  const std::string_view rest = url.substr(kPrefix.size());
  const std::size_t queryStart = rest.find('?');
  const auto session = platform::UUID::parse(rest.substr(0, queryStart));
  if (!session) return std::nullopt;
  if (queryStart == std::string_view::npos) return SessionLink{session->text(), std::nullopt};

  // Exactly one query item, named "segment", whose value is a UUID; a second
  // item ("&"), an empty query and a missing value all fail here.
  const std::string_view query = rest.substr(queryStart + 1);
  if (!query.starts_with(kSegmentItem)) return std::nullopt;
  const auto segment = platform::UUID::parse(query.substr(kSegmentItem.size()));
  if (!segment) return std::nullopt;
  return SessionLink{session->text(), segment->text()};
}

bool operator==(const SessionLink& a, const SessionLink& b) {
  return platform::canonicallyEqual(a.sessionID, b.sessionID) && platform::canonicallyEqualOptional(a.segmentID, b.segmentID);
}

}  // namespace nuvaro::core

std::size_t std::hash<nuvaro::core::SessionLink>::operator()(const nuvaro::core::SessionLink& link) const {
  std::size_t seed = nuvaro::platform::canonicalHash(link.sessionID);
  if (link.segmentID) seed = seed * 1000003 ^ (nuvaro::platform::canonicalHash(*link.segmentID) + 1);
  return seed;
}
