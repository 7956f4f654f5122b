// The generated records turned into the enrichment's wire records, with the
// cited line numbers mapped back onto the lines the model was shown.
#pragma once
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "worker/engines/language/enrichment_output_types.h"
#include "worker/engines/language/line_numbering.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {

// The wire kind of a generated kind word: 決定 → "decision", 予定 → "plan",
// 事実 → "fact"; any other text as it is.
std::string eventKind(std::string_view generated);

// Summary sentences whose numbers name only summary lines; a sentence whose
// numbers are all dropped stays, with none.
template <bool E>
std::vector<GeneratedEnrichment::DraftText> draftTexts(const std::vector<BasicNumberedSentence<E>>& sentences,
                                                       std::span<const NumberedLine> summaryLines) {
  std::vector<GeneratedEnrichment::DraftText> drafts;
  for (const auto& sentence : sentences) drafts.push_back({sentence.text, keptLineNumbers(sentence.lines, summaryLines)});
  return drafts;
}

// The user's commitments of one batch, anchored on the user's lines.
template <bool E>
std::vector<GeneratedEnrichment::Commitment> myCommitments(const std::vector<BasicCommitmentLine<E>>& items,
                                                           std::span<const NumberedLine> batchLines) {
  std::vector<GeneratedEnrichment::Commitment> commitments;
  for (const auto& item : items) commitments.push_back({item.text, userAnchoredNumbers(item.lines, batchLines), item.due});
  return commitments;
}

// The other side's commitments, their numbers restricted to the summary lines.
template <bool E>
std::vector<GeneratedEnrichment::Commitment> theirCommitments(const std::vector<BasicCommitmentLine<E>>& items,
                                                              std::span<const NumberedLine> summaryLines) {
  std::vector<GeneratedEnrichment::Commitment> commitments;
  for (const auto& item : items) commitments.push_back({item.text, keptLineNumbers(item.lines, summaryLines), item.due});
  return commitments;
}

// The events with their kind words translated and their numbers restricted
// to the summary lines.
template <bool E>
std::vector<GeneratedEvent> generatedEvents(const std::vector<BasicEventLine<E>>& events,
                                            std::span<const NumberedLine> summaryLines) {
  std::vector<GeneratedEvent> result;
  for (const auto& event : events) {
    result.push_back({event.text, eventKind(event.kind), keptLineNumbers(event.lines, summaryLines), event.when,
                      event.people, event.companies, event.projects});
  }
  return result;
}

// The named speakers whose line is one of the lines shown, in generated order.
template <bool E>
std::vector<GeneratedSpeakerName> speakerNames(const std::vector<BasicSpeakerNameLine<E>>& names,
                                               std::span<const NumberedLine> nameLines) {
  std::vector<GeneratedSpeakerName> result;
  for (const auto& entry : names) {
    bool shown = std::any_of(nameLines.begin(), nameLines.end(), [&](const auto& line) { return line.number == entry.line; });
    if (shown) result.push_back({entry.speaker, entry.name, entry.line});
  }
  return result;
}

}  // namespace nuvaro::worker
