// The white-space sets and line splitting that the note formats share. Each
// format names its own set, so there is one predicate per set.
#pragma once

#include <string_view>
#include <vector>

namespace nuvaro::core {

// Space separators (general category Zs, U+0020 and U+3000 among them) and the
// tab; not line breaks. The white space of note body markup and previews.
bool isSpaceOrTab(char32_t scalar);

// Space separators, U+0009 to U+000D, U+0085, U+2028 and U+2029. The white
// space of the chunker and of canvas plain text.
bool isNotesWhiteSpaceOrLineBreak(char32_t scalar);

// The text without leading and trailing spaces and tabs.
std::string_view trimmedSpacesAndTabs(std::string_view text);

// The text without leading and trailing white space and line breaks.
std::string_view trimmedWhiteSpaceAndLineBreaks(std::string_view text);

// The text split at every line-feed character. A carriage return followed by
// a line feed is one character and does not split. Views into `text`; a text
// without a line feed is one piece; empty pieces are kept.
std::vector<std::string_view> splitAtLineFeedCharacters(std::string_view text);

// The text split at every pair of consecutive line-feed characters (so a
// carriage return before the first line feed keeps them apart). Views into
// `text`; empty pieces are kept.
std::vector<std::string_view> splitAtDoubleLineFeeds(std::string_view text);

}  // namespace nuvaro::core
