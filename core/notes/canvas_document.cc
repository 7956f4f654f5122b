#include "core/notes/canvas_document.h"

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

std::string_view rawValue(CanvasColor color) { return platform::rawValue(kCanvasColorRawValues, color); }

std::optional<CanvasColor> canvasColorFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kCanvasColorRawValues, text);
}

std::string_view rawValue(CanvasShape shape) { return platform::rawValue(kCanvasShapeRawValues, shape); }

std::optional<CanvasShape> canvasShapeFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kCanvasShapeRawValues, text);
}

bool operator==(const CanvasTextContent& a, const CanvasTextContent& b) {
  return platform::canonicallyEqual(a.text, b.text) && a.shape == b.shape && a.fontSize == b.fontSize && a.path == b.path;
}

bool operator==(const CanvasGroupContent& a, const CanvasGroupContent& b) { return platform::canonicallyEqual(a.label, b.label); }

bool operator==(const CanvasNode& a, const CanvasNode& b) {
  return platform::canonicallyEqual(a.id, b.id) && a.frame == b.frame && a.color == b.color && a.content == b.content;
}

bool operator==(const CanvasEdge& a, const CanvasEdge& b) {
  return platform::canonicallyEqual(a.id, b.id) && platform::canonicallyEqual(a.from, b.from) && platform::canonicallyEqual(a.to, b.to) && a.hasArrow == b.hasArrow &&
         a.color == b.color;
}

bool operator==(const CanvasDocument& a, const CanvasDocument& b) { return a.nodes == b.nodes && a.edges == b.edges; }

const CanvasDocument& CanvasDocument::empty() {
  static const CanvasDocument document;
  return document;
}

}  // namespace nuvaro::core

std::size_t std::hash<nuvaro::core::CanvasFrame>::operator()(const nuvaro::core::CanvasFrame& frame) const {
  std::size_t seed = 0;
  for (std::int64_t value : {frame.x, frame.y, frame.width, frame.height}) {
    seed = seed * 1000003 ^ std::hash<std::int64_t>{}(value);
  }
  return seed;
}

std::size_t std::hash<nuvaro::core::CanvasPoint>::operator()(const nuvaro::core::CanvasPoint& point) const {
  return std::hash<std::int64_t>{}(point.x) * 1000003 ^ std::hash<std::int64_t>{}(point.y);
}
