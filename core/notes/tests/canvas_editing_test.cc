/*
 * Exercises the CanvasEditing functions, which take a document and give back a changed one, or a
 * CanvasInvalidError, and leave the input as it was. Edits that create something also return the
 * new ids. The tests separate two outcomes that are easy to confuse: a request that matches
 * nothing succeeds with an equal document, while a result outside the canvas limits is an error.
 * The last test chains random edits, feeding each accepted document into the next step.
 */
#include "core/notes/canvas_editing.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <regex>

namespace nuvaro::core {
namespace {

using Selection = CanvasEditing::Selection;
// Used to push coordinate arithmetic to the edge of 64 bits, where a careless sum or product would
// wrap.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

CanvasNode textNode(std::string id, CanvasFrame frame, std::string text = "t") {
  return CanvasNode{std::move(id), frame, std::nullopt, CanvasTextContent{std::move(text), CanvasShape::card, std::nullopt, {}}};
}

// The points are relative to the frame's origin, and the shape must be path: the editing functions
// treat such nodes differently from other text nodes.
CanvasNode drawing(std::string id, CanvasFrame frame, std::vector<CanvasPoint> path) {
  return CanvasNode{std::move(id), frame, std::nullopt, CanvasTextContent{"", CanvasShape::path, std::nullopt, std::move(path)}};
}

// Has an arrow, like the edges that connect() creates.
CanvasEdge edge(std::string id, std::string from, std::string to) {
  return CanvasEdge{std::move(id), std::move(from), std::move(to), true, std::nullopt};
}

// The x ranges are 0 to 10, 50 to 60 and 200 to 220, so the gaps of 40 and 140 are uneven and
// distribute() has something to do.
CanvasDocument threeNodes() {
  return CanvasDocument{{textNode("a", {0, 0, 10, 10}), textNode("b", {50, 0, 10, 10}), textNode("c", {200, 5, 20, 10})},
                        {edge("ab", "a", "b"), edge("bc", "b", "c")}};
}

// Lists positions in document order, whatever order a selection names the nodes in.
std::vector<std::int64_t> xs(const CanvasDocument& document) {
  std::vector<std::int64_t> values;
  for (const CanvasNode& node : document.nodes) values.push_back(node.frame.x);
  return values;
}

TEST(CanvasEditing, FreshIdsAreSixteenHexDigitsAndNeverTaken) {
  std::unordered_set<std::string> taken = {"0000000000000000"};
  for (int i = 0; i < 200; ++i) {
    // newID() also adds the id it returns to the set, so later calls cannot hand it out again. The
    // final size proves it: 1 initial id plus 200 new ones is 201.
    const std::string id = CanvasEditing::newID(taken);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  }
  EXPECT_EQ(taken.size(), 201u);
}

TEST(CanvasEditing, AddsNodesAndValidatesThem) {
  auto added = CanvasEditing::addNode(CanvasGroupContent{"g"}, {1, 2, 3, 4}, CanvasColor::red, threeNodes());
  ASSERT_TRUE(added);
  // New nodes go to the end of the list, and the returned id names that node.
  EXPECT_EQ(added->document.nodes.back().id, added->id);
  EXPECT_EQ(added->document.nodes.back().frame, (CanvasFrame{1, 2, 3, 4}));
  // A zero width is refused here, and so is an x of 2000000 below, beyond the limit of 1000000.
  EXPECT_EQ(CanvasEditing::addNode(CanvasGroupContent{}, {0, 0, 0, 4}, std::nullopt, threeNodes()).error(),
            CanvasInvalidError::badNumber);
  EXPECT_EQ(CanvasEditing::addNode(CanvasGroupContent{}, {2000000, 0, 4, 4}, std::nullopt, threeNodes()).error(),
            CanvasInvalidError::badNumber);
}

TEST(CanvasEditing, DrawingsAreThinnedAndCutIntoRuns) {
  // The middle point lies about 1.4 from the last kept point and is dropped; the third lies 2 away
  // and stays. The frame has height 1 although both kept points are at y 0.
  auto thin = CanvasEditing::addDrawing(std::vector<CanvasPoint>{{0, 0}, {1, 1}, {2, 0}}, std::nullopt, {});
  ASSERT_TRUE(thin);
  ASSERT_EQ(thin->ids.size(), 1u);
  const CanvasNode& node = thin->document.nodes[0];
  EXPECT_EQ(node.frame, (CanvasFrame{0, 0, 2, 1}));
  EXPECT_EQ(std::get<CanvasTextContent>(node.content).path, (std::vector<CanvasPoint>{{0, 0}, {2, 0}}));

  const CanvasDocument original = threeNodes();
  // A single point, or points all too close to the first, leaves no line to draw. That is a
  // success without ids and with the document unchanged, not an error.
  for (const auto& points : {std::vector<CanvasPoint>{{5, 5}}, std::vector<CanvasPoint>{{5, 5}, {6, 6}, {4, 5}}}) {
    auto none = CanvasEditing::addDrawing(points, std::nullopt, original);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->ids.empty());
    EXPECT_EQ(none->document, original);
  }

  std::vector<CanvasPoint> stroke;
  // Neighbors are at least 2 apart in x, so thinning removes nothing and the run lengths below
  // follow from the count of 1200 alone.
  for (std::int64_t i = 0; i < 1200; ++i) stroke.push_back({i * 2, 100 + (i % 7)});
  auto long_ = CanvasEditing::addDrawing(stroke, CanvasColor::blue, {});
  ASSERT_TRUE(long_);
  ASSERT_EQ(long_->ids.size(), 3u);
  const auto& nodes = long_->document.nodes;
  // A node holds at most 500 path points. The first run takes points 0 to 499 and the second 499
  // to 998; repeating the joining point keeps the line unbroken across nodes.
  EXPECT_EQ(std::get<CanvasTextContent>(nodes[0].content).path.size(), 500u);
  EXPECT_EQ(std::get<CanvasTextContent>(nodes[1].content).path.size(), 500u);
  EXPECT_EQ(std::get<CanvasTextContent>(nodes[2].content).path.size(), 202u);  // points 998 to 1199
  EXPECT_EQ(nodes[1].frame.x, 499 * 2);  // the runs share their joining point
  EXPECT_EQ(nodes[2].frame.x, 998 * 2);
  EXPECT_EQ(nodes[0].color, CanvasColor::blue);

  // A distance whose square passes 64 bits is refused, not wrapped.
  EXPECT_EQ(CanvasEditing::addDrawing(std::vector<CanvasPoint>{{0, 0}, {kMax, 0}}, std::nullopt, {}).error(),
            CanvasInvalidError::badNumber);
  // Here even the difference of the two x values passes 64 bits, before anything is squared.
  EXPECT_EQ(CanvasEditing::addDrawing(std::vector<CanvasPoint>{{-kMax, 0}, {kMax, 0}}, std::nullopt, {}).error(),
            CanvasInvalidError::badNumber);
}

TEST(CanvasEditing, MovesResizesAndRescalesDrawings) {
  const CanvasDocument original{{drawing("d", {0, 0, 100, 10}, {{0, 0}, {99, 10}}), textNode("t", {0, 0, 5, 5})}, {}};
  // Ids that match nothing are skipped and do not fail the edit.
  auto moved = CanvasEditing::move({"d", "nothing"}, 5, -3, original);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->nodes[0].frame, (CanvasFrame{5, -3, 100, 10}));
  EXPECT_EQ(moved->nodes[1].frame, original.nodes[1].frame);
  // 0 plus kMax still fits in 64 bits, so this fails on the canvas range; no wrapping is needed to
  // refuse it.
  EXPECT_EQ(CanvasEditing::move({"d"}, kMax, 0, original).error(), CanvasInvalidError::badNumber);
  EXPECT_EQ(CanvasEditing::move({}, 0, 0, original), original);

  auto halved = CanvasEditing::setFrame({0, 0, 50, 10}, "d", original);
  ASSERT_TRUE(halved);
  // Resizing scales the points with the frame: 99 * 50 / 100 is 49.5 and becomes 49. This rounds
  // down, unlike the reading of numbers from JSON.
  EXPECT_EQ(std::get<CanvasTextContent>(halved->nodes[0].content).path, (std::vector<CanvasPoint>{{0, 0}, {49, 10}}));
  // The smallest frame, with its point on the far corner: 1 * 40 / 1 gives 40, so the point stays
  // on the far edge.
  const CanvasDocument thin{{drawing("d", {0, 0, 1, 1}, {{1, 1}})}, {}};
  auto widened = CanvasEditing::setFrame({0, 0, 40, 1}, "d", thin);
  ASSERT_TRUE(widened);
  EXPECT_EQ(std::get<CanvasTextContent>(widened->nodes[0].content).path, (std::vector<CanvasPoint>{{40, 1}}));
  // Multiplying the point's 99 by this width would overflow, so the edit must be refused without
  // wrapping.
  EXPECT_EQ(CanvasEditing::setFrame({0, 0, kMax, 1}, "d", original).error(), CanvasInvalidError::badNumber);
  EXPECT_EQ(CanvasEditing::setFrame({0, 0, 1, 1}, "absent", original), original);
}

TEST(CanvasEditing, RemovesNodesWithTheirEdges) {
  // One selection may mix node and edge ids. Removing an edge leaves its nodes alone.
  auto edgeOnly = CanvasEditing::remove({"ab"}, threeNodes());
  ASSERT_TRUE(edgeOnly);
  EXPECT_EQ(edgeOnly->nodes.size(), 3u);
  EXPECT_EQ(edgeOnly->edges, (std::vector<CanvasEdge>{edge("bc", "b", "c")}));
  // Both edges touch b, so both have to go with it; an edge left behind would make the document
  // invalid.
  auto node = CanvasEditing::remove({"b"}, threeNodes());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->nodes.size(), 2u);
  EXPECT_TRUE(node->edges.empty());
}

TEST(CanvasEditing, DuplicatesCopyEdgesBetweenCopiedNodesOnly) {
  auto both = CanvasEditing::duplicate({"a", "b"}, threeNodes());
  ASSERT_TRUE(both);
  ASSERT_EQ(both->ids.size(), 2u);
  // Copies are shifted by 16 in both directions and appended after the three originals, hence
  // index 3.
  EXPECT_EQ(both->document.nodes[3].frame, (CanvasFrame{16, 16, 10, 10}));
  EXPECT_EQ(both->document.nodes[3].id, both->ids[0]);
  // Only ab is copied, with both ends pointing at the copies. The edge bc has an end outside the
  // selection and gets no copy.
  ASSERT_EQ(both->document.edges.size(), 3u);
  EXPECT_EQ(both->document.edges[2].from, both->ids[0]);
  EXPECT_EQ(both->document.edges[2].to, both->ids[1]);

  auto one = CanvasEditing::duplicate({"a"}, threeNodes());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->document.edges.size(), 2u);
}

TEST(CanvasEditing, GroupsAlignsAndDistributesWithTheExampleFigures) {
  const CanvasDocument pair{{textNode("x", {0, 0, 5, 5}), textNode("a", {10, 10, 20, 20}), textNode("b", {50, 40, 10, 10})},
                            {}};
  auto grouped = CanvasEditing::group({"b", "a"}, "label", pair);
  ASSERT_TRUE(grouped);
  ASSERT_EQ(grouped->document.nodes.size(), 4u);
  EXPECT_EQ(grouped->document.nodes[1].id, grouped->id);  // before the first member
  // The members span 10 to 60 in x and 10 to 50 in y, a box of 50 by 40. A margin of 16 on each
  // side gives the origin -6 and the size 82 by 72.
  EXPECT_EQ(grouped->document.nodes[1].frame, (CanvasFrame{-6, -6, 82, 72}));
  EXPECT_EQ(grouped->document.nodes[1].content, CanvasContent(CanvasGroupContent{"label"}));
  auto nothing = CanvasEditing::group({"absent"}, "label", pair);
  ASSERT_TRUE(nothing);
  // An empty id is the sign that no group was made, so callers must look at it even on success.
  EXPECT_EQ(nothing->id, "");
  EXPECT_EQ(nothing->document, pair);

  const CanvasDocument row{{textNode("wide", {0, 0, 101, 5}), textNode("n", {30, 20, 10, 5})}, {}};
  // The selection spans x 0 to 101. The node of width 10 belongs at (101 - 10) / 2, which is 45.5
  // and becomes 45.
  EXPECT_EQ(xs(*CanvasEditing::align({"wide", "n"}, CanvasEditing::Alignment::center, row)), (std::vector<std::int64_t>{0, 45}));
  EXPECT_EQ(xs(*CanvasEditing::align({"wide", "n"}, CanvasEditing::Alignment::left, row)), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(CanvasEditing::align({"wide", "n"}, CanvasEditing::Alignment::top, row)->nodes[1].frame.y, 0);
  EXPECT_EQ(CanvasEditing::align({}, CanvasEditing::Alignment::top, row), row);

  // The span is 220 and the widths add up to 40, so 180 is left for two gaps of 90. That puts b at
  // 10 + 90 = 100, while the outer nodes stay.
  EXPECT_EQ(xs(*CanvasEditing::distribute({"c", "a", "b"}, threeNodes())), (std::vector<std::int64_t>{0, 100, 200}));
  // Two nodes have no node between them to place, so the document comes back unchanged.
  EXPECT_EQ(CanvasEditing::distribute({"a", "b"}, threeNodes()), threeNodes());
  // Overlapping nodes give a negative gap; the last keeps its place.
  const CanvasDocument overlapping{{textNode("p", {0, 0, 50, 5}), textNode("q", {10, 0, 50, 5}), textNode("r", {20, 0, 50, 5})}, {}};
  // The span is 70 and the widths add up to 150, so each gap is -40 and q lands at 50 - 40 = 10.
  EXPECT_EQ(xs(*CanvasEditing::distribute({"p", "q", "r"}, overlapping)), (std::vector<std::int64_t>{0, 10, 20}));
}

TEST(CanvasEditing, ConnectsOnceInEachDirection) {
  // The edge from a to b already exists, but the opposite direction counts as a different
  // connection.
  auto reverse = CanvasEditing::connect("b", "a", threeNodes());
  ASSERT_TRUE(reverse);
  EXPECT_EQ(reverse->edges.size(), 3u);
  EXPECT_TRUE(reverse->edges.back().hasArrow);
  // A repeated connection reports duplicateID, although it is the pair of ends that repeats and
  // not an edge id.
  EXPECT_EQ(CanvasEditing::connect("b", "a", *reverse).error(), CanvasInvalidError::duplicateID);
  // Connecting a node to itself gives the same error as naming a missing node.
  EXPECT_EQ(CanvasEditing::connect("a", "a", threeNodes()).error(), CanvasInvalidError::danglingEdge);
  EXPECT_EQ(CanvasEditing::connect("a", "zz", threeNodes()).error(), CanvasInvalidError::danglingEdge);
}

TEST(CanvasEditing, Restyles) {
  const CanvasDocument original{{textNode("t", {0, 0, 5, 5}), drawing("d", {0, 0, 5, 5}, {{1, 1}}),
                                 CanvasNode{"g", {0, 0, 5, 5}, std::nullopt, CanvasGroupContent{"old"}}},
                                {edge("e", "t", "d")}};
  auto colored = CanvasEditing::setColor(CanvasColor::green, {"e", "t"}, original);
  EXPECT_EQ(colored->edges[0].color, CanvasColor::green);
  EXPECT_EQ(colored->nodes[0].color, CanvasColor::green);
  // An empty color clears the one set before; it does not mean "leave as is".
  EXPECT_EQ(CanvasEditing::setColor(std::nullopt, {"e"}, *colored)->edges[0].color, std::nullopt);
  EXPECT_FALSE(CanvasEditing::setArrow(false, {"e"}, original)->edges[0].hasArrow);

  auto sized = CanvasEditing::setFontSize(20, {"t", "d"}, original);
  EXPECT_EQ(std::get<CanvasTextContent>(sized->nodes[0].content).fontSize, 20);
  // Drawings in the selection are passed over without an error while the text node beside them
  // changes.
  EXPECT_EQ(std::get<CanvasTextContent>(sized->nodes[1].content).fontSize, std::nullopt);
  EXPECT_EQ(CanvasEditing::setFontSize(7, {"t"}, original).error(), CanvasInvalidError::badNumber);

  // The path shape is closed in both directions: a text node cannot become a drawing, and below a
  // drawing keeps its shape. Both are quiet no-ops.
  EXPECT_EQ(CanvasEditing::setShape(CanvasShape::path, {"t"}, original), original);
  EXPECT_EQ(std::get<CanvasTextContent>(CanvasEditing::setShape(CanvasShape::ellipse, {"t", "d"}, original)->nodes[1].content).shape,
            CanvasShape::path);
  EXPECT_EQ(CanvasEditing::setText("new", "d", original), original);
  // For a group, the text replaces the label.
  EXPECT_EQ(CanvasEditing::setText("new", "g", original)->nodes[2].content, CanvasContent(CanvasGroupContent{"new"}));
  EXPECT_EQ(std::get<CanvasTextContent>(CanvasEditing::setText("new", "t", original)->nodes[0].content).text, "new");
}

// Whatever sequence of edits runs, every document an edit gives is valid.
TEST(CanvasEditing, RandomEditSequencesAlwaysGiveValidDocuments) {
  // The fixed seed makes a failing step repeatable with the same build and library; the standard
  // leaves the distribution's algorithm open, so sequences can differ between libraries.
  std::mt19937_64 random(7);
  auto pick = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  CanvasDocument document;
  for (int step = 0; step < 2000; ++step) {
    Selection ids;
    for (const CanvasNode& node : document.nodes) {
      if (pick(0, 3) == 0) ids.insert(node.id);
    }
    for (const CanvasEdge& e : document.edges) {
      if (pick(0, 3) == 0) ids.insert(e.id);
    }
    // Starts as an error, so a refused or skipped edit leaves it in place and the step ends
    // without touching the document.
    std::expected<CanvasDocument, CanvasInvalidError> next = std::unexpected(CanvasInvalidError::notJSON);
    switch (pick(0, 9)) {
      case 0: {
        // The width is drawn from -1 upward, so that some requests have to be refused.
        auto added = CanvasEditing::addNode(CanvasTextContent{"n", CanvasShape::rect, std::nullopt, {}},
                                            {pick(-2000, 2000), pick(-2000, 2000), pick(-1, 300), pick(1, 300)}, std::nullopt, document);
        if (added) next = added->document;
        break;
      }
      case 1: {
        std::vector<CanvasPoint> points;
        for (int i = 0; i < pick(0, 40); ++i) points.push_back({pick(-500, 500), pick(-500, 500)});
        auto drawn = CanvasEditing::addDrawing(points, std::nullopt, document);
        if (drawn) next = drawn->document;
        break;
      }
      case 2: next = CanvasEditing::move(ids, pick(-1000, 1000), pick(-1000, 1000), document); break;
      case 3: next = CanvasEditing::remove(ids, document); break;
      case 4: {
        auto copied = CanvasEditing::duplicate(ids, document);
        if (copied) next = copied->document;
        break;
      }
      case 5: {
        auto grouped = CanvasEditing::group(ids, "g", document);
        if (grouped) next = grouped->document;
        break;
      }
      case 6: next = CanvasEditing::align(ids, CanvasEditing::Alignment::center, document); break;
      case 7: next = CanvasEditing::distribute(ids, document); break;
      case 8:
        if (document.nodes.size() >= 2) {
          // After the first success this often meets an existing connection; the resulting
          // duplicateID just skips the step.
          next = CanvasEditing::connect(document.nodes[0].id, document.nodes.back().id, document);
        }
        break;
      case 9:
        // An empty list would ask pick() for the range 0 to -1, which the distribution does not
        // allow.
        if (!document.nodes.empty()) {
          next = CanvasEditing::setFrame({pick(-100, 100), pick(-100, 100), pick(1, 200), pick(1, 200)},
                                         document.nodes[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(document.nodes.size()) - 1))].id,
                                         document);
        }
        break;
    }
    if (!next) continue;
    // Runs before the document is taken over, so a failure points at the step that caused it.
    ASSERT_TRUE(next->validate()) << "step " << step;
    document = std::move(*next);
  }
  // Guards against an empty proof: if each edit had been refused, the loop would pass without
  // testing anything.
  EXPECT_FALSE(document.nodes.empty());
}

}  // namespace
}  // namespace nuvaro::core
