/*
 * Classifies white space and cuts note text into views. The trimming functions pass one of the two
 * predicates to the platform trimmer, and both splitters rely on one test for what counts as a
 * line feed. Returned views point into the caller's text, which must outlive them.
 */
#include "core/notes/note_text_rules.h"

#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"

namespace nuvaro::core {
namespace {

// A line feed is a character of its own unless a carriage return before it
// makes the two one character.
bool isLineFeedCharacter(std::string_view text, std::size_t offset) {
  return text[offset] == '\n' && (offset == 0 || text[offset - 1] != '\r');
}

}  // namespace

bool isSpaceOrTab(char32_t scalar) {
  return scalar == U'\t' || platform::generalCategory(scalar) == platform::GeneralCategory::spaceSeparator;
}

bool isNotesWhiteSpaceOrLineBreak(char32_t scalar) {
  // U+0085, U+2028 and U+2029 are not in category Zs, so they are listed by hand.
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029) return true;
  return platform::generalCategory(scalar) == platform::GeneralCategory::spaceSeparator;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) { return platform::trimmed(text, isSpaceOrTab); }

std::string_view trimmedWhiteSpaceAndLineBreaks(std::string_view text) {
  return platform::trimmed(text, isNotesWhiteSpaceOrLineBreak);
}

std::vector<std::string_view> splitAtLineFeedCharacters(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isLineFeedCharacter(text, i)) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty: "a\n" gives "a" and "".
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> splitAtDoubleLineFeeds(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  // Written as i + 1 because size() - 1 would wrap round on empty text.
  while (i + 1 < text.size()) {
    // The second line feed follows a line feed, so it needs no carriage return check. Three in a
    // row give "" and "\n", since a pair is consumed whole.
    if (isLineFeedCharacter(text, i) && text[i + 1] == '\n') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 2;
      i = start;
    } else {
      ++i;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace nuvaro::core
