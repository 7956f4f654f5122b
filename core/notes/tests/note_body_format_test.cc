/*
 * Checks how the text of a note becomes blocks and how blocks become text again. Two tables feed
 * NoteBlocks::blocks and NoteBlocks::text one case at a time, and the tests after them chain both
 * calls to show what survives a round trip and what gets normalised. The comparisons rest on block
 * equality passing over ids, so expected blocks can be built on the spot. The closing tests cover
 * the helpers for kinds, attachment links and dropping characters.
 */
#include "core/notes/note_body_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvaro::core {
namespace {

using Kind = NoteBlock::Kind;

// Gives each expected block an id of its own, which equality passes over. The text may be left out
// for kinds that have none, such as a divider.
NoteBlock block(Kind kind, std::string text = {}) { return NoteBlock::make(std::move(kind), std::move(text)); }

// The parse result is dereferenced during static initialisation, so the literal has to remain a
// well-formed UUID. AttachmentLinks writes the same id in lower case and expects this value, so
// the case of the hex digits must not matter when parsing.
const platform::UUID kID = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const platform::UUID kOtherID = *platform::UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

struct ParseCase {
  // Becomes the suffix of the gtest test name, so it must be unique within the table and hold only
  // ASCII letters, digits or underscores.
  std::string name;
  std::string text;
  // The whole list is compared, so a missing, extra or misplaced block fails. For example "- a", "
  // b", "- c" must give two bullets, not three blocks: the line indented by two spaces joins the
  // first item, whose text becomes "a", a line feed and "b".
  std::vector<NoteBlock> expected;
};

class NoteBodyParse : public testing::TestWithParam<ParseCase> {};

TEST_P(NoteBodyParse, GivesBlocks) { EXPECT_EQ(NoteBlocks::blocks(GetParam().text), GetParam().expected); }

// Near misses stay paragraph text instead of being dropped: four # marks, a # with no space after
// it, a divider indented by four spaces, a bullet indented by three. In
// CodeLongerClosingAndUnclosed the block opened by four backticks is not closed by three, which
// become part of its text; the five that follow close it in spite of the spaces around them. The
// later fence of three is never closed, so the code runs to the end of the text. A lone CR is not
// a line break and stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteBodyParse,
    testing::Values(
        ParseCase{"Empty", "", {}}, ParseCase{"Blank", " \n\t\n\u3000", {}},
        ParseCase{"Headings",
                  "# A\n## B\n### C\n#### D\n\n#A\n\n#\n\n  # A",
                  {block(NoteBlock::Heading{1}, "A"), block(NoteBlock::Heading{2}, "B"),
                   block(NoteBlock::Heading{3}, "C"), block(NoteBlock::Paragraph{}, "#### D"),
                   block(NoteBlock::Paragraph{}, "#A"), block(NoteBlock::Heading{1}, ""),
                   block(NoteBlock::Paragraph{}, "  # A")}},
        ParseCase{"HeadingKeepsTrailingSpace", "#   title  ", {block(NoteBlock::Heading{1}, "title  ")}},
        ParseCase{"HeadingRunThenTab", "#\tx", {block(NoteBlock::Paragraph{}, "#\tx")}},
        ParseCase{"Dividers",
                  "---\n ***\n___\n\n    ---\n\n- - -",
                  {block(NoteBlock::Divider{}), block(NoteBlock::Divider{}), block(NoteBlock::Divider{}),
                   block(NoteBlock::Paragraph{}, "    ---"), block(NoteBlock::Bullet{0}, "- -")}},
        ParseCase{"ContinuationLine",
                  "- a\n  b\n- c",
                  {block(NoteBlock::Bullet{0}, "a\nb"), block(NoteBlock::Bullet{0}, "c")}},
        ParseCase{"EmptyLineEndsItem",
                  "- a\n\n  b",
                  {block(NoteBlock::Bullet{0}, "a"), block(NoteBlock::Paragraph{}, "  b")}},
        ParseCase{"NestedAndBadIndents",
                  "- a\n  - b\n\n   - c\n\n\t- d",
                  {block(NoteBlock::Bullet{0}, "a"), block(NoteBlock::Bullet{1}, "b"),
                   block(NoteBlock::Paragraph{}, "   - c"), block(NoteBlock::Paragraph{}, "\t- d")}},
        ParseCase{"CheckItems",
                  "- [ ] task\n- [X] done\n- [x]done\n- [ ]\n* star",
                  {block(NoteBlock::Check{false, 0}, "task"), block(NoteBlock::Check{true, 0}, "done"),
                   block(NoteBlock::Bullet{0}, "[x]done"), block(NoteBlock::Bullet{0}, "[ ]"),
                   block(NoteBlock::Bullet{0}, "star")}},
        ParseCase{"Numbered",
                  "1. a\n7. b\n\n1.a",
                  {block(NoteBlock::Numbered{0}, "a"), block(NoteBlock::Numbered{0}, "b"),
                   block(NoteBlock::Paragraph{}, "1.a")}},
        ParseCase{"CodeLanguageTrimmed", "``` text \nx\n```", {block(NoteBlock::Code{"text"}, "x")}},
        ParseCase{"CodeLongerClosingAndUnclosed",
                  "````\na\n```\n `````  \nb\n```\n# c",
                  {block(NoteBlock::Code{""}, "a\n```"), block(NoteBlock::Paragraph{}, "b"),
                   block(NoteBlock::Code{""}, "# c")}},
        ParseCase{"FenceWithBacktickIsParagraph", "```a`b", {block(NoteBlock::Paragraph{}, "```a`b")}},
        ParseCase{"EmptyCode", "```swift\n```", {block(NoteBlock::Code{"swift"}, "")}},
        ParseCase{"AttachmentLinks",
                  "![photo](nuvaro-attachment:e621e1f8-c36c-495a-93fc-0c247a3e6e5f)\n"
                  "[x\\[y\\]\\\\z](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F)",
                  {block(NoteBlock::Image{kID, "photo"}), block(NoteBlock::File{kID, "x[y]\\z"})}},
        ParseCase{"LinkWithTrailingSpaceIsParagraph",
                  "[a](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F) ",
                  {block(NoteBlock::Paragraph{}, "[a](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F) ")}},
        ParseCase{"Quotes",
                  "> a\n>\n> b\n\n>a\n\n>  a",
                  {block(NoteBlock::Quote{}, "a\n\nb"), block(NoteBlock::Quote{}, "a"), block(NoteBlock::Quote{}, " a")}},
        ParseCase{"ParagraphBackslashes",
                  "\\# not a heading\n\n\\x\n\n\\\\x",
                  {block(NoteBlock::Paragraph{}, "# not a heading"), block(NoteBlock::Paragraph{}, "\\x"),
                   block(NoteBlock::Paragraph{}, "\\x")}},
        ParseCase{"ParagraphEndsAtBlock",
                  "text\n---\ntext\n- item\ntext\nmore",
                  {block(NoteBlock::Paragraph{}, "text"), block(NoteBlock::Divider{}),
                   block(NoteBlock::Paragraph{}, "text"), block(NoteBlock::Bullet{0}, "item"),
                   block(NoteBlock::Paragraph{}, "text\nmore")}},
        ParseCase{"CrLfIsOneLineBreak", "# A\r\nb\r\nc\rd", {block(NoteBlock::Heading{1}, "A"), block(NoteBlock::Paragraph{}, "b\nc\rd")}},
        // A marker whose last character takes a combining mark is no marker.
        ParseCase{"CombiningMarkAfterMarker", "- \u0301a\n\n>\u0301 b\n\n# \u0301c",
                  {block(NoteBlock::Paragraph{}, "- \u0301a"), block(NoteBlock::Paragraph{}, ">\u0301 b"),
                   block(NoteBlock::Paragraph{}, "# \u0301c")}}),
    [](const auto& info) { return info.param.name; });

// Ids are drawn anew on each parse, so an id kept from one parse cannot find the same block in the
// next. Equality has to ignore them, or none of the table comparisons in these tests could pass.
TEST(NoteBody, BlocksGetFreshIdsButCompareEqual) {
  const auto first = NoteBlocks::blocks("# A\n\ntext");
  const auto second = NoteBlocks::blocks("# A\n\ntext");
  EXPECT_EQ(first, second);
  EXPECT_NE(first[0].id, second[0].id);
  // Ids must also differ inside one parse, here between the heading and the paragraph.
  EXPECT_NE(first[0].id, first[1].id);
}

// The expected text is exact, separators included: neighbouring list items are joined by one line
// feed, other neighbours by a blank line, and nothing follows the last block.
struct WriteCase {
  std::string name;
  std::vector<NoteBlock> blocks;
  std::string expected;
};

class NoteBodyWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(NoteBodyWrite, GivesText) { EXPECT_EQ(NoteBlocks::text(GetParam().blocks), GetParam().expected); }

// Numbers are worked out while writing, since a Numbered block holds only its indent. In
// NestedNumbering "d" gets 2 because the nested items between do not break the outer count, while
// "e" starts again at 1 under its new parent. A fence must be longer than any run of backticks in
// the code, so text with three gets a fence of four. A paragraph line that would read as a marker,
// or that starts with a backslash, gets a backslash in front. Heading level -3 gives no # mark but
// still the space, hence " h".
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteBodyWrite,
    testing::Values(
        WriteCase{"Nothing", {}, ""},
        WriteCase{"ListsJoinedByOneLineFeed",
                  {block(NoteBlock::Bullet{0}, "a"), block(NoteBlock::Bullet{0}, "b"), block(NoteBlock::Paragraph{}, "p")},
                  "- a\n- b\n\np"},
        WriteCase{"NumberingRestartsAfterBullet",
                  {block(NoteBlock::Numbered{0}, "a"), block(NoteBlock::Numbered{0}, "b"),
                   block(NoteBlock::Bullet{0}, "c"), block(NoteBlock::Numbered{0}, "d")},
                  "1. a\n2. b\n- c\n1. d"},
        WriteCase{"NestedNumbering",
                  {block(NoteBlock::Numbered{0}, "a"), block(NoteBlock::Numbered{1}, "b"),
                   block(NoteBlock::Numbered{1}, "c"), block(NoteBlock::Numbered{0}, "d"),
                   block(NoteBlock::Numbered{1}, "e")},
                  "1. a\n  1. b\n  2. c\n2. d\n  1. e"},
        WriteCase{"NumberingRestartsAfterOtherBlock",
                  {block(NoteBlock::Numbered{0}, "a"), block(NoteBlock::Paragraph{}, "p"), block(NoteBlock::Numbered{0}, "b")},
                  "1. a\n\np\n\n1. b"},
        WriteCase{"ItemLines",
                  {block(NoteBlock::Check{true, 1}, "a\nb"), block(NoteBlock::Bullet{0}, "a\n- b")},
                  "  - [x] a\n    b\n- a\n  - b"},
        WriteCase{"HeadingJoinsLines", {block(NoteBlock::Heading{2}, "a\nb")}, "## a b"},
        WriteCase{"CodeFences",
                  {block(NoteBlock::Code{"cpp"}, "x ``` y"), block(NoteBlock::Code{""}, "")},
                  "````cpp\nx ``` y\n````\n\n```\n```"},
        WriteCase{"LinksEscapeNamesAndUpperCaseIds",
                  {block(NoteBlock::File{kID, "x[y]\\z\nw"}, "ignored"), block(NoteBlock::Image{kID, "p"})},
                  "[x\\[y\\]\\\\z w](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F)\n\n"
                  "![p](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F)"},
        WriteCase{"ParagraphEscapes", {block(NoteBlock::Paragraph{}, "# h\n\\x\nplain\n> q")}, "\\# h\n\\\\x\nplain\n\\> q"},
        WriteCase{"Quote", {block(NoteBlock::Quote{}, "a\n\nb")}, "> a\n>\n> b"},
        WriteCase{"DividerIgnoresText", {block(NoteBlock::Divider{}, "x")}, "---"},
        // Levels and indents below zero are written as zero.
        WriteCase{"NegativeLevelAndIndentClamped",
                  {block(NoteBlock::Heading{-3}, "h"), block(NoteBlock::Bullet{-1}, "a"), block(NoteBlock::Numbered{-5}, "b")},
                  " h\n\n- a\n1. b"}),
    [](const auto& info) { return info.param.name; });

// Compares blocks with blocks, not text with text, because writing may change the spelling: the "*
// " item in the last body is written with "- " and still reads back as the same bullet. The second
// body has three backticks inside its code, so it survives only if the written fence is longer
// than that.
TEST(NoteBody, ParsedBodiesRoundTrip) {
  const std::string bodies[] = {
      "# Title\n\nSome text\nmore text\n\n- a\n  continued\n  - nested\n1. one\n2. two\n- [ ] open\n- [x] done",
      "```py\nprint('```')\n````\n\n> quoted\n>\n> again\n\n---\n\n"
      "![a\\]b](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F)",
      "\\# escaped\n\\- not a list\n\\\\double\n\\x",
      "日本語の段落\n\n## 見出し\n\n* 項目",
  };
  for (const std::string& body : bodies) {
    const auto blocks = NoteBlocks::blocks(body);
    EXPECT_EQ(NoteBlocks::blocks(NoteBlocks::text(blocks)), blocks) << body;
  }
}

TEST(NoteBody, RewritingNormalisesLists) {
  // The blank line ends the first item but is stored in neither block, so the two bullets come out
  // on adjacent lines.
  EXPECT_EQ(NoteBlocks::text(NoteBlocks::blocks("- a\n\n- b")), "- a\n- b");
  // The typed 7 is lost at parsing, and the second item is numbered by its position.
  EXPECT_EQ(NoteBlocks::text(NoteBlocks::blocks("1. a\n7. b")), "1. a\n2. b");
  // The empty line of a quote is part of its text, so it is kept and written as a bare ">".
  EXPECT_EQ(NoteBlocks::text(NoteBlocks::blocks("> a\n>\n> b")), "> a\n>\n> b");
}

TEST(NoteBody, ReadingBackBuiltBlocks) {
  // The few inputs that do not survive writing: a blank line inside a
  // paragraph, leading spaces of a heading, line breaks in a heading.
  const std::vector<NoteBlock> built = {block(NoteBlock::Paragraph{}, "a\n\nb"), block(NoteBlock::Heading{1}, "  h\ni")};
  // Two blocks go in and three come out. The blank line in the first text reads as a paragraph
  // break, and the heading is written as "#   h i", whose extra spaces are skipped on reading.
  EXPECT_EQ(NoteBlocks::blocks(NoteBlocks::text(built)),
            (std::vector<NoteBlock>{block(NoteBlock::Paragraph{}, "a"), block(NoteBlock::Paragraph{}, "b"),
                                    block(NoteBlock::Heading{1}, "h i")}));
  // Levels past 3 and indents past 1 read back as paragraph text.
  EXPECT_EQ(NoteBlocks::blocks(NoteBlocks::text(std::vector{block(NoteBlock::Heading{4}, "x")})),
            std::vector{block(NoteBlock::Paragraph{}, "#### x")});
}

TEST(NoteBody, KindProperties) {
  EXPECT_EQ(listIndent(NoteBlock::Check{true, 1}), 1);
  // A kind that is no list item has no indent at all, which is different from indent zero.
  EXPECT_EQ(listIndent(NoteBlock::Paragraph{}), std::nullopt);
  EXPECT_TRUE(isCode(NoteBlock::Code{"x"}));
  EXPECT_FALSE(hasText(NoteBlock::Divider{}));
  // The name of an image or file sits in its kind, so the text of the block does not count; the
  // write table likewise ignores the text given to a File block.
  EXPECT_FALSE(hasText(NoteBlock::Image{kID, "n"}));
  EXPECT_TRUE(hasText(NoteBlock::Quote{}));
  EXPECT_EQ(attachmentID(NoteBlock::File{kID, "n"}), kID);
  EXPECT_EQ(attachmentID(NoteBlock::Heading{1}), std::nullopt);
  EXPECT_NE(Kind(NoteBlock::Bullet{0}), Kind(NoteBlock::Numbered{0}));
  // Languages compare by canonical equivalence: a single U+00E9 equals "e" followed by U+0301,
  // although the bytes differ.
  EXPECT_EQ(Kind(NoteBlock::Code{"caf\u00e9"}), Kind(NoteBlock::Code{"cafe\u0301"}));
}

// The search runs over the raw text, not over parsed links, so it finds ids in a plain sentence
// and inside a code block. The first id comes again in upper case with a comma behind it and is
// not listed twice. The scheme itself must be in lower case, so the well-formed id after the
// upper-case scheme is left out, as is the link whose tail is no UUID.
TEST(NoteBody, AttachmentIDsInTextAreDistinctInOrder) {
  const std::string text =
      "see nuvaro-attachment:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\n"
      "```\n[f](nuvaro-attachment:E621E1F8-C36C-495A-93FC-0C247A3E6E5F) trailing\n```\n"
      "again nuvaro-attachment:0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D, "
      "NUVARO-ATTACHMENT:11111111-1111-1111-1111-111111111111 nuvaro-attachment:not-a-uuid";
  // The order is that of first appearance, so kOtherID leads.
  EXPECT_EQ(attachmentIDsInText(text), (std::vector{kOtherID, kID}));
  EXPECT_TRUE(attachmentIDsInText("").empty());
}

TEST(NoteBody, DropFirstCharactersCountsGraphemes) {
  // One character here is two code points and three bytes; dropping a byte or a code point would
  // leave the accent behind.
  EXPECT_EQ(dropFirstCharacters("e\u0301abc", 1), "abc");
  EXPECT_EQ(dropFirstCharacters("\r\nx", 1), "x");
  EXPECT_EQ(dropFirstCharacters("ab", 0), "ab");
  // A count beyond the length empties the string instead of failing.
  EXPECT_EQ(dropFirstCharacters("ab", 5), "");
}

}  // namespace
}  // namespace nuvaro::core
