// Checking canvas documents and nodes against the limits of a valid canvas.
#include <unordered_set>

#include "core/notes/canvas_document.h"
#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"
#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

// Both limits belong to the range, so `maxCoordinate` itself passes.
bool withinCoordinateRange(std::int64_t value) {
  return value >= -CanvasDocument::maxCoordinate && value <= CanvasDocument::maxCoordinate;
}

// Path points are measured from the frame's own corner, edges included: a frame 100 wide and 50
// high takes (100,50) and refuses (101,50). The path is checked whatever the shape is, and a
// missing font size passes.
std::expected<void, CanvasInvalidError> validateText(const CanvasTextContent& text, const CanvasFrame& frame) {
  if (text.fontSize && !CanvasDocument::fontSizeRange.contains(*text.fontSize)) {
    return std::unexpected(CanvasInvalidError::badNumber);
  }
  if (text.path.size() > CanvasDocument::maxPathPoints) return std::unexpected(CanvasInvalidError::badNumber);
  for (const CanvasPoint& point : text.path) {
    if (point.x < 0 || point.x > frame.width || point.y < 0 || point.y > frame.height) {
      return std::unexpected(CanvasInvalidError::badNumber);
    }
  }
  return {};
}

}  // namespace

std::expected<void, CanvasInvalidError> CanvasNode::validate() const {
  for (std::int64_t value : {frame.x, frame.y, frame.width, frame.height}) {
    if (!withinCoordinateRange(value)) return std::unexpected(CanvasInvalidError::badNumber);
  }
  // The range check above admits zero and negative values, which are fine for a position but not
  // for a size.
  if (frame.width <= 0 || frame.height <= 0) return std::unexpected(CanvasInvalidError::badNumber);
  if (const auto* speech = std::get_if<CanvasSpeechContent>(&content)) {
    // The link must survive its own text form, which also requires canonical
    // upper-case UUIDs.
    const auto readBack = SessionLink::parse(speech->link.urlText());
    if (!readBack || *readBack != speech->link) return std::unexpected(CanvasInvalidError::badLink);
  }
  if (const auto* text = std::get_if<CanvasTextContent>(&content)) return validateText(*text, frame);
  return {};
}

// Stops at the first problem and reports only that one. The node count comes first, so an
// oversized document is refused before any key is built or any text written.
std::expected<void, CanvasInvalidError> CanvasDocument::validate() const {
  if (nodes.size() > maxNodes) return std::unexpected(CanvasInvalidError::tooManyNodes);

  // Ids are kept in their canonical form, so equivalent spellings collide.
  std::unordered_set<std::string> seen;
  for (const CanvasNode& node : nodes) {
    // `insert` reports false in `second` when the key is already there, so one call both tests and
    // records the id.
    if (!seen.insert(platform::canonicalKey(node.id)).second) return std::unexpected(CanvasInvalidError::duplicateID);
    if (const auto valid = node.validate(); !valid) return valid;
  }
  // This copy is taken before edge ids join `seen`. Nodes and edges share one id space, so an edge
  // may not reuse a node's id, yet an edge's ends must name nodes: with node "a" and edge "e",
  // another edge from "a" to "e" is dangling.
  const std::unordered_set<std::string> nodeIDs = seen;
  for (const CanvasEdge& edge : edges) {
    if (!seen.insert(platform::canonicalKey(edge.id)).second) return std::unexpected(CanvasInvalidError::duplicateID);
    if (!nodeIDs.contains(platform::canonicalKey(edge.from)) || !nodeIDs.contains(platform::canonicalKey(edge.to))) {
      return std::unexpected(CanvasInvalidError::danglingEdge);
    }
  }

  // The length limit applies to the written JSON, member names and punctuation included, counted
  // in grapheme clusters and not bytes. Writing it can itself fail, for example on an id that is
  // not valid UTF-8, and that error is passed on.
  const auto text = serialize();
  if (!text) return std::unexpected(text.error());
  if (platform::graphemeCountExceeds(*text, maxCharacters)) return std::unexpected(CanvasInvalidError::tooLong);
  return {};
}

}  // namespace nuvaro::core
