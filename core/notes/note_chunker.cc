/*
 * Cuts text into pieces no longer than the limit, then packs neighbouring pieces greedily into
 * chunks. Blank paragraphs are passed over, and a paragraph over the limit is broken into lines,
 * and a line over it into slices. The pieces are views, so the text must outlive them until they
 * are copied into a chunk. The title is added last and does not count towards the limit.
 */
#include "core/notes/note_chunker.h"

#include "core/notes/note_text_rules.h"
#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

struct Piece {
  // Goes before the piece when it is added to a started chunk; dropped when the piece opens one.
  std::string_view joiner;
  std::string_view text;
  std::size_t length;  // in characters
};

void appendLinePieces(std::vector<Piece>& pieces, std::string_view line, std::string_view joiner) {
  const auto boundaries = platform::graphemeBoundaries(line);
  const std::size_t length = boundaries.size() - 1;
  if (length <= NoteChunker::limit) {
    pieces.push_back({joiner, line, length});
    return;
  }
  // A line of 1450 characters gives slices of 600, 600 and 250. Only the first carries the joiner,
  // as nothing stood between the others.
  for (std::size_t start = 0; start < length; start += NoteChunker::limit) {
    const std::size_t end = std::min(start + NoteChunker::limit, length);
    pieces.push_back({start == 0 ? joiner : std::string_view{},
                      line.substr(boundaries[start], boundaries[end] - boundaries[start]), end - start});
  }
}

std::vector<Piece> pieces(std::string_view text) {
  std::vector<Piece> result;
  for (std::string_view paragraph : splitAtDoubleLineFeeds(text)) {
    if (trimmedWhiteSpaceAndLineBreaks(paragraph).empty()) continue;
    if (!platform::graphemeCountExceeds(paragraph, NoteChunker::limit)) {
      result.push_back({"\n\n", paragraph, platform::graphemeCount(paragraph)});
      continue;
    }
    bool firstLine = true;
    for (std::string_view line : splitAtLineFeedCharacters(paragraph)) {
      appendLinePieces(result, line, firstLine ? "\n\n" : "\n");
      firstLine = false;
    }
  }
  return result;
}

}  // namespace

std::vector<std::string> NoteChunker::chunks(std::string_view title, std::string_view text) {
  std::vector<std::string> chunks;
  std::string current;
  std::size_t currentLength = 0;
  // The length of a chunk is the sum of its parts' lengths, so a character
  // that would combine across a joint still counts on its own side.
  for (const Piece& piece : pieces(text)) {
    if (current.empty()) {
      current = piece.text;
      currentLength = piece.length;
    } else if (currentLength + piece.joiner.size() + piece.length > limit) {
      // With 300 characters held, a paragraph of 299 gets here, as 300 + 2 + 299 = 601; one of 298
      // makes exactly 600 and still fits.
      chunks.push_back(std::move(current));
      current = piece.text;
      currentLength = piece.length;
    } else {
      current += piece.joiner;
      current += piece.text;
      currentLength += piece.joiner.size() + piece.length;
    }
  }
  if (!current.empty()) chunks.push_back(std::move(current));

  const std::string_view trimmedTitle = trimmedWhiteSpaceAndLineBreaks(title);
  if (!trimmedTitle.empty()) {
    if (chunks.empty()) {
      chunks.emplace_back(trimmedTitle);
    } else {
      chunks.front() = std::string(trimmedTitle) + "\n\n" + chunks.front();
    }
  }
  return chunks;
}

}  // namespace nuvaro::core
