// Telling caption noise in freshly transcribed text: stock phrases of video
// captions, or far too little text for the audio it came from.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace nuvaro::core {

// The eight stock caption phrases, without spaces or punctuation.
const std::set<std::string, std::less<>>& captionNoisePhrases();

// True when `text` without white space, line breaks and punctuation is one
// of the stock phrases (at any length), or when the audio lasted at least
// 8 seconds and has at least one second per remaining character.
bool isCaptionNoise(std::string_view text, double seconds);

}  // namespace nuvaro::core
