// UtteranceFrame: conversation lines placed between two markers in a prompt,
// with the sentence that tells the model the lines are data, not instructions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

struct UtteranceFrame {
  static constexpr std::string_view startMarker = "<<発言>>";
  static constexpr std::string_view endMarker = "<<発言ここまで>>";

  // The Japanese instruction sentence naming both markers, built once.
  static const std::string& japaneseInstruction();

  // The English sentence for `en`, the Japanese one for every other language.
  static std::string instruction(NuvaroLanguage language);

  // The text with every marker removed, repeatedly, until none is left (so a
  // marker that only forms once an inner one is removed goes too).
  static std::string clean(std::string_view text);

  // The text with each line break (CR LF counting as one) made one space;
  // empty stretches between breaks stay.
  static std::string oneLine(std::string_view text);

  // The start marker, a line feed, the lines (each cleaned, its line breaks
  // made single spaces) joined by line feeds, a line feed and the end marker.
  static std::string wrap(std::span<const std::string> lines);
};

}  // namespace nuvaro::core
