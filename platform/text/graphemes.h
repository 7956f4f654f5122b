// Extended grapheme clusters ("characters" as a user sees them): counting,
// boundaries, and prefixes, slices, suffixes and cuts that never split a cluster.
//
// Clusters follow ICU's root-locale character break rules (so "\r\n", emoji
// ZWJ sequences, flags, skin-tone modifiers and base + combining marks are one
// cluster each). Invalid UTF-8: each maximal ill-formed subsequence is read as
// one U+FFFD (see utf8.h), which is a cluster of its own unless marks follow
// it; returned offsets and views always refer to the original bytes, and never
// fall inside an ill-formed subsequence. Safe to call from several threads.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nuvaro::platform {

// The number of extended grapheme clusters in the text (0 for empty text).
std::size_t graphemeCount(std::string_view text);

// True when the text has more than `limit` clusters; stops reading once it
// knows, so it is cheap on long text.
bool graphemeCountExceeds(std::string_view text, std::size_t limit);

// The byte offsets of every cluster boundary, ascending, including 0 and
// `text.size()` ({0} for empty text).
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// The first `count` clusters (the whole text when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);

// The `count` clusters starting at cluster index `start`, clamped to the text;
// an empty view at the end when `start` is past the last cluster.
std::string_view graphemeSlice(std::string_view text, std::size_t start, std::size_t count);

// The last `count` clusters (the whole text when it has fewer).
std::string_view graphemeSuffix(std::string_view text, std::size_t count);

// The text without its first (or last) `count` clusters; empty when it has no
// more than that.
std::string_view droppingFirstGraphemes(std::string_view text, std::size_t count);
std::string_view droppingLastGraphemes(std::string_view text, std::size_t count);

// Each cluster as a view into the text, in order (empty for empty text).
std::vector<std::string_view> graphemes(std::string_view text);

}  // namespace nuvaro::platform
