/*
 * Checks the edits made to a list of note blocks: splitting, merging, typed markers, changes of
 * kind, indenting, moving and deleting. Each operation takes the blocks and an index and returns a
 * new result, or nothing if the edit does not apply. A NoteEdit holds the new blocks, the index of
 * the block to focus and the caret inside it, counted in UTF-16 units. Block equality ignores ids,
 * so tests that care about identity compare ids separately. The random test then chains the
 * operations, feeding each result into the next step.
 */
#include "core/notes/note_editing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/notes/note_body_format.h"

namespace nuvaro::core {
namespace {

using Kind = NoteBlock::Kind;

// The block gets a fresh id, so comparing with it checks kind and text but says nothing about
// identity.
NoteBlock block(Kind kind, std::string text = {}) { return NoteBlock::make(std::move(kind), std::move(text)); }
NoteBlock paragraph(std::string text = {}) { return block(NoteBlock::Paragraph{}, std::move(text)); }
NoteBlock bullet(std::string text, int indent = 0) { return block(NoteBlock::Bullet{indent}, std::move(text)); }

// The expected value is the kind that a marker stands for plus the text left after it, or nothing
// if the text starts with no marker.
TEST(NoteTypedStart, MarkersAtTheStartOfABlock) {
  struct Case {
    std::string text;
    std::optional<TypedStart> expected;
  };
  // Full-width forms and the long vowel mark count like their ASCII counterparts. Most markers
  // need a separator, a plain or a full-width space: "1.x" is nothing, yet "１．x" with full-width
  // characters needs none, and neither does "[]", which swallows one space if there is one.
  // Heading marks may be mixed, so "#＃# x" is level 3, and four are too many. Dividers and fences
  // must be the entire text. "___" is not accepted here, although the body parser reads it as a
  // divider.
  const Case cases[] = {
      {"- ", TypedStart{NoteBlock::Bullet{0}, ""}},
      {"- item", TypedStart{NoteBlock::Bullet{0}, "item"}},
      {"-x", std::nullopt},
      {"* x", TypedStart{NoteBlock::Bullet{0}, "x"}},
      {"ー x", TypedStart{NoteBlock::Bullet{0}, "x"}},
      {"－\u3000x", TypedStart{NoteBlock::Bullet{0}, "x"}},
      {"[]x", TypedStart{NoteBlock::Check{false, 0}, "x"}},
      {"[] x", TypedStart{NoteBlock::Check{false, 0}, "x"}},
      {"［］", TypedStart{NoteBlock::Check{false, 0}, ""}},
      {"1. x", TypedStart{NoteBlock::Numbered{0}, "x"}},
      {"1.x", std::nullopt},
      {"１．x", TypedStart{NoteBlock::Numbered{0}, "x"}},
      {"> x", TypedStart{NoteBlock::Quote{}, "x"}},
      {"＞ x", TypedStart{NoteBlock::Quote{}, "x"}},
      {">x", std::nullopt},
      {"# T", TypedStart{NoteBlock::Heading{1}, "T"}},
      {"## Title", TypedStart{NoteBlock::Heading{2}, "Title"}},
      {"＃＃\u3000Title", TypedStart{NoteBlock::Heading{2}, "Title"}},
      {"#＃# x", TypedStart{NoteBlock::Heading{3}, "x"}},
      {"#### x", std::nullopt},
      {"##", std::nullopt},
      {"##x", std::nullopt},
      {"---", TypedStart{NoteBlock::Divider{}, ""}},
      {"***", TypedStart{NoteBlock::Divider{}, ""}},
      {"ーーー", TypedStart{NoteBlock::Divider{}, ""}},
      {"－－－", TypedStart{NoteBlock::Divider{}, ""}},
      {"___", std::nullopt},
      {"--- ", std::nullopt},  // not exactly a divider, and "-" is not followed by a separator
      {"```", TypedStart{NoteBlock::Code{""}, ""}},
      {"｀｀｀", TypedStart{NoteBlock::Code{""}, ""}},
      {"-\u0301 x", std::nullopt},  // a combining mark makes the first character another one
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteBlocks::typedStart(c.text), c.expected) << c.text;
}

TEST(NoteEditing, SplitsAtTheCaretRoundedDownToACharacter) {
  struct Case {
    std::string name;
    NoteBlock original;
    // Signed, in UTF-16 units; values outside the text are clamped to its start or end.
    std::int64_t caret;
    std::optional<NoteEdit> expected;
  };
  // In "a😀b" the emoji takes units 1 and 2, so caret 2 lies between its halves and is rounded down
  // to 1, while 3 is already behind it. List items continue with the same kind and indent, but a
  // new check starts undone; a heading or quote is followed by a paragraph. An empty list item or
  // quote does not split: it turns into a paragraph in place, which gives one block and focus 0.
  // An empty heading does split.
  const std::vector<Case> cases = {
      {"middle", paragraph("Hello"), 2, NoteEdit{{paragraph("He"), paragraph("llo")}, 1, 0}},
      {"start", paragraph("Hello"), 0, NoteEdit{{paragraph(""), paragraph("Hello")}, 1, 0}},
      {"before the start", paragraph("Hello"), -3, NoteEdit{{paragraph(""), paragraph("Hello")}, 1, 0}},
      {"end", paragraph("Hello"), 5, NoteEdit{{paragraph("Hello"), paragraph("")}, 1, 0}},
      {"past the end", paragraph("Hello"), 99, NoteEdit{{paragraph("Hello"), paragraph("")}, 1, 0}},
      {"inside a surrogate pair", paragraph("a😀b"), 2, NoteEdit{{paragraph("a"), paragraph("😀b")}, 1, 0}},
      {"after a surrogate pair", paragraph("a😀b"), 3, NoteEdit{{paragraph("a😀"), paragraph("b")}, 1, 0}},
      {"done check", block(NoteBlock::Check{true, 1}, "buy"), 3,
       NoteEdit{{block(NoteBlock::Check{true, 1}, "buy"), block(NoteBlock::Check{false, 1}, "")}, 1, 0}},
      {"numbered", block(NoteBlock::Numbered{1}, "ab"), 1,
       NoteEdit{{block(NoteBlock::Numbered{1}, "a"), block(NoteBlock::Numbered{1}, "b")}, 1, 0}},
      {"heading", block(NoteBlock::Heading{2}, "ab"), 1, NoteEdit{{block(NoteBlock::Heading{2}, "a"), paragraph("b")}, 1, 0}},
      {"quote", block(NoteBlock::Quote{}, "ab"), 1, NoteEdit{{block(NoteBlock::Quote{}, "a"), paragraph("b")}, 1, 0}},
      {"empty bullet ends the list", bullet("", 1), 0, NoteEdit{{paragraph("")}, 0, 0}},
      {"empty check ends the list", block(NoteBlock::Check{true, 0}), 0, NoteEdit{{paragraph("")}, 0, 0}},
      {"empty quote ends the quote", block(NoteBlock::Quote{}), 0, NoteEdit{{paragraph("")}, 0, 0}},
      {"empty heading", block(NoteBlock::Heading{1}), 0, NoteEdit{{block(NoteBlock::Heading{1}), paragraph("")}, 1, 0}},
      {"empty paragraph", paragraph(), 0, NoteEdit{{paragraph(), paragraph()}, 1, 0}},
      {"code", block(NoteBlock::Code{"swift"}, "let"), 1, std::nullopt},
      {"divider", block(NoteBlock::Divider{}), 0, std::nullopt},
      {"image", block(NoteBlock::Image{platform::UUID::random(), "a.png"}), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<NoteBlock> blocks = {c.original};
    const auto edit = NoteEditing::splitBlock(blocks, 0, c.caret);
    EXPECT_EQ(edit, c.expected) << c.name;
    // Kinds that cannot be split give no edit, so there are no ids to look at.
    if (edit) {
      EXPECT_EQ(edit->blocks[0].id, c.original.id) << c.name;  // the split block keeps its id
      // With a single block the item was converted in place, and the id check above is the only
      // one that applies.
      if (edit->blocks.size() == 2) {
        EXPECT_NE(edit->blocks[1].id, c.original.id) << c.name;
      }
    }
  }
}

// Joining keeps the kind and id of the earlier block and puts the caret at the joint, here 3 for
// "abc". The id of the later block disappears.
TEST(NoteEditing, MergesWithThePreviousBlock) {
  const NoteBlock abc = bullet("abc");
  const NoteBlock def = paragraph("def");
  auto joined = NoteEditing::mergeWithPrevious(std::vector{abc, def}, 1);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, (NoteEdit{{bullet("abcdef")}, 0, 3}));
  EXPECT_EQ(joined->blocks[0].id, abc.id);

  // The caret at the joint counts UTF-16 units.
  EXPECT_EQ(NoteEditing::mergeWithPrevious(std::vector{paragraph("😀"), paragraph("x")}, 1),
            (NoteEdit{{paragraph("😀x")}, 0, 2}));

  // A block that is not a plain paragraph loses its kind first and is not joined yet. The block
  // before it stays as it was, so joining the two takes a second call.
  for (const Kind& kind : std::vector<Kind>{NoteBlock::Heading{1}, NoteBlock::Bullet{1}, NoteBlock::Quote{},
                                            NoteBlock::Code{"c"}}) {
    const NoteBlock original = block(kind, "text");
    auto edit = NoteEditing::mergeWithPrevious(std::vector{paragraph("before"), original}, 1);
    EXPECT_EQ(edit, (NoteEdit{{paragraph("before"), paragraph("text")}, 1, 0}));
    EXPECT_EQ(edit->blocks[1].id, original.id);
  }
  EXPECT_EQ(NoteEditing::mergeWithPrevious(std::vector{paragraph("x")}, 0), std::nullopt);
  const NoteBlock divider = block(NoteBlock::Divider{});
  // A divider has no text to join with, so it is removed instead and the focus moves from index 2
  // to 1. The image below is treated the same way.
  EXPECT_EQ(NoteEditing::mergeWithPrevious(std::vector{paragraph("a"), divider, paragraph("b")}, 2),
            (NoteEdit{{paragraph("a"), paragraph("b")}, 1, 0}));
  const NoteBlock image = block(NoteBlock::Image{platform::UUID::random(), "i.png"});
  EXPECT_EQ(NoteEditing::mergeWithPrevious(std::vector{image, paragraph("b")}, 1), (NoteEdit{{paragraph("b")}, 0, 0}));
}

TEST(NoteEditing, TypedStartsAndKindChanges) {
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{paragraph("- ")}, 0), (NoteEdit{{bullet("")}, 0, 0}));
  // The caret lands behind the text that remains, so 1 for "x".
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{paragraph("[]x")}, 0),
            (NoteEdit{{block(NoteBlock::Check{false, 0}, "x")}, 0, 1}));
  // The kind is replaced whole: a nested item ends up at the top level.
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{bullet("[] x", 1)}, 0),
            (NoteEdit{{block(NoteBlock::Check{false, 0}, "x")}, 0, 1}));
  // A divider cannot hold the caret, so an empty paragraph is added after it and takes the focus.
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{paragraph("---")}, 0),
            (NoteEdit{{block(NoteBlock::Divider{}), paragraph("")}, 1, 0}));
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{paragraph("```")}, 0), (NoteEdit{{block(NoteBlock::Code{""})}, 0, 0}));
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{paragraph("-x")}, 0), std::nullopt);
  // Inside code the characters of a marker are plain text and must not change the block.
  EXPECT_EQ(NoteEditing::applyTypedStart(std::vector{block(NoteBlock::Code{""}, "- x")}, 0), std::nullopt);

  const NoteBlock original = paragraph("abc");
  auto heading = NoteEditing::setKind(std::vector{original}, 0, NoteBlock::Heading{2});
  // With no text passed, the block keeps its own and the caret goes to its end. The next call
  // passes a text, which replaces "abc"; its caret is 2 because the emoji takes two UTF-16 units.
  EXPECT_EQ(heading, (NoteEdit{{block(NoteBlock::Heading{2}, "abc")}, 0, 3}));
  EXPECT_EQ(heading->blocks[0].id, original.id);
  EXPECT_EQ(NoteEditing::setKind(std::vector{original}, 0, NoteBlock::Quote{}, "😀"),
            (NoteEdit{{block(NoteBlock::Quote{}, "😀")}, 0, 2}));
  // The text must not vanish with the change to a divider: it moves into a paragraph behind it,
  // with the caret at its start.
  EXPECT_EQ(NoteEditing::setKind(std::vector{original}, 0, NoteBlock::Divider{}),
            (NoteEdit{{block(NoteBlock::Divider{}), paragraph("abc")}, 1, 0}));
}

TEST(NoteEditing, IndentMoveAndDelete) {
  const std::vector<NoteBlock> top = {bullet("a", 0)};
  const auto nested = NoteEditing::changeIndent(top, 0, 1);
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, std::vector{bullet("a", 1)});
  EXPECT_EQ((*nested)[0].id, top[0].id);
  // Indents run from 0 to 1. An item already at the limit gives nothing, so a caller can tell that
  // no change was made, while -5 from indent 1 is clamped to 0 and does count as a change.
  EXPECT_EQ(NoteEditing::changeIndent(*nested, 0, 1), std::nullopt);
  EXPECT_EQ(NoteEditing::changeIndent(*nested, 0, -5), std::vector{bullet("a", 0)});
  // The change has to be clamped at full width: INT64_MAX cut down to a 32-bit int would be -1 and
  // the item would not be indented.
  EXPECT_EQ(NoteEditing::changeIndent(std::vector{block(NoteBlock::Check{true, 0}, "c")}, 0, INT64_MAX),
            std::vector{block(NoteBlock::Check{true, 1}, "c")});
  EXPECT_EQ(NoteEditing::changeIndent(*nested, 0, INT64_MIN), std::vector{bullet("a", 0)});
  EXPECT_EQ(NoteEditing::changeIndent(std::vector{paragraph("p")}, 0, 1), std::nullopt);

  const std::vector<NoteBlock> three = {paragraph("0"), paragraph("1"), paragraph("2")};
  EXPECT_EQ(NoteEditing::moveBlock(three, 0, -1), std::nullopt);
  EXPECT_EQ(NoteEditing::moveBlock(three, 0, 3), std::nullopt);
  EXPECT_EQ(NoteEditing::moveBlock(three, 0, INT64_MIN), std::nullopt);
  // Adding this offset to index 2 would overflow a signed 64-bit value, so the range has to be
  // checked without relying on that sum.
  EXPECT_EQ(NoteEditing::moveBlock(three, 2, INT64_MAX), std::nullopt);
  EXPECT_EQ(NoteEditing::moveBlock(three, 0, 1), (NoteEdit{{paragraph("1"), paragraph("0"), paragraph("2")}, 1, 0}));
  // A move swaps two blocks and does not shift those between: moving block 0 by 2 gives 2, 1, 0,
  // where a shift would give 1, 2, 0.
  EXPECT_EQ(NoteEditing::moveBlock(three, 0, 2), (NoteEdit{{paragraph("2"), paragraph("1"), paragraph("0")}, 2, 0}));
  // Offset zero is a valid move that returns the same blocks, unlike an indent already at its
  // limit, which gives nothing.
  EXPECT_EQ(NoteEditing::moveBlock(three, 1, 0), (NoteEdit{three, 1, 0}));

  // The list never becomes empty by deleting: the last remaining block is replaced by an empty
  // paragraph.
  EXPECT_EQ(NoteEditing::deleteBlock(std::vector{paragraph("only")}, 0), (NoteEdit{{paragraph("")}, 0, 0}));
  const std::vector<NoteBlock> four = {paragraph("0"), paragraph("1"), paragraph("2"), paragraph("3")};
  const auto deleted = NoteEditing::deleteBlock(four, 3);
  // With the last block gone there is no block 3 to focus, so the focus falls back to 2. Deleting
  // the first one keeps the focus at 0, on the block that followed.
  EXPECT_EQ(deleted, (NoteEdit{{paragraph("0"), paragraph("1"), paragraph("2")}, 2, 0}));
  EXPECT_EQ(deleted->blocks[2].id, four[2].id);
  EXPECT_EQ(NoteEditing::deleteBlock(four, 0)->focus, 0u);
}

// An index past the blocks is refused by every operation rather than read.
TEST(NoteEditing, AnIndexThatNamesNoBlockGivesNothing) {
  const std::vector<NoteBlock> blocks = {paragraph("a")};
  EXPECT_EQ(NoteEditing::splitBlock(blocks, 1, 0), std::nullopt);
  // The block before index 1 does exist, so it is the index itself that has to be checked.
  EXPECT_EQ(NoteEditing::mergeWithPrevious(blocks, 1), std::nullopt);
  EXPECT_EQ(NoteEditing::applyTypedStart(blocks, 1), std::nullopt);
  EXPECT_EQ(NoteEditing::setKind(blocks, 1, NoteBlock::Quote{}), std::nullopt);
  EXPECT_EQ(NoteEditing::changeIndent(blocks, 1, 1), std::nullopt);
  // The target, 1 - 1 = 0, would be a valid place, so checking only the target would let this
  // through.
  EXPECT_EQ(NoteEditing::moveBlock(blocks, 1, -1), std::nullopt);
  EXPECT_EQ(NoteEditing::deleteBlock(blocks, 1), std::nullopt);
  // An empty list has nothing to delete, and no replacement paragraph is made for it.
  EXPECT_EQ(NoteEditing::deleteBlock({}, 0), std::nullopt);
}

// Over many random edits, the blocks an edit does not touch keep their ids
// and their order; at most the edited block goes, and a move only swaps.
TEST(NoteEditing, RandomEditsKeepTheIdsOfUntouchedBlocks) {
  // The fixed seed repeats the same run with the same standard library, so a failure can be
  // reproduced.
  std::mt19937 random(11);
  // Several texts start with markers so that typed starts apply often, and the emoji lets a random
  // caret fall inside a surrogate pair.
  const std::vector<std::string> texts = {"", "- a", "[]x", "## T", "---", "```", "text", "a😀b", "1. x"};
  const std::vector<Kind> kinds = {NoteBlock::Paragraph{}, NoteBlock::Bullet{0}, NoteBlock::Check{true, 1},
                                   NoteBlock::Quote{},     NoteBlock::Divider{}, NoteBlock::Code{""}};
  std::vector<NoteBlock> blocks = {paragraph("start")};
  // Both bounds of the distribution are inclusive, hence count - 1. The count must not be zero, or
  // the subtraction would wrap around.
  auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  for (int step = 0; step < 3000; ++step) {
    const std::size_t index = pick(blocks.size());
    std::vector<NoteBlock> next;
    const int operation = static_cast<int>(pick(7));
    std::optional<NoteEdit> edit;
    switch (operation) {
      // Carets run from -2 to 5, so both ends of these short texts are overshot too.
      case 0: edit = NoteEditing::splitBlock(blocks, index, static_cast<std::int64_t>(pick(8)) - 2); break;
      case 1: edit = NoteEditing::mergeWithPrevious(blocks, index); break;
      case 2: edit = NoteEditing::applyTypedStart(blocks, index); break;
      case 3: edit = NoteEditing::setKind(blocks, index, kinds[pick(kinds.size())], texts[pick(texts.size())]); break;
      case 4: edit = NoteEditing::moveBlock(blocks, index, static_cast<std::int64_t>(pick(5)) - 2); break;
      case 5: edit = NoteEditing::deleteBlock(blocks, index); break;
      case 6:
        // changeIndent returns only the blocks, so they are wrapped in a NoteEdit to pass through
        // the same checks. The caret is not checked here, so zero will do.
        if (auto indented = NoteEditing::changeIndent(blocks, index, static_cast<std::int64_t>(pick(3)) - 1)) {
          edit = NoteEdit{*indented, index, 0};
        }
        break;
    }
    // A refused edit leaves the blocks as they are, and the next step draws again.
    if (!edit) continue;
    // Fails for an empty list as well, since no index is below zero. Stopping here keeps pick from
    // being called with zero in the next step.
    ASSERT_LT(edit->focus, edit->blocks.size());
    std::vector<platform::UUID> before, after;
    for (std::size_t i = 0; i < blocks.size(); ++i) before.push_back(blocks[i].id);
    for (const NoteBlock& b : edit->blocks) after.push_back(b.id);
    if (operation == 4) {
      // Sorting by the text of the ids takes the order out, so for a move this checks that no id
      // was lost, added or doubled.
      std::sort(before.begin(), before.end(), [](auto& a, auto& b) { return a.text() < b.text(); });
      std::sort(after.begin(), after.end(), [](auto& a, auto& b) { return a.text() < b.text(); });
      EXPECT_EQ(before, after);
    } else {
      // The old ids, in order, with at most one missing, are a subsequence of the new ones.
      std::size_t missing = 0, at = 0;
      // Each search starts behind the previous match, so an id that jumped ahead of its neighbours
      // counts as missing. With ids A, B, C before and A, X, C after, A is found at 0, B is not
      // found and leaves the position at 1, and C is found at 2: one missing.
      for (const platform::UUID& id : before) {
        auto found = std::find(after.begin() + static_cast<std::ptrdiff_t>(at), after.end(), id);
        if (found == after.end()) {
          ++missing;
        } else {
          at = static_cast<std::size_t>(found - after.begin()) + 1;
        }
      }
      // One is allowed because a merge or a deletion removes a block. The number printed is the
      // case label in the switch.
      EXPECT_LE(missing, 1u) << "operation " << operation;
    }
    // The result becomes the next input, so later steps run on lists that earlier edits have
    // shaped.
    blocks = std::move(edit->blocks);
  }
}

TEST(NoteEditing, TextAfterPrefixTrimsOnlyLineBreaks) {
  // The space directly after the prefix is no line break, so it stops the trimming at the front
  // and protects the line feed behind it; only the final one goes.
  EXPECT_EQ(textAfterPrefix("Title: \nPlan\n", "Title:"), " \nPlan");
  EXPECT_EQ(textAfterPrefix("Title: \nPlan\n", "Note"), std::nullopt);
  EXPECT_EQ(textAfterPrefix("Ti", "Title"), std::nullopt);
  // CR LF, U+2028 and U+0085 count as line breaks too.
  EXPECT_EQ(textAfterPrefix("件名\r\n\u2028本文\u0085", "件名"), "本文");
  // The prefix takes two bytes but its match in the text takes three, so cutting by the byte
  // length of the prefix would leave half of the accent.
  EXPECT_EQ(textAfterPrefix("e\u0301t\u00e9", "\u00e9"), "t\u00e9");  // canonically the same first character
  EXPECT_EQ(textAfterPrefix("abc", ""), "abc");
}

}  // namespace
}  // namespace nuvaro::core
