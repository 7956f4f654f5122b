// How the notes records compare and hash: texts by canonical equivalence (a
// precomposed accent equals its decomposed form), UUIDs by their 128 bits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// True when the two texts are canonically equivalent.
bool sameText(std::string_view a, std::string_view b);

// True when both are absent, or both present and canonically equivalent; an
// absent text never equals an empty one.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b);

// True when both lists have the same length and equivalent texts in order.
bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b);

// A hash that agrees with sameText: equivalent texts hash equally.
std::size_t canonicalTextHash(std::string_view text);

// The form under which texts are kept in sets and maps so that equivalent
// spellings collide: the NFC form.
std::string canonicalTextKey(std::string_view text);

// A hash of a UUID's 128 bits.
std::size_t uuidHash(const platform::UUID& id);

}  // namespace nuvaro::core
