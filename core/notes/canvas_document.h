// Canvas documents: positioned nodes (texts, drawings, groups, attached files,
// links to notes and to recorded speech) joined by edges, with the limits of
// a valid document and its JSON reading, validation and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/notes/session_link.h"
#include "platform/text/raw_values.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// Why a canvas operation failed; every failing operation reports one case.
enum class CanvasInvalidError {
  tooLong,       // more than 100000 characters of JSON text, read or written
  tooManyNodes,  // more than 1000 nodes
  duplicateID,   // a node or edge id repeats an earlier one
  danglingEdge,  // an edge end names no node
  badNumber,     // a number breaks the number rule or a frame, font or path limit
  badLink,       // a file or link node without a valid link
  unknownType,   // an unknown node type or text-node shape
  notJSON,       // not a JSON object of the canvas's shape; also a document
                 // whose text is not valid UTF-8 and so cannot be written
};

// The preset colours, stored as their digit. No colour is "3".
enum class CanvasColor { red, orange, green, blue, purple };

inline constexpr platform::RawValueTable<CanvasColor, 5> kCanvasColorRawValues{{
    {CanvasColor::red, "1"},
    {CanvasColor::orange, "2"},
    {CanvasColor::green, "4"},
    {CanvasColor::blue, "5"},
    {CanvasColor::purple, "6"},
}};

// The shape of a text node; `path` makes it a drawing.
enum class CanvasShape { card, plain, rect, ellipse, path };

inline constexpr platform::RawValueTable<CanvasShape, 5> kCanvasShapeRawValues{{
    {CanvasShape::card, "card"},
    {CanvasShape::plain, "plain"},
    {CanvasShape::rect, "rect"},
    {CanvasShape::ellipse, "ellipse"},
    {CanvasShape::path, "path"},
}};

std::string_view rawValue(CanvasColor color);
// The colour whose raw text is exactly `text`; none otherwise.
std::optional<CanvasColor> canvasColorFromRawValue(std::string_view text);
std::string_view rawValue(CanvasShape shape);
// The shape whose raw text is exactly `text`; none otherwise.
std::optional<CanvasShape> canvasShapeFromRawValue(std::string_view text);

// Position and size in canvas units.
struct CanvasFrame {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;   // above 0 in a valid document
  std::int64_t height = 0;  // above 0 in a valid document
  bool operator==(const CanvasFrame&) const = default;
};

// A point of a drawn path, measured from the origin of its node's frame.
struct CanvasPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const CanvasPoint&) const = default;
};

// The cases of what a node shows. Texts compare by canonical equivalence.
struct CanvasTextContent {
  std::string text;
  CanvasShape shape = CanvasShape::card;
  std::optional<std::int64_t> fontSize;
  std::vector<CanvasPoint> path;
  friend bool operator==(const CanvasTextContent& a, const CanvasTextContent& b);
};
struct CanvasGroupContent {
  std::string label;  // empty: no label
  friend bool operator==(const CanvasGroupContent& a, const CanvasGroupContent& b);
};
struct CanvasFileContent {
  platform::UUID attachmentID;
  bool operator==(const CanvasFileContent&) const = default;
};
struct CanvasNoteContent {
  platform::UUID noteID;
  bool operator==(const CanvasNoteContent&) const = default;
};
struct CanvasSpeechContent {
  SessionLink link;
  bool operator==(const CanvasSpeechContent&) const = default;
};

using CanvasContent =
    std::variant<CanvasTextContent, CanvasGroupContent, CanvasFileContent, CanvasNoteContent, CanvasSpeechContent>;

// One node, identified by `id` (unique among all node and edge ids).
struct CanvasNode {
  std::string id;
  CanvasFrame frame;
  std::optional<CanvasColor> color;
  CanvasContent content;

  // Reads one node object: the id (`notJSON`), the frame (`badNumber`), the
  // colour (never fails), then the content by "type" (`unknownType`,
  // `badNumber`, `badLink`). The first failure is the result.
  static std::expected<CanvasNode, CanvasInvalidError> parse(const nlohmann::json& object);

  // Checks the frame limits (`badNumber`), that a speech link reads back
  // equal to itself (`badLink`), and a text node's font size and path
  // (`badNumber`).
  std::expected<void, CanvasInvalidError> validate() const;

  // The node's JSON object text with its members in the fixed order. Fails
  // with `notJSON` when a text is not valid UTF-8.
  std::expected<std::string, CanvasInvalidError> jsonText() const;

  friend bool operator==(const CanvasNode& a, const CanvasNode& b);
};

// One edge; its id shares the namespace of the node ids.
struct CanvasEdge {
  std::string id;
  std::string from;
  std::string to;
  bool hasArrow = true;  // an arrow head at the `to` end
  std::optional<CanvasColor> color;

  // Reads one edge object; `notJSON` when "id", "fromNode" or "toNode" is
  // missing or not a string.
  static std::expected<CanvasEdge, CanvasInvalidError> parse(const nlohmann::json& object);

  // The edge's JSON object text; `notJSON` when a text is not valid UTF-8.
  std::expected<std::string, CanvasInvalidError> jsonText() const;

  friend bool operator==(const CanvasEdge& a, const CanvasEdge& b);
};

// An inclusive range of whole numbers.
struct CanvasRange {
  std::int64_t lowerBound;
  std::int64_t upperBound;
  constexpr bool contains(std::int64_t value) const { return value >= lowerBound && value <= upperBound; }
};

struct CanvasDocument {
  std::vector<CanvasNode> nodes;  // document order
  std::vector<CanvasEdge> edges;  // document order

  // Most user-perceived characters of a canvas JSON text, read or written.
  static constexpr std::size_t maxCharacters = 100000;
  static constexpr std::size_t maxNodes = 1000;
  static constexpr std::size_t maxPathPoints = 500;
  // Largest magnitude of a frame value and of any number read.
  static constexpr std::int64_t maxCoordinate = 1000000;
  static constexpr CanvasRange fontSizeRange{8, 96};

  // The canvas without nodes and edges, and its text (the body of a new
  // canvas note).
  static const CanvasDocument& empty();
  static constexpr std::string_view emptyText = R"({"nodes":[],"edges":[]})";

  // Reads canvas JSON text into a valid document, or reports the first
  // failure: the length (`tooLong`), JSON and array shapes (`notJSON`), each
  // node, each edge, then validation.
  static std::expected<CanvasDocument, CanvasInvalidError> parse(std::string_view text);

  // Checks the node count, id uniqueness with each node's own checks, the
  // edge ends, and the length of the written text, in that order.
  std::expected<void, CanvasInvalidError> validate() const;

  // The JSON text: "nodes" then "edges", members in fixed order, no white
  // space, "/" unescaped, UUIDs in upper case. Fails only with `notJSON` when
  // a text of the document is not valid UTF-8 (writing it would lose it).
  std::expected<std::string, CanvasInvalidError> serialize() const;

  friend bool operator==(const CanvasDocument& a, const CanvasDocument& b);
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::CanvasFrame> {
  std::size_t operator()(const nuvaro::core::CanvasFrame& frame) const;
};

template <>
struct std::hash<nuvaro::core::CanvasPoint> {
  std::size_t operator()(const nuvaro::core::CanvasPoint& point) const;
};
