// The transcript as the language model sees it: numbered lines, and the
// chunks, selections, windows and batches cut from them within a character
// budget, with the mapping of cited line numbers back onto shown lines.
//
// Characters are extended grapheme clusters of the `prompt` texts; text
// equality and substring tests are by canonical equivalence. All functions
// are pure and keep transcript order.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {

struct NumberedLine {
  std::int64_t number = 0;  // position in the request, from 1; never renumbered
  bool isUser = false;
  std::string prompt;  // "[12] 相手A: 来週送ります"
  std::int64_t characters = 0;  // the prompt's character count, kept so budgets need not recount
  bool operator==(const NumberedLine&) const = default;
};

using LineList = std::vector<NumberedLine>;

// The request's lines numbered from 1, each with its prompt text.
LineList numberedLines(std::span<const EnrichmentRequest::Line> lines);

// Every given name, in order and with repeats, that occurs in the lines'
// texts joined by line feeds (speaker labels are not searched).
std::vector<std::string> mentionedCounterparts(std::span<const std::string> names,
                                               std::span<const EnrichmentRequest::Line> lines);

// The prompts joined with one line feed, none at the end.
std::string joinedPrompts(std::span<const NumberedLine> lines);

// The sum of the lines' character counts.
std::int64_t characterTotal(std::span<const NumberedLine> lines);

// Runs of consecutive lines of at most `budget` characters; a longer line
// stands in a chunk of its own.
std::vector<LineList> summaryChunks(std::span<const NumberedLine> lines, std::int64_t budget);

// The chunk's lines whose number is among `numbers`, each once, in chunk order.
LineList chosenLines(std::span<const NumberedLine> chunk, std::span<const std::int64_t> numbers);

// The selections cut to an equal share of the budget each (a selection's
// first line is always kept), concatenated in order.
LineList trimmedKeyLines(std::span<const LineList> selections, std::int64_t budget);

// One window per user line: the line alone, or after the other side's line
// just before it.
std::vector<LineList> userLineWindows(std::span<const NumberedLine> lines);

// Runs of consecutive windows of at most `budget` characters, each given as
// its windows' lines concatenated; a window is never split.
std::vector<LineList> windowBatches(std::span<const LineList> windows, std::int64_t budget);

// The first 40 lines and every line around one that contains "さん", cut to
// the longest leading run within `budget` characters.
LineList speakerNameLines(std::span<const NumberedLine> lines, std::int64_t budget);

// The numbers, in order and with repeats, that name one of the lines.
std::vector<std::int64_t> keptLineNumbers(std::span<const std::int64_t> numbers, std::span<const NumberedLine> lines);

// The numbers of the user's own commitment in a batch: a citation of the
// other side's line moves to the user's line just after it; ascending, each
// once, only lines of the batch.
std::vector<std::int64_t> userAnchoredNumbers(std::span<const std::int64_t> numbers, std::span<const NumberedLine> lines);

}  // namespace nuvaro::worker
