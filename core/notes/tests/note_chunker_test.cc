/*
 * Checks how a title and a body are cut into chunks of at most 600 characters, counted as grapheme
 * clusters. Paragraphs are packed together while they fit; one that is too long is split at its
 * lines, and a line that is too long into slices. The title goes in front of the first chunk and
 * does not count towards the limit.
 */
#include "core/notes/note_chunker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

using Chunks = std::vector<std::string>;

std::string repeated(std::string_view character, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += character;
  return out;
}

// Counts clusters like the limit does; byte sizes would mislead for accented text.
std::vector<std::size_t> lengths(const Chunks& chunks) {
  std::vector<std::size_t> out;
  for (const auto& chunk : chunks) out.push_back(platform::graphemeCount(chunk));
  return out;
}

// Blank input gives no chunk at all, not one empty chunk. The title is trimmed of Unicode spaces
// and line separators too.
TEST(NoteChunker, TitleOnlyAndNothing) {
  EXPECT_EQ(NoteChunker::chunks("", ""), Chunks{});
  EXPECT_EQ(NoteChunker::chunks(" \u3000\n", " \n\n\t"), Chunks{});
  EXPECT_EQ(NoteChunker::chunks(" Plan ", ""), Chunks{"Plan"});
  EXPECT_EQ(NoteChunker::chunks("\u2028Plan\u0085", "\n\n"), Chunks{"Plan"});
}

TEST(NoteChunker, ShortTextDropsBlankParagraphs) {
  EXPECT_EQ(NoteChunker::chunks("", "a\n\n \n\nb"), Chunks{"a\n\nb"});
  EXPECT_EQ(NoteChunker::chunks("", "\n\na\n\n"), Chunks{"a"});
  EXPECT_EQ(NoteChunker::chunks("", " a "), Chunks{" a "});
  // Three line feeds leave one at the start of the next paragraph.
  EXPECT_EQ(NoteChunker::chunks("", "a\n\n\nb"), Chunks{"a\n\n\nb"});
  // CR LF is one character: "\r\n\n" holds no pair of line-feed characters.
  EXPECT_EQ(NoteChunker::chunks("", "a\r\n\nb"), Chunks{"a\r\n\nb"});
}

TEST(NoteChunker, PacksParagraphsUpToTheLimit) {
  const std::string p400 = repeated("a", 400);
  // The blank line between paragraphs counts: 400 + 2 + 400 is 802, so they part, while 299 + 2 +
  // 299 below is exactly 600 and fits.
  EXPECT_EQ(NoteChunker::chunks("", p400 + "\n\n" + p400), (Chunks{p400, p400}));
  const std::string p299 = repeated("b", 299);
  const auto packed = NoteChunker::chunks("", p299 + "\n\n" + p299);
  EXPECT_EQ(packed, Chunks{p299 + "\n\n" + p299});
  EXPECT_EQ(lengths(packed), std::vector<std::size_t>{600});
}

TEST(NoteChunker, CutsLongLinesIntoSlices) {
  EXPECT_EQ(lengths(NoteChunker::chunks("", repeated("x", 1300))), (std::vector<std::size_t>{600, 600, 100}));
  // Characters, not bytes: 601 clusters of several bytes each.
  const auto slices = NoteChunker::chunks("", repeated("e\u0301", 601));
  EXPECT_EQ(slices, (Chunks{repeated("e\u0301", 600), "e\u0301"}));
}

TEST(NoteChunker, SplitsLongParagraphsAtLines) {
  const std::string l300 = repeated("c", 300);
  // A line feed counts as one: 300 + 1 + 300 is 601, one too many, while 299 + 1 + 299 below is
  // 599 and only the third line is left over.
  EXPECT_EQ(NoteChunker::chunks("", l300 + "\n" + l300 + "\n" + l300), (Chunks{l300, l300, l300}));
  const std::string l299 = repeated("d", 299);
  EXPECT_EQ(NoteChunker::chunks("", l299 + "\n" + l299 + "\n" + l299), (Chunks{l299 + "\n" + l299, l299}));
  // Slices of one line join without a separator; the next paragraph's first
  // line brings its blank line.
  const auto mixed = NoteChunker::chunks("", repeated("e", 700) + "\n\nf");
  EXPECT_EQ(mixed, (Chunks{repeated("e", 600), repeated("e", 100) + "\n\nf"}));
}

TEST(NoteChunker, TitleLeadsTheFirstChunkBeyondTheLimit) {
  const std::string p600 = repeated("g", 600);
  const auto chunks = NoteChunker::chunks("Title", p600 + "\n\nh");
  EXPECT_EQ(chunks, (Chunks{"Title\n\n" + p600, "h"}));
  // 5 for the title, 2 line feeds and 600 for the paragraph.
  EXPECT_EQ(lengths(chunks).front(), 607u);
  EXPECT_EQ(NoteChunker::chunks("  Title\t", "a"), Chunks{"Title\n\na"});
}

}  // namespace
}  // namespace nuvaro::core
