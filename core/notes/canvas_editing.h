// The canvas editor's operations: adding nodes and freehand drawings, moving,
// resizing, removing, duplicating, grouping, aligning, distributing,
// connecting and restyling. Each takes a document and gives a new, valid one
// or the first fault; the given document is never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/notes/canvas_document.h"

namespace nuvaro::core {

struct CanvasEditing {
  CanvasEditing() = delete;

  enum class Alignment { left, center, top };

  // How far duplicates are placed right of and below their originals, and
  // how far a group frame reaches beyond its members.
  static constexpr std::int64_t spacing = 16;

  // Node and edge ids an operation applies to; ids that name nothing are
  // ignored.
  using Selection = std::unordered_set<std::string>;

  // A document with the id of the node an operation made (empty when it
  // made none).
  struct WithID {
    CanvasDocument document;
    std::string id;
  };
  // A document with the ids of the nodes an operation made, in order.
  struct WithIDs {
    CanvasDocument document;
    std::vector<std::string> ids;
  };

  using Result = std::expected<CanvasDocument, CanvasInvalidError>;

  // Every operation ends by validating the edited document and fails with
  // its first fault; an argument that would carry a sum, square or product
  // past 64 bits fails with badNumber. The unchanged document comes back,
  // not validated, from a drawing of fewer than two points and from a
  // group, align or distribute that has too few nodes to work on.

  // Appends a node with a fresh id and the given frame, colour and content.
  static std::expected<WithID, CanvasInvalidError> addNode(CanvasContent content, CanvasFrame frame,
                                                           std::optional<CanvasColor> color,
                                                           const CanvasDocument& document);

  // Turns one stroke into drawing nodes: points closer than 2 units to the
  // last kept one are dropped, and the rest cut into runs of at most 500
  // points that share their joining point.
  static std::expected<WithIDs, CanvasInvalidError> addDrawing(std::span<const CanvasPoint> points,
                                                               std::optional<CanvasColor> color,
                                                               const CanvasDocument& document);

  // Moves the selected nodes by (dx, dy).
  static Result move(const Selection& ids, std::int64_t dx, std::int64_t dy, const CanvasDocument& document);

  // Gives node `id` the frame, rescaling a drawing's points to it.
  static Result setFrame(CanvasFrame frame, std::string_view id, const CanvasDocument& document);

  // Removes the selected nodes and edges, and every edge that ends at a
  // removed node.
  static Result remove(const Selection& ids, const CanvasDocument& document);

  // Copies the selected nodes 16 units right and down, with the edges whose
  // both ends were copied.
  static std::expected<WithIDs, CanvasInvalidError> duplicate(const Selection& ids, const CanvasDocument& document);

  // Puts a labelled group frame around the selected nodes, before the first
  // of them in the node order.
  static std::expected<WithID, CanvasInvalidError> group(const Selection& ids, std::string label,
                                                         const CanvasDocument& document);

  // Aligns the selected nodes on their bounding box's left edge, centre or
  // top edge.
  static Result align(const Selection& ids, Alignment alignment, const CanvasDocument& document);

  // Spaces three or more selected nodes evenly between the leftmost and the
  // rightmost, which stay.
  static Result distribute(const Selection& ids, const CanvasDocument& document);

  // Adds an arrow from `from` to `to`. danglingEdge for equal ends,
  // duplicateID when that directed edge exists.
  static Result connect(std::string_view from, std::string_view to, const CanvasDocument& document);

  static Result setColor(std::optional<CanvasColor> color, const Selection& ids, const CanvasDocument& document);
  static Result setArrow(bool hasArrow, const Selection& ids, const CanvasDocument& document);
  // Text nodes only (not drawings, groups or links).
  static Result setFontSize(std::int64_t fontSize, const Selection& ids, const CanvasDocument& document);
  // Text nodes only; `path` changes nothing.
  static Result setShape(CanvasShape shape, const Selection& ids, const CanvasDocument& document);
  // A group's label or a text node's text; other nodes stay.
  static Result setText(std::string text, std::string_view id, const CanvasDocument& document);

  // The bounding box of `frames`; none for no frames. badNumber when it
  // cannot be computed in 64 bits.
  static std::expected<std::optional<CanvasFrame>, CanvasInvalidError> boundingBox(std::span<const CanvasFrame> frames);

  // 16 lower-case hex digits of a random 64-bit number from the system's
  // random source, drawn again while in `taken`; the new id is added to it.
  static std::string newID(std::unordered_set<std::string>& taken);
};

}  // namespace nuvaro::core
