/*
 * Checks how canvas JSON text becomes a CanvasDocument and back: parse() reads a text or reports
 * one error, validate() judges a document held in memory, and serialize() writes a fixed form. The
 * small builders splice JSON text so that a test can plant a chosen fault in an otherwise good
 * document, and failure() reduces a parse to its error. Several inputs hold two faults on purpose,
 * which pins the order of the checks. The write tests compare exact text and then read it back, so
 * a change to member order or to omitted defaults shows up here.
 */
#include "core/notes/canvas_document.h"

#include <gtest/gtest.h>

#include <string>

#include "core/notes/canvas_json.h"

namespace nuvaro::core {
namespace {

// This id holds digits only, so letter case cannot matter to it; the test for lower case session
// ids brings an id with letters.
constexpr const char* kSession = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSegment = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
// The parse result is dereferenced unchecked during static initialization, so the literal must
// stay a well-formed UUID. Inputs below spell the same id in lower case and still expect this
// value.
const platform::UUID kID = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// A node object text with a frame of 10 by 10 at the origin.
std::string node(const std::string& id, const std::string& type, const std::string& rest = "") {
  // The arguments are pasted in unescaped, so they may carry JSON escapes of their own. A
  // non-empty rest must begin with a comma, because it follows the height directly.
  return R"({"id":")" + id + R"(","type":")" + type + R"(","x":0,"y":0,"width":10,"height":10)" + rest + "}";
}

// Both arguments are comma-joined lists without brackets. An empty argument gives an empty array,
// not a missing member.
std::string document(const std::string& nodes, const std::string& edges = "") {
  return R"({"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
}

// Leaves out toEnd, which reads as an edge with an arrow.
std::string edge(const std::string& id, const std::string& from, const std::string& to) {
  return R"({"id":")" + id + R"(","fromNode":")" + from + R"(","toNode":")" + to + R"("})";
}

// A card with no font size and no path is the plain default: such a node is written without a
// "nuvaro" object.
CanvasNode textNode(std::string id, CanvasFrame frame, std::string text) {
  return CanvasNode{std::move(id), frame, std::nullopt, CanvasTextContent{std::move(text), CanvasShape::card, {}, {}}};
}

// Gives nullopt when the text parses, so comparing the result with std::nullopt asserts success.
std::optional<CanvasInvalidError> failure(const std::string& text) {
  const auto result = CanvasDocument::parse(text);
  if (result) return std::nullopt;
  return result.error();
}

TEST(CanvasNumber, Rule) {
  using nlohmann::json;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The third value is the largest
  // double below 0.5; adding 0.5 and rounding down would turn it into 1, so that shortcut fails
  // here.
  const json values[] = {2.5, -2.5, 0.49999999999999994, 1000000, -1000000, 12.4, 7u};
  const std::int64_t expected[] = {3, -3, 0, 1000000, -1000000, 12, 7};
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(readCanvasNumber(&values[i]), expected[i]) << values[i];
  // 1000000.4 would round to the permitted 1000000 but is refused, so the range applies to the
  // value before rounding. Booleans do not count as 0 or 1, and the last value is above what a
  // signed 64-bit integer holds.
  const json refused[] = {1000000.4, -1000000.4, true, false, "5", nullptr, json::array(), json::object(),
                          json(std::numeric_limits<double>::infinity()), json(18446744073709551615u)};
  for (const json& value : refused) {
    EXPECT_EQ(readCanvasNumber(&value), std::unexpected(CanvasInvalidError::badNumber)) << value;
  }
  // A null pointer gives the same error as a value of the wrong type, in line with the missing
  // height case below.
  EXPECT_EQ(readCanvasNumber(nullptr), std::unexpected(CanvasInvalidError::badNumber));
}

TEST(CanvasParse, EmptyCanvas) {
  // Both arrays are optional: an object without them equals the empty canvas.
  EXPECT_EQ(CanvasDocument::parse("{}"), CanvasDocument::empty());
  EXPECT_EQ(CanvasDocument::empty().serialize(), std::string(CanvasDocument::emptyText));
  EXPECT_EQ(CanvasDocument::parse(CanvasDocument::emptyText), CanvasDocument::empty());
}

struct FailureCase {
  // Becomes part of the test's name through the lambda at the end of the suite, so it must be
  // unique and made of letters and digits only.
  std::string name;
  std::string text;
  CanvasInvalidError expected;
};

class CanvasParseFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CanvasParseFailure, ReportsTheFirstFailure) { EXPECT_EQ(failure(GetParam().text), GetParam().expected); }

using E = CanvasInvalidError;

// Cases with two faults fix the order of checks. Edges that are no array win over a node without
// numbers; a missing id wins over a bad type and number; a repeated id wins over the second node's
// width of -1; a null x wins over an unknown type; an unknown shape wins over a bad font size.
// Path points must lie within the frame, so x 11 fails at width 10. Ids compare by canonical
// equivalence: é as one code point collides with e plus a combining accent. Nodes and edges share
// one id space.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasParseFailure,
    testing::Values(
        FailureCase{"TopLevelArray", "[]", E::notJSON}, FailureCase{"TopLevelNumber", "5", E::notJSON},
        FailureCase{"Garbage", "{nodes", E::notJSON}, FailureCase{"InvalidUtf8", "{\"a\":\"\xff\"}", E::notJSON},
        FailureCase{"ShapesBeforeNodes", R"({"nodes":[{"id":"a"}],"edges":5})", E::notJSON},
        FailureCase{"NodesNull", R"({"nodes":null})", E::notJSON},
        FailureCase{"NodeNotObject", R"({"nodes":[1]})", E::notJSON},
        FailureCase{"MissingId", R"({"nodes":[{"type":"nope","x":true}]})", E::notJSON},
        FailureCase{"EmptyId", document(node("", "text")), E::notJSON},
        FailureCase{"MissingHeight", R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":1}]})", E::badNumber},
        FailureCase{"BooleanX", R"({"nodes":[{"id":"a","type":"text","x":true,"y":0,"width":1,"height":1}]})", E::badNumber},
        FailureCase{"StringX", R"({"nodes":[{"id":"a","type":"text","x":"5","y":0,"width":1,"height":1}]})", E::badNumber},
        FailureCase{"NumbersBeforeType", R"({"nodes":[{"id":"a","type":"nope","x":null,"y":0,"width":1,"height":1}]})", E::badNumber},
        FailureCase{"UnknownType", document(node("a", "image")), E::unknownType},
        FailureCase{"TypeNotString", document(node("a", "text") + "," + R"({"id":"b","type":1,"x":0,"y":0,"width":1,"height":1})"), E::unknownType},
        FailureCase{"UnknownShape", document(node("a", "text", R"(,"nuvaro":{"shape":"star","fontSize":"x"})")), E::unknownType},
        FailureCase{"NullFontSize", document(node("a", "text", R"(,"nuvaro":{"fontSize":null})")), E::badNumber},
        FailureCase{"SmallFontSize", document(node("a", "text", R"(,"nuvaro":{"fontSize":7})")), E::badNumber},
        FailureCase{"LargeFontSize", document(node("a", "text", R"(,"nuvaro":{"fontSize":97})")), E::badNumber},
        FailureCase{"PathNotArray", document(node("a", "text", R"(,"nuvaro":{"path":{}})")), E::badNumber},
        FailureCase{"PathTriple", document(node("a", "text", R"(,"nuvaro":{"path":[[1,2,3]]})")), E::badNumber},
        FailureCase{"PathOutsideFrame", document(node("a", "text", R"(,"nuvaro":{"path":[[11,0]]})")), E::badNumber},
        FailureCase{"PathNegative", document(node("a", "text", R"(,"nuvaro":{"path":[[-1,0]]})")), E::badNumber},
        FailureCase{"ZeroWidth", R"({"nodes":[{"id":"a","type":"group","x":0,"y":0,"width":0,"height":1}]})", E::badNumber},
        FailureCase{"FileWithoutLink", document(node("a", "file")), E::badLink},
        FailureCase{"FileWithOtherScheme", document(node("a", "file", R"(,"file":"nuvaro-note:E621E1F8-C36C-495A-93FC-0C247A3E6E5F")")), E::badLink},
        FailureCase{"NoteLinkWithoutUuid", document(node("a", "link", R"(,"url":"nuvaro-note:xyz")")), E::badLink},
        FailureCase{"WebAddress", document(node("a", "link", R"(,"url":"https://example.com/")")), E::badLink},
        FailureCase{"UrlNotString", document(node("a", "link", R"(,"url":5)")), E::badLink},
        FailureCase{"SessionLinkWithoutSegment",
                    document(node("a", "link", std::string(R"(,"url":"nuvaro://session/)") + kSession + "\"")), E::badLink},
        FailureCase{"DuplicateNodeIdBeforeSecondNodeChecks",
                    document(node("a", "text") + "," + R"({"id":"a","type":"group","x":0,"y":0,"width":-1,"height":1})"),
                    E::duplicateID},
        FailureCase{"EquivalentIdsCollide", document(node("caf\u00e9", "text") + "," + node("cafe\u0301", "text")), E::duplicateID},
        FailureCase{"EdgeIdEqualsNodeId", document(node("a", "text"), edge("a", "a", "a")), E::duplicateID},
        FailureCase{"EdgeToEdge", document(node("a", "text"), edge("e1", "a", "a") + "," + edge("e2", "e1", "a")), E::danglingEdge},
        FailureCase{"EdgeToMissingNode", document(node("a", "text"), edge("e", "a", "b")), E::danglingEdge},
        FailureCase{"EdgeWithoutNodes", document("", edge("e", "a", "a")), E::danglingEdge},
        FailureCase{"EdgeIdNotString", document(node("a", "text"), R"({"id":1,"fromNode":"a","toNode":"a"})"), E::notJSON}),
    [](const auto& info) { return info.param.name; });

TEST(CanvasParse, TooLongIsTestedFirst) {
  // Two braces and 99998 spaces make exactly the limit, so one more space must tip it over.
  std::string padded = "{" + std::string(CanvasDocument::maxCharacters - 2, ' ') + "}";
  EXPECT_EQ(failure(padded), std::nullopt);  // exactly 100000 characters
  EXPECT_EQ(failure(padded + " "), E::tooLong);
  // This text is both one character too long and broken JSON; the length error has to win.
  EXPECT_EQ(failure("[" + std::string(CanvasDocument::maxCharacters, ' ')), E::tooLong);
  // Characters, not bytes or scalars: CR LF counts once.
  std::string crlf;
  // Runs 99998 times, so with the two braces the text has 100000 characters but 199998 bytes. A
  // limit counted in bytes would refuse it.
  for (std::size_t i = 0; i + 2 < CanvasDocument::maxCharacters; ++i) crlf += "\r\n";
  EXPECT_EQ(failure("{" + crlf + "}"), std::nullopt);
  EXPECT_EQ(failure("{" + crlf + " }"), E::tooLong);
}

TEST(CanvasParse, TooManyNodesBeforeIds) {
  std::string nodes;
  // The inclusive bound builds 1001 nodes. They share one id, so a parser that looked at ids
  // before the count would report duplicateID instead.
  for (int i = 0; i <= 1000; ++i) nodes += (i ? "," : "") + node("same", "text");
  EXPECT_EQ(failure(document(nodes)), E::tooManyNodes);
}

TEST(CanvasParse, LenientValues) {
  // Optional members of the wrong type fall back to defaults instead of failing: text 5 becomes
  // empty, shape 7 becomes card, and a "nuvaro" that is no object is ignored. Colors "3",
  // "#ff0000" and the number 5 read as no color. A font size still goes through number rounding,
  // so 12.4 gives 12. Only the exact "none" removes the arrow; "None" keeps it. An edge may have
  // an empty id, while a node may not.
  const auto parsed = CanvasDocument::parse(document(
      node("a", "text", R"(,"color":"3","text":5,"nuvaro":{"shape":7,"fontSize":12.4},"label":"ignored")") + "," +
          node("b", "group", R"(,"color":"4","label":["x"])") + "," +
          node("c", "file", R"(,"color":5,"file":"nuvaro-attachment:e621e1f8-c36c-495a-93fc-0c247a3e6e5f")") + "," +
          node("d", "text", R"(,"nuvaro":"no object","color":"#ff0000")"),
      R"({"id":"","fromNode":"a","toNode":"b","toEnd":"None"},{"id":"e","fromNode":"b","toNode":"a","toEnd":"none","color":"6"})"));
  ASSERT_TRUE(parsed.has_value());
  const CanvasDocument expected{
      {CanvasNode{"a", {0, 0, 10, 10}, std::nullopt, CanvasTextContent{"", CanvasShape::card, 12, {}}},
       CanvasNode{"b", {0, 0, 10, 10}, CanvasColor::green, CanvasGroupContent{""}},
       CanvasNode{"c", {0, 0, 10, 10}, std::nullopt, CanvasFileContent{kID}},
       textNode("d", {0, 0, 10, 10}, "")},
      {CanvasEdge{"", "a", "b", true, std::nullopt}, CanvasEdge{"e", "b", "a", false, CanvasColor::purple}}};
  EXPECT_EQ(*parsed, expected);
}

TEST(CanvasParse, FrameRoundingAndLimits) {
  // The last path point sits on the far corner of the frame, so path bounds include width and
  // height. Points count from the frame's origin: [0,0] is valid although x reads as 3.
  const auto parsed = CanvasDocument::parse(
      R"({"nodes":[{"id":"a","type":"text","x":2.5,"y":-2.5,"width":1000000,"height":1,"nuvaro":{"fontSize":8,"path":[[0,0],[1000000,1]]}}]})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->nodes[0].frame, (CanvasFrame{3, -3, 1000000, 1}));
  EXPECT_EQ(failure(R"({"nodes":[{"id":"a","type":"text","x":1000000.4,"y":0,"width":1,"height":1}]})"), E::badNumber);
  // 8 and 96 are the outermost font sizes that pass; the failure cases refuse 7 and 97.
  EXPECT_EQ(failure(document(node("a", "text", R"(,"nuvaro":{"fontSize":96})"))), std::nullopt);
}

TEST(CanvasParse, PathPointLimit) {
  auto withPoints = [](int count) {
    std::string path;
    // The point [1,1] lies inside the 10 by 10 frame, so the count is the only thing that can
    // fail. Repeated points are no error.
    for (int i = 0; i < count; ++i) path += std::string(i ? "," : "") + "[1,1]";
    return document(node("a", "text", R"(,"nuvaro":{"path":[)" + path + "]}"));
  };
  EXPECT_EQ(failure(withPoints(500)), std::nullopt);
  EXPECT_EQ(failure(withPoints(501)), E::badNumber);
}

TEST(CanvasParse, Links) {
  // Both nodes have type "link"; the form of the url decides whether the content becomes a note or
  // a speech reference.
  const auto parsed = CanvasDocument::parse(document(
      node("n", "link", R"(,"url":"nuvaro-note:e621e1f8-c36c-495a-93fc-0c247a3e6e5f")") + "," +
      node("s", "link", std::string(R"(,"url":"nuvaro://session/)") + kSession + "?segment=" + kSegment + "\"")));
  ASSERT_TRUE(parsed.has_value());
  // Compares with the id parsed from upper case, so the case of a UUID in the url makes no
  // difference.
  EXPECT_EQ(parsed->nodes[0].content, CanvasContent(CanvasNoteContent{kID}));
  EXPECT_EQ(parsed->nodes[1].content, CanvasContent(CanvasSpeechContent{SessionLink{kSession, kSegment}}));
}

TEST(CanvasValidate, SpeechLinksMustReadBack) {
  CanvasDocument withoutSegment{{CanvasNode{"s", {0, 0, 1, 1}, std::nullopt, CanvasSpeechContent{SessionLink{kSession, std::nullopt}}}}, {}};
  // Passing validate() does not promise that the written text parses: a speech link without a
  // segment passes here and is refused on reading.
  EXPECT_TRUE(withoutSegment.validate().has_value());
  // Written, it is a link that reading refuses.
  EXPECT_EQ(failure(*withoutSegment.serialize()), E::badLink);

  CanvasDocument lowerCase{
      {CanvasNode{"s", {0, 0, 1, 1}, std::nullopt,
                  CanvasSpeechContent{SessionLink{"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", kSegment}}}},
      {}};
  // Unlike note and attachment ids, a session id in lower case is refused, and validate() already
  // reports it.
  EXPECT_EQ(lowerCase.validate(), std::unexpected(E::badLink));
}

TEST(CanvasValidate, WrittenLengthIsChecked) {
  // The text alone fills the limit exactly; the JSON around it is what makes the written form too
  // long.
  CanvasDocument big{{textNode("a", {0, 0, 1, 1}, std::string(CanvasDocument::maxCharacters, 'x'))}, {}};
  EXPECT_EQ(big.validate(), std::unexpected(E::tooLong));
  // Counted in characters: 90000 three-byte characters stay within the limit.
  std::string wide;
  // Comes to 270000 bytes but only 90000 characters, which leaves room for the surrounding JSON.
  for (int i = 0; i < 90000; ++i) wide += "日";
  EXPECT_TRUE((CanvasDocument{{textNode("a", {0, 0, 1, 1}, wide)}, {}}).validate().has_value());
}

TEST(CanvasWrite, FixedMemberOrder) {
  CanvasDocument example{{CanvasNode{"n1", {0, 0, 200, 100}, std::nullopt, CanvasTextContent{"Hi", CanvasShape::rect, {}, {}}}}, {}};
  // A shape other than card brings in the "nuvaro" object, while an unset font size and an empty
  // path stay out of it.
  EXPECT_EQ(example.nodes[0].jsonText(),
            R"({"id":"n1","type":"text","x":0,"y":0,"width":200,"height":100,"text":"Hi","nuvaro":{"shape":"rect"}})");

  // One node per written form. Together they pin which defaults are dropped: an empty group label
  // disappears but an empty text is written, and an edge with an arrow has no toEnd. Slashes and
  // non-ASCII characters are written unescaped.
  CanvasDocument full{
      {CanvasNode{"t", {-5, 7, 30, 40}, CanvasColor::red,
                  CanvasTextContent{"a/b \"q\"\n日本", CanvasShape::path, 12, {{0, 1}, {30, 40}}}},
       CanvasNode{"g", {0, 0, 1, 1}, CanvasColor::orange, CanvasGroupContent{""}},
       CanvasNode{"l", {0, 0, 1, 1}, std::nullopt, CanvasGroupContent{"L"}},
       CanvasNode{"f", {0, 0, 1, 1}, std::nullopt, CanvasFileContent{kID}},
       CanvasNode{"n", {0, 0, 1, 1}, std::nullopt, CanvasNoteContent{kID}},
       CanvasNode{"s", {0, 0, 1, 1}, CanvasColor::blue, CanvasSpeechContent{SessionLink{kSession, kSegment}}},
       textNode("c", {0, 0, 1, 1}, "")},
      {CanvasEdge{"e1", "t", "g", true, std::nullopt}, CanvasEdge{"e2", "g", "t", false, CanvasColor::green}}};
  EXPECT_EQ(full.serialize(),
            std::string(R"({"nodes":[)") +
                R"({"id":"t","type":"text","x":-5,"y":7,"width":30,"height":40,"color":"1","text":"a/b \"q\"\n日本",)"
                R"("nuvaro":{"shape":"path","fontSize":12,"path":[[0,1],[30,40]]}},)"
                R"({"id":"g","type":"group","x":0,"y":0,"width":1,"height":1,"color":"2"},)"
                R"({"id":"l","type":"group","x":0,"y":0,"width":1,"height":1,"label":"L"},)"
                R"({"id":"f","type":"file","x":0,"y":0,"width":1,"height":1,"file":"nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
                R"({"id":"n","type":"link","x":0,"y":0,"width":1,"height":1,"url":"nuvaro-note:E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
                R"({"id":"s","type":"link","x":0,"y":0,"width":1,"height":1,"color":"5","url":"nuvaro://session/)" +
                kSession + "?segment=" + kSegment + R"("},)"
                R"({"id":"c","type":"text","x":0,"y":0,"width":1,"height":1,"text":""}],)"
                R"("edges":[{"id":"e1","fromNode":"t","toNode":"g"},{"id":"e2","fromNode":"g","toNode":"t","toEnd":"none","color":"4"}]})");
  // Whatever was written reads back as an equal document.
  EXPECT_TRUE(full.validate().has_value());
  EXPECT_EQ(CanvasDocument::parse(*full.serialize()), full);
}

TEST(CanvasWrite, ReadDocumentsRoundTrip) {
  const std::string text = document(
      node("a", "text", R"(,"text":"x\u0000y\t","nuvaro":{"shape":"ellipse"},"extra":1)") + "," +
          node("b", "file", R"(,"file":"nuvaro-attachment:e621e1f8-c36c-495a-93fc-0c247a3e6e5f")"),
      edge("e", "a", "b"));
  const auto first = CanvasDocument::parse(text);
  ASSERT_TRUE(first.has_value());
  const auto written = first->serialize();
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find("nuvaro-attachment:E621E1F8"), std::string::npos);
  // Compares documents and not texts, because writing normalizes: the lower case attachment id
  // comes out in upper case.
  EXPECT_EQ(CanvasDocument::parse(*written), *first);
}

TEST(CanvasWrite, InvalidUtf8IsRefusedNotWiped) {
  // Writing an empty literal in place of the text would silently lose it.
  CanvasDocument broken{{textNode("a", {0, 0, 1, 1}, "ok \xC3\x28")}, {}};
  EXPECT_EQ(broken.serialize(), std::unexpected(E::notJSON));
  EXPECT_EQ(broken.validate(), std::unexpected(E::notJSON));
  // The literal writer has its own error type; for a whole document the same fault surfaces as
  // notJSON.
  EXPECT_EQ(jsonStringLiteral("\xff"), std::unexpected(platform::JsonWriteError::invalidUtf8));
  EXPECT_EQ(jsonStringLiteral("a/\"\\"), "\"a/\\\"\\\\\"");
}

TEST(CanvasWrite, EmptyIdIsWrittenButNotReadable) {
  CanvasDocument emptyID{{textNode("", {0, 0, 1, 1}, "x")}, {}};
  // A second case where validate() accepts what parse() refuses: the empty node id is rejected
  // only on reading.
  EXPECT_TRUE(emptyID.validate().has_value());
  EXPECT_EQ(failure(*emptyID.serialize()), E::notJSON);
}

}  // namespace
}  // namespace nuvaro::core
