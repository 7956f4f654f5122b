// Text equality as records compare it: canonical equivalence, so a
// precomposed letter equals its base + combining-mark spelling; with the key
// and hash that agree with it for sets and maps.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvaro::platform {

// Both absent, or both present and canonically equivalent; an absent text
// never equals an empty one.
bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Same length and canonically equivalent texts in order.
bool canonicallyEqualLists(std::span<const std::string> a, std::span<const std::string> b);

// The form under which texts are kept in sets and maps so that equivalent
// spellings collide: the NFC form (ASCII is its own).
std::string canonicalKey(std::string_view text);

// A hash that agrees with canonicallyEqual: equivalent texts hash equally.
std::size_t canonicalHash(std::string_view text);

}  // namespace nuvaro::platform
