/*
 * Checks the text and references drawn from a canvas. plainText() and firstLine() follow reading
 * order, by top edge, then left edge, then document order, while attachmentIDs() and
 * sessionLinks() keep document order and repeats.
 */
#include "core/notes/canvas_text.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

const platform::UUID kID = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const platform::UUID kOtherID = *platform::UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const SessionLink kLink{"11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"};

// The id comes from the position, so two nodes at one place would share it; the ordering test
// therefore builds its "same" node by hand.
CanvasNode at(std::int64_t x, std::int64_t y, CanvasContent content) {
  return CanvasNode{"n" + std::to_string(x) + "_" + std::to_string(y), {x, y, 10, 10}, std::nullopt, std::move(content)};
}

CanvasContent text(std::string value, CanvasShape shape = CanvasShape::card) {
  return CanvasTextContent{std::move(value), shape, std::nullopt, {}};
}

TEST(CanvasText, EmptyCanvas) {
  const CanvasDocument& empty = CanvasDocument::empty();
  EXPECT_EQ(plainText(empty), "");
  EXPECT_EQ(firstLine(empty), "");
  EXPECT_TRUE(attachmentIDs(empty).empty());
  EXPECT_TRUE(sessionLinks(empty).empty());
}

TEST(CanvasText, ReadingOrderIsTopThenLeftThenDocument) {
  const CanvasDocument document{{at(0, 100, text("low")), at(500, 0, text("high right")), at(0, 0, text("high left")),
                                 CanvasNode{"same", {0, 0, 10, 10}, std::nullopt, text("same place")}},
                                {}};
  EXPECT_EQ(plainText(document), "high left\n\nsame place\n\nhigh right\n\nlow");
  EXPECT_EQ(firstLine(document), "high left");
}

TEST(CanvasText, OnlyReadableTrimmedPieces) {
  // Drawings, files, notes and speech links give no text. The ideographic space and the line
  // separator count as whitespace, so that piece vanishes, while the tab inside "words\tmore"
  // stays.
  const CanvasDocument document{{at(0, 0, text("drawing", CanvasShape::path)), at(0, 1, CanvasFileContent{kID}),
                                 at(0, 2, CanvasNoteContent{kID}), at(0, 3, CanvasSpeechContent{kLink}),
                                 at(0, 4, CanvasGroupContent{" \n"}), at(0, 5, text(" \u3000\r\n\u2028")),
                                 at(0, 6, text("\n\n  words\tmore \n")), at(0, 7, CanvasGroupContent{"label"})},
                                {}};
  EXPECT_EQ(plainText(document), "words\tmore\n\nlabel");
  EXPECT_EQ(plainText(CanvasContent(text("drawing", CanvasShape::path))), std::nullopt);
  // The overload for a single content does not trim; trimming happens only when a whole document
  // is joined.
  EXPECT_EQ(plainText(CanvasContent(CanvasGroupContent{" x "})), " x ");
  EXPECT_EQ(plainText(CanvasContent(CanvasFileContent{kID})), std::nullopt);
}

TEST(CanvasText, FirstLine) {
  EXPECT_EQ(firstLine(CanvasDocument{{at(0, 0, text("one\ntwo"))}, {}}), "one");
  // CR LF is one character and does not split the line.
  EXPECT_EQ(firstLine(CanvasDocument{{at(0, 0, text("one\r\ntwo"))}, {}}), "one\r\ntwo");
  EXPECT_EQ(firstLine(CanvasDocument{{at(0, 0, CanvasGroupContent{"Board"})}, {}}), "Board");
}

TEST(CanvasText, ReferencesInDocumentOrderWithRepeats) {
  // The y values 50, 0 and 10 differ from document order, so sorting by position would change the
  // result.
  const CanvasDocument document{{at(0, 50, CanvasFileContent{kID}), at(0, 0, CanvasFileContent{kOtherID}),
                                 at(0, 10, CanvasFileContent{kID}), at(0, 20, CanvasSpeechContent{kLink}),
                                 at(0, 5, CanvasSpeechContent{kLink})},
                                {}};
  EXPECT_EQ(attachmentIDs(document), (std::vector{kID, kOtherID, kID}));
  EXPECT_EQ(sessionLinks(document), (std::vector{kLink, kLink}));
}

}  // namespace
}  // namespace nuvaro::core
