// Unicode normalisation forms (NFC, NFD, NFKC) and canonical equivalence.
//
// Invalid UTF-8: each maximal ill-formed subsequence is replaced by U+FFFD
// (see utf8.h) before normalising, so every result is valid UTF-8. Safe to
// call from several threads.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::platform {

// The canonical composition (NFC) of the text. The form used to compare,
// hash and sort text.
std::string nfc(std::string_view text);

// The canonical decomposition (NFD) of the text.
std::string nfd(std::string_view text);

// The compatibility composition (NFKC): half-width kana become full-width,
// full-width Latin becomes ASCII, "①" becomes "1", and so on.
std::string nfkc(std::string_view text);

// True when the two texts are canonically equivalent (equal NFC forms), for
// example a precomposed letter and its base + combining mark spelling.
bool canonicallyEqual(std::string_view a, std::string_view b);

// True when the text is valid UTF-8 already in NFC (invalid UTF-8 is not).
bool isNfc(std::string_view text);

}  // namespace nuvaro::platform
