/*
 * Builds the result of an editing command by copying the caller's document, changing the copy and
 * handing it to validated(), which gives back the copy or the first fault. Per-node changes share
 * updateNodes, while commands that depend on the selection's extent collect frames with
 * selectedFrames and reduce them with boundingBox. Commands that create nodes or edges gather
 * takenIDs first and then draw from newID, which grows that set, so ids made within one command
 * also differ from each other. The arithmetic helpers give an empty result on overflow, which the
 * commands report as badNumber.
 */
#include "core/notes/canvas_editing.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace nuvaro::core {
namespace {

using Selection = CanvasEditing::Selection;
using Result = CanvasEditing::Result;

std::unexpected<CanvasInvalidError> badNumber() { return std::unexpected(CanvasInvalidError::badNumber); }

// 64-bit arithmetic that reports overflow instead of wrapping; any overflow
// refuses the edit with badNumber.
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  // The builtin returns true on overflow. Testing the sum afterwards would be too late, since
  // signed overflow is undefined behaviour in C++.
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}
std::optional<std::int64_t> subtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}
std::optional<std::int64_t> multiply(std::int64_t a, std::int64_t b) {
  std::int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

std::uint64_t randomNumber() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues at the first unfilled
  // byte until all eight are random.
  while (filled < sizeof value) {
    const ssize_t count = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (count > 0) filled += static_cast<std::size_t>(count);
    // getrandom only fails here when interrupted before any byte was read.
  }
  return value;
}

// Nodes and edges share one id space here, so a new node never gets the id of an existing edge, or
// the reverse.
std::unordered_set<std::string> takenIDs(const CanvasDocument& document) {
  std::unordered_set<std::string> taken;
  for (const CanvasNode& node : document.nodes) taken.insert(node.id);
  for (const CanvasEdge& edge : document.edges) taken.insert(edge.id);
  return taken;
}

// Takes the document by value so that callers can move their edited copy in. On success that same
// object is moved on into the result.
Result validated(CanvasDocument document) {
  if (auto valid = document.validate(); !valid) return std::unexpected(valid.error());
  return document;
}

// Gives nullptr when the node holds another kind of content. Drawings are text content too, so
// callers that must leave them alone use plainTextOf instead.
CanvasTextContent* textOf(CanvasNode& node) { return std::get_if<CanvasTextContent>(&node.content); }

bool isDrawing(const CanvasNode& node) {
  const auto* text = std::get_if<CanvasTextContent>(&node.content);
  return text != nullptr && text->shape == CanvasShape::path;
}

// The text content of a text node that is not a drawing; nullptr otherwise.
CanvasTextContent* plainTextOf(CanvasNode& node) {
  CanvasTextContent* text = textOf(node);
  return text != nullptr && text->shape != CanvasShape::path ? text : nullptr;
}

// Applies `change` to every selected node, in node order, then validates;
// `change` gives false when its arithmetic overflowed.
template <class Change>
Result updateNodes(const Selection& ids, const CanvasDocument& document, Change change) {
  // All changes go to this copy, so stopping at an overflow halfway through the selection discards
  // the nodes already changed.
  CanvasDocument edited = document;
  for (CanvasNode& node : edited.nodes) {
    // The id test comes first, so `change` never runs on an unselected node.
    if (ids.contains(node.id) && !change(node)) return badNumber();
  }
  return validated(std::move(edited));
}

std::vector<CanvasFrame> selectedFrames(const Selection& ids, const CanvasDocument& document) {
  std::vector<CanvasFrame> frames;
  for (const CanvasNode& node : document.nodes) {
    if (ids.contains(node.id)) frames.push_back(node.frame);
  }
  return frames;
}

// One coordinate of a drawing's point rescaled from `oldSize` to `newSize`.
std::optional<std::int64_t> rescaled(std::int64_t value, std::int64_t oldSize, std::int64_t newSize) {
  // Multiplying before dividing keeps the precision: 30 in a width of 100 rescaled to 250 gives
  // 7500 / 100 = 75, whereas dividing first would give 0.
  auto product = multiply(value, newSize);
  if (!product) return std::nullopt;
  // An old size of 0 counts as 1, which avoids a division by zero. The cap keeps a point from
  // landing beyond the new size.
  return std::min(*product / std::max<std::int64_t>(oldSize, 1), newSize);
}

// The points worth keeping of a stroke: each at least 2 units (squared
// distance 4) from the last kept one. None when a distance overflows.
std::optional<std::vector<CanvasPoint>> thinned(std::span<const CanvasPoint> points) {
  std::vector<CanvasPoint> kept;
  for (const CanvasPoint& point : points) {
    if (kept.empty()) {
      kept.push_back(point);
      continue;
    }
    // Distance is measured from the last kept point, not from the previous input point, so many
    // tiny steps still add up. From (0,0), the point (1,1) has squared distance 2 and is dropped,
    // then (2,0) has 4 and is kept.
    auto dx = subtract(point.x, kept.back().x);
    auto dy = subtract(point.y, kept.back().y);
    if (!dx || !dy) return std::nullopt;
    auto dx2 = multiply(*dx, *dx);
    auto dy2 = multiply(*dy, *dy);
    if (!dx2 || !dy2) return std::nullopt;
    auto distance = add(*dx2, *dy2);
    if (!distance) return std::nullopt;
    if (*distance >= 4) kept.push_back(point);
  }
  return kept;
}

// The drawing node of one run of points; none when its extent overflows.
std::optional<CanvasNode> drawingNode(std::span<const CanvasPoint> run, std::optional<CanvasColor> color,
                                      std::string id) {
  // Reads run[0] unconditionally, so the run must not be empty. Starting from a real point also
  // gives correct extents for strokes at wholly negative coordinates.
  std::int64_t minX = run[0].x, minY = run[0].y, maxX = run[0].x, maxY = run[0].y;
  for (const CanvasPoint& point : run) {
    minX = std::min(minX, point.x);
    minY = std::min(minY, point.y);
    maxX = std::max(maxX, point.x);
    maxY = std::max(maxY, point.y);
  }
  auto width = subtract(maxX, minX);
  auto height = subtract(maxY, minY);
  if (!width || !height) return std::nullopt;
  CanvasTextContent content;
  content.shape = CanvasShape::path;
  // Points are stored relative to the node's top-left corner, which is why move only has to change
  // the frame. These subtractions cannot overflow, because the full width and height were computed
  // above without overflowing.
  for (const CanvasPoint& point : run) content.path.push_back({point.x - minX, point.y - minY});  // within the extent
  // A perfectly vertical or horizontal stroke has an extent of 0 in one direction, and that side
  // is raised to 1.
  return CanvasNode{std::move(id), {minX, minY, std::max<std::int64_t>(*width, 1), std::max<std::int64_t>(*height, 1)},
                    color, std::move(content)};
}

}  // namespace

std::string CanvasEditing::newID(std::unordered_set<std::string>& taken) {
  while (true) {
    // Sixteen hex digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(randomNumber()));
    // insert both tests and reserves the id: `second` is false when the id was already there, and
    // the loop then draws another.
    if (taken.insert(text).second) return text;
  }
}

std::expected<std::optional<CanvasFrame>, CanvasInvalidError> CanvasEditing::boundingBox(
    std::span<const CanvasFrame> frames) {
  if (frames.empty()) return std::optional<CanvasFrame>{};
  std::int64_t minX = frames[0].x, minY = frames[0].y;
  // These zeros are placeholders that the first frame overwrites. Taking the maximum with them
  // would be wrong left of the origin: a frame at x -50 with width 20 ends at -30, and the box
  // would reach to 0 instead.
  std::int64_t maxX = 0, maxY = 0;
  bool first = true;
  for (const CanvasFrame& frame : frames) {
    auto right = add(frame.x, frame.width);
    auto bottom = add(frame.y, frame.height);
    if (!right || !bottom) return badNumber();
    minX = std::min(minX, frame.x);
    minY = std::min(minY, frame.y);
    maxX = first ? *right : std::max(maxX, *right);
    maxY = first ? *bottom : std::max(maxY, *bottom);
    first = false;
  }
  // Can overflow even when every right and bottom edge fits, for example with one frame far to the
  // negative side and another far to the positive.
  auto width = subtract(maxX, minX);
  auto height = subtract(maxY, minY);
  if (!width || !height) return badNumber();
  return CanvasFrame{minX, minY, *width, *height};
}

std::expected<CanvasEditing::WithID, CanvasInvalidError> CanvasEditing::addNode(CanvasContent content,
                                                                              CanvasFrame frame,
                                                                              std::optional<CanvasColor> color,
                                                                              const CanvasDocument& document) {
  auto taken = takenIDs(document);
  CanvasDocument edited = document;
  std::string id = newID(taken);
  // The node gets a copy of the id, because the original is moved into the result below.
  edited.nodes.push_back(CanvasNode{id, frame, color, std::move(content)});
  auto valid = validated(std::move(edited));
  if (!valid) return std::unexpected(valid.error());
  return WithID{std::move(*valid), std::move(id)};
}

std::expected<CanvasEditing::WithIDs, CanvasInvalidError> CanvasEditing::addDrawing(std::span<const CanvasPoint> points,
                                                                                  std::optional<CanvasColor> color,
                                                                                  const CanvasDocument& document) {
  auto kept = thinned(points);
  if (!kept) return badNumber();
  // Counts the points left after thinning, so a long stroke that never leaves a 2-unit
  // neighbourhood also makes no node.
  if (kept->size() < 2) return WithIDs{document, {}};

  auto taken = takenIDs(document);
  CanvasDocument edited = document;
  std::vector<std::string> ids;
  const std::size_t last = kept->size() - 1;
  // Stopping at `last` rather than at the size means each run has at least two points. With runs
  // of 500, 1000 kept points give the index ranges 0 to 499, 499 to 998 and 998 to 999. Advancing
  // relies on maxPathPoints being at least 2, since a run of one point would leave `start` where
  // it was.
  for (std::size_t start = 0; start < last;) {
    const std::size_t end = std::min(start + CanvasDocument::maxPathPoints, kept->size());
    auto node = drawingNode(std::span(*kept).subspan(start, end - start), color, newID(taken));
    if (!node) return badNumber();
    ids.push_back(node->id);
    edited.nodes.push_back(std::move(*node));
    // Sharing this point keeps the drawn line unbroken across nodes.
    start = end - 1;  // the next run begins at this run's last point
  }
  auto valid = validated(std::move(edited));
  if (!valid) return std::unexpected(valid.error());
  return WithIDs{std::move(*valid), std::move(ids)};
}

Result CanvasEditing::move(const Selection& ids, std::int64_t dx, std::int64_t dy, const CanvasDocument& document) {
  return updateNodes(ids, document, [&](CanvasNode& node) {
    // Both sums are checked before either is stored, so a node is never left moved along one axis
    // only.
    auto x = add(node.frame.x, dx);
    auto y = add(node.frame.y, dy);
    if (!x || !y) return false;
    node.frame.x = *x;
    node.frame.y = *y;
    return true;
  });
}

Result CanvasEditing::setFrame(CanvasFrame frame, std::string_view id, const CanvasDocument& document) {
  CanvasDocument edited = document;
  for (CanvasNode& node : edited.nodes) {
    if (node.id != id) continue;
    if (isDrawing(node)) {
      // Must run before the frame is replaced below, because the scale is taken from the node's
      // old width and height. textOf cannot be null here, since isDrawing has just found text
      // content.
      for (CanvasPoint& point : textOf(node)->path) {
        auto x = rescaled(point.x, node.frame.width, frame.width);
        auto y = rescaled(point.y, node.frame.height, frame.height);
        if (!x || !y) return badNumber();
        point = {*x, *y};
      }
    }
    node.frame = frame;
    break;
  }
  return validated(std::move(edited));
}

Result CanvasEditing::remove(const Selection& ids, const CanvasDocument& document) {
  // Starts empty and collects the survivors, which keeps their relative order.
  CanvasDocument edited;
  for (const CanvasNode& node : document.nodes) {
    if (!ids.contains(node.id)) edited.nodes.push_back(node);
  }
  for (const CanvasEdge& edge : document.edges) {
    // An edge goes when either of its ends is selected, even if its own id is not. Keeping it
    // would leave an edge pointing at a node that no longer exists.
    if (!ids.contains(edge.id) && !ids.contains(edge.from) && !ids.contains(edge.to)) edited.edges.push_back(edge);
  }
  return validated(std::move(edited));
}

std::expected<CanvasEditing::WithIDs, CanvasInvalidError> CanvasEditing::duplicate(const Selection& ids,
                                                                                 const CanvasDocument& document) {
  auto taken = takenIDs(document);
  CanvasDocument edited = document;
  // Maps each original node id to the id of its copy, so that the edges can be rewired below.
  std::unordered_map<std::string, std::string> copies;
  std::vector<std::string> newIDs;
  // Iterates the original document while appending to the copy. Looping over `edited` would
  // invalidate the iterators and visit the new nodes too.
  for (const CanvasNode& node : document.nodes) {
    if (!ids.contains(node.id)) continue;
    auto x = add(node.frame.x, spacing);
    auto y = add(node.frame.y, spacing);
    if (!x || !y) return badNumber();
    CanvasNode copy = node;
    copy.id = newID(taken);
    copy.frame.x = *x;
    copy.frame.y = *y;
    copies[node.id] = copy.id;
    newIDs.push_back(copy.id);
    edited.nodes.push_back(std::move(copy));
  }
  for (const CanvasEdge& edge : document.edges) {
    auto from = copies.find(edge.from);
    auto to = copies.find(edge.to);
    // Whether the edge itself is selected does not matter, only that both its ends were copied.
    // The ids of copied edges are not reported in newIDs.
    if (from == copies.end() || to == copies.end()) continue;
    edited.edges.push_back(CanvasEdge{newID(taken), from->second, to->second, edge.hasArrow, edge.color});
  }
  auto valid = validated(std::move(edited));
  if (!valid) return std::unexpected(valid.error());
  return WithIDs{std::move(*valid), std::move(newIDs)};
}

std::expected<CanvasEditing::WithID, CanvasInvalidError> CanvasEditing::group(const Selection& ids, std::string label,
                                                                            const CanvasDocument& document) {
  // The temporary vector lives until the end of this statement, and boundingBox returns values
  // rather than views into it.
  auto box = boundingBox(selectedFrames(ids, document));
  if (!box) return std::unexpected(box.error());
  if (!*box) return WithID{document, ""};
  // The corner moves out by one spacing and the size grows by two, which leaves the same margin on
  // all sides. A box at (100, 50) of 40 by 20 becomes a frame at (84, 34) of 72 by 52.
  auto x = subtract((*box)->x, spacing);
  auto y = subtract((*box)->y, spacing);
  auto width = add((*box)->width, 2 * spacing);
  auto height = add((*box)->height, 2 * spacing);
  if (!x || !y || !width || !height) return badNumber();

  auto taken = takenIDs(document);
  CanvasNode groupNode{newID(taken), {*x, *y, *width, *height}, std::nullopt, CanvasGroupContent{std::move(label)}};
  // Copied before groupNode is moved into the vector, after which its id could no longer be relied
  // on.
  const std::string id = groupNode.id;
  CanvasDocument edited = document;
  // Always finds a node, because an empty selection box has already returned above.
  const auto first = std::find_if(edited.nodes.begin(), edited.nodes.end(),
                                  [&](const CanvasNode& node) { return ids.contains(node.id); });
  edited.nodes.insert(first, std::move(groupNode));
  auto valid = validated(std::move(edited));
  if (!valid) return std::unexpected(valid.error());
  return WithID{std::move(*valid), id};
}

Result CanvasEditing::align(const Selection& ids, Alignment alignment, const CanvasDocument& document) {
  auto box = boundingBox(selectedFrames(ids, document));
  if (!box) return std::unexpected(box.error());
  if (!*box) return document;
  // The bounds are fixed before any node moves, so the outcome does not depend on node order. A
  // single selected node is its own bounding box and stays put.
  const CanvasFrame bounds = **box;
  return updateNodes(ids, document, [&](CanvasNode& node) {
    switch (alignment) {
      case Alignment::left:
        node.frame.x = bounds.x;
        return true;
      case Alignment::top:
        node.frame.y = bounds.y;
        return true;
      case Alignment::center: {
        // Centres horizontally only. With bounds at x 10 and width 100, a node of width 45 has 55
        // to spare, half of which truncates to 27, so it goes to x 37.
        auto room = subtract(bounds.width, node.frame.width);
        if (!room) return false;
        auto x = add(bounds.x, *room / 2);
        if (!x) return false;
        node.frame.x = *x;
        return true;
      }
    }
    return true;
  });
}

Result CanvasEditing::distribute(const Selection& ids, const CanvasDocument& document) {
  // Points into the caller's document, which stays untouched, so the pointers remain valid
  // throughout.
  std::vector<const CanvasNode*> row;
  for (const CanvasNode& node : document.nodes) {
    if (ids.contains(node.id)) row.push_back(&node);
  }
  // Sorts by left edge, so `last` is the node that starts furthest right, not necessarily the one
  // that ends there. Nodes with equal x keep their document order.
  std::stable_sort(row.begin(), row.end(), [](const CanvasNode* a, const CanvasNode* b) { return a->frame.x < b->frame.x; });
  if (row.size() < 3) return document;

  const CanvasNode& first = *row.front();
  const CanvasNode& last = *row.back();
  auto right = add(last.frame.x, last.frame.width);
  if (!right) return badNumber();
  auto span = subtract(*right, first.frame.x);
  std::optional<std::int64_t> total = 0;
  for (const CanvasNode* node : row) {
    total = add(*total, node->frame.width);
    if (!total) return badNumber();
  }
  if (!span) return badNumber();
  auto room = subtract(*span, *total);
  if (!room) return badNumber();
  // Widths 10, 20 and 30 at x 0, 15 and 100 span 130 and fill 60, leaving 70, so the gap is 35 and
  // the middle node goes to x 45. The gap is negative when the widths exceed the span, and the
  // nodes then overlap evenly.
  const std::int64_t gap = *room / static_cast<std::int64_t>(row.size() - 1);

  std::unordered_map<std::string, std::int64_t> newX;
  std::int64_t cursor = first.frame.x;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The last node keeps its own x instead of taking the cursor, so any remainder of the division
    // ends up in the final gap.
    newX[row[i]->id] = i + 1 == row.size() ? last.frame.x : cursor;
    auto step = add(row[i]->frame.width, gap);
    auto next = step ? add(cursor, *step) : std::nullopt;
    // Overflow after the last node is harmless, because no further position is taken from the
    // cursor.
    if (!next && i + 1 < row.size()) return badNumber();
    cursor = next.value_or(cursor);
  }
  CanvasDocument edited = document;
  for (CanvasNode& node : edited.nodes) {
    if (auto found = newX.find(node.id); found != newX.end()) node.frame.x = found->second;
  }
  return validated(std::move(edited));
}

Result CanvasEditing::connect(std::string_view from, std::string_view to, const CanvasDocument& document) {
  // Equal ends are refused before the edge list is searched, so this fault wins over duplicateID.
  if (from == to) return std::unexpected(CanvasInvalidError::danglingEdge);
  for (const CanvasEdge& edge : document.edges) {
    // Direction counts: an existing edge from b to a does not prevent one from a to b.
    if (edge.from == from && edge.to == to) return std::unexpected(CanvasInvalidError::duplicateID);
  }
  auto taken = takenIDs(document);
  CanvasDocument edited = document;
  edited.edges.push_back(CanvasEdge{newID(taken), std::string(from), std::string(to), true, std::nullopt});
  return validated(std::move(edited));
}

Result CanvasEditing::setColor(std::optional<CanvasColor> color, const Selection& ids, const CanvasDocument& document) {
  CanvasDocument edited = document;
  for (CanvasEdge& edge : edited.edges) {
    // An empty colour is assigned like any other, which clears the one set before.
    if (ids.contains(edge.id)) edge.color = color;
  }
  for (CanvasNode& node : edited.nodes) {
    if (ids.contains(node.id)) node.color = color;
  }
  return validated(std::move(edited));
}

Result CanvasEditing::setArrow(bool hasArrow, const Selection& ids, const CanvasDocument& document) {
  CanvasDocument edited = document;
  for (CanvasEdge& edge : edited.edges) {
    // Only edges are visited, so node ids in the selection have no effect.
    if (ids.contains(edge.id)) edge.hasArrow = hasArrow;
  }
  return validated(std::move(edited));
}

Result CanvasEditing::setFontSize(std::int64_t fontSize, const Selection& ids, const CanvasDocument& document) {
  return updateNodes(ids, document, [&](CanvasNode& node) {
    // Selected nodes of other kinds are skipped without failing the edit. The size itself is not
    // checked here, only by the validation that follows.
    if (CanvasTextContent* text = plainTextOf(node)) text->fontSize = fontSize;
    return true;
  });
}

Result CanvasEditing::setShape(CanvasShape shape, const Selection& ids, const CanvasDocument& document) {
  return updateNodes(ids, document, [&](CanvasNode& node) {
    CanvasTextContent* text = plainTextOf(node);
    // Together with plainTextOf this keeps drawings and ordinary text apart: no text node becomes
    // a drawing without points, and no drawing loses its path shape.
    if (text != nullptr && shape != CanvasShape::path) text->shape = shape;
    return true;
  });
}

Result CanvasEditing::setText(std::string text, std::string_view id, const CanvasDocument& document) {
  CanvasDocument edited = document;
  for (CanvasNode& node : edited.nodes) {
    if (node.id != id) continue;
    if (auto* groupContent = std::get_if<CanvasGroupContent>(&node.content)) groupContent->label = std::move(text);
    // `text` is moved at most once, since a node's content is either a group or text, never both.
    // A drawing matches neither test and stays as it is.
    if (CanvasTextContent* textContent = plainTextOf(node)) textContent->text = std::move(text);
    break;
  }
  return validated(std::move(edited));
}

}  // namespace nuvaro::core
