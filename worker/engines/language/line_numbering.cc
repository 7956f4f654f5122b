/*
 * Numbers the request's lines once and cuts model-sized pieces from them. numberedLines fixes each
 * line's number, prompt and character count; the cutting functions copy whole lines and add up the
 * stored counts, so a line keeps its number in whatever piece it lands in. That is what lets
 * chosenLines, keptLineNumbers and userAnchoredNumbers match the numbers a model cites against the
 * lines. summaryChunks and windowBatches share the greedy runsWithin, while trimmedKeyLines and
 * speakerNameLines apply the budget in their own ways.
 */
#include "worker/engines/language/line_numbering.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/text_search.h"

namespace nuvaro::worker {

LineList numberedLines(std::span<const EnrichmentRequest::Line> lines) {
  LineList result;
  result.reserve(lines.size());
  std::int64_t number = 1;
  for (const auto& line : lines) {
    std::string prompt = "[";
    prompt += std::to_string(number);
    prompt += "] ";
    prompt += line.speaker;
    prompt += ": ";
    prompt += line.text;
    // Counted over the whole prompt, so the number and speaker label use up budget as well as the
    // spoken text.
    auto characters = static_cast<std::int64_t>(platform::graphemeCount(prompt));
    result.push_back({number, line.isUser, std::move(prompt), characters});
    ++number;
  }
  return result;
}

std::vector<std::string> mentionedCounterparts(std::span<const std::string> names,
                                               std::span<const EnrichmentRequest::Line> lines) {
  std::string corpus;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line feed keeps a name from matching across the end of one line and the start of the
    // next.
    if (i > 0) corpus += '\n';
    corpus += lines[i].text;
  }
  platform::CharacterText searchable(corpus);
  std::vector<std::string> found;
  for (const auto& name : names) {
    if (searchable.find(platform::nfc(name))) found.push_back(name);
  }
  return found;
}

std::string joinedPrompts(std::span<const NumberedLine> lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i].prompt;
  }
  return text;
}

// Leaves out the line feeds that joinedPrompts adds, so a budget met by this sum does not cover
// the separators.
std::int64_t characterTotal(std::span<const NumberedLine> lines) {
  std::int64_t total = 0;
  for (const auto& line : lines) total += line.characters;
  return total;
}

namespace {

// Groups consecutive parts into runs of at most `budget` characters; a part
// that alone exceeds the budget stands in a run of its own.
template <class Part, class Count, class Append>
std::vector<LineList> runsWithin(std::span<const Part> parts, std::int64_t budget, Count count, Append append) {
  std::vector<LineList> runs;
  LineList current;
  std::int64_t total = 0;
  for (const auto& part : parts) {
    std::int64_t characters = count(part);
    // The check for an empty run lets an oversized part in without first pushing an empty run.
    // With budget 100 and parts of 60, 50 and 120, 60 + 50 is over, so 60 is closed; 50 + 120 is
    // over, so 50 is closed; 120 then stands alone.
    if (!current.empty() && total + characters > budget) {
      runs.push_back(std::move(current));
      // A moved-from vector has no guaranteed content, so it is reset before reuse.
      current = {};
      total = 0;
    }
    append(current, part);
    total += characters;
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

}  // namespace

std::vector<LineList> summaryChunks(std::span<const NumberedLine> lines, std::int64_t budget) {
  return runsWithin(
      lines, budget, [](const NumberedLine& line) { return line.characters; },
      [](LineList& run, const NumberedLine& line) { run.push_back(line); });
}

LineList chosenLines(std::span<const NumberedLine> chunk, std::span<const std::int64_t> numbers) {
  std::unordered_set<std::int64_t> wanted(numbers.begin(), numbers.end());
  LineList selection;
  for (const auto& line : chunk) {
    // Erasing the number on its first hit means that a second line with the same number is not
    // taken.
    if (wanted.erase(line.number) > 0) selection.push_back(line);
  }
  return selection;
}

LineList trimmedKeyLines(std::span<const LineList> selections, std::int64_t budget) {
  // Integer division rounds down: budget 100 over three selections gives 33 each. The empty case
  // avoids a division by zero. What one selection leaves unused is not passed on to the next.
  std::int64_t share = selections.empty() ? budget : budget / static_cast<std::int64_t>(selections.size());
  LineList taken;
  for (const auto& selection : selections) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < selection.size(); ++i) {
      // Stops at the first line that does not fit, even if a shorter one follows. Index 0 skips
      // the test, so the result can exceed the budget when first lines are long.
      if (i > 0 && total + selection[i].characters > share) break;
      total += selection[i].characters;
      taken.push_back(selection[i]);
    }
  }
  return taken;
}

std::vector<LineList> userLineWindows(std::span<const NumberedLine> lines) {
  std::vector<LineList> windows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].isUser) continue;
    if (i == 0 || lines[i - 1].isUser) {
      windows.push_back({lines[i]});
    } else {
      windows.push_back({lines[i - 1], lines[i]});
    }
  }
  return windows;
}

std::vector<LineList> windowBatches(std::span<const LineList> windows, std::int64_t budget) {
  return runsWithin(
      windows, budget, [](const LineList& window) { return characterTotal(window); },
      [](LineList& run, const LineList& window) { run.insert(run.end(), window.begin(), window.end()); });
}

LineList speakerNameLines(std::span<const NumberedLine> lines, std::int64_t budget) {
  std::vector<bool> wanted(lines.size(), false);
  for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 40); ++i) wanted[i] = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!platform::containsText(lines[i].prompt, "さん")) continue;
    // Neighbours are marked in a flag array instead of being copied at once, so overlapping
    // surroundings still give each line once and in order.
    if (i > 0) wanted[i - 1] = true;
    wanted[i] = true;
    if (i + 1 < lines.size()) wanted[i + 1] = true;
  }
  LineList selected;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!wanted[i]) continue;
    // Unlike trimmedKeyLines, this makes no exception for the first line: if it alone is over the
    // budget, the result is empty.
    if (total + lines[i].characters > budget) break;
    total += lines[i].characters;
    selected.push_back(lines[i]);
  }
  return selected;
}

std::vector<std::int64_t> keptLineNumbers(std::span<const std::int64_t> numbers, std::span<const NumberedLine> lines) {
  std::unordered_set<std::int64_t> known;
  for (const auto& line : lines) known.insert(line.number);
  std::vector<std::int64_t> kept;
  for (auto number : numbers) {
    if (known.contains(number)) kept.push_back(number);
  }
  return kept;
}

std::vector<std::int64_t> userAnchoredNumbers(std::span<const std::int64_t> numbers, std::span<const NumberedLine> lines) {
  std::unordered_map<std::int64_t, bool> isUser;
  for (const auto& line : lines) isUser.emplace(line.number, line.isUser);  // the first occurrence wins
  auto userFlag = [&](std::int64_t number) -> std::optional<bool> {
    auto found = isUser.find(number);
    if (found == isUser.end()) return std::nullopt;
    return found->second;
  };
  std::vector<std::int64_t> anchored;
  for (auto number : numbers) {
    bool movesToAnswer = userFlag(number) == false && number < std::numeric_limits<std::int64_t>::max() && userFlag(number + 1) == true;
    anchored.push_back(movesToAnswer ? number + 1 : number);
  }
  // Moving can create duplicates, such as 4 and 5 both ending as 5, and std::unique removes only
  // adjacent ones, hence the sort first.
  std::sort(anchored.begin(), anchored.end());
  anchored.erase(std::unique(anchored.begin(), anchored.end()), anchored.end());
  return keptLineNumbers(anchored, lines);
}

}  // namespace nuvaro::worker
