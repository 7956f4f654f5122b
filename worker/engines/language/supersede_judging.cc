// Supersede judging: for each new event, the earlier events that share a
// name with it are offered to the model, and a chosen one is checked once
// more before the pair is kept.
#include <algorithm>
#include <unordered_set>

#include "platform/text/canonical_text.h"
#include "worker/engines/language/enrichment_output_types.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/prompts.h"

namespace nuvaro::worker {
namespace {

// "(9/30) X（A、B）", or "(9/30) X" without names.
std::string itemText(const SupersedeRequest::Item& item) {
  std::string text = "(" + item.day + ") " + item.text;
  if (item.names.empty()) return text;
  text += "（";
  for (std::size_t i = 0; i < item.names.size(); ++i) {
    if (i > 0) text += "、";
    text += item.names[i];
  }
  return text + "）";
}

// Points into the request instead of copying, so a Candidate must not outlive the request it was
// built from.
struct Candidate {
  const SupersedeRequest::Item* item;
  std::int64_t number;  // continues the numbering of the new events
};

std::vector<Candidate> candidatesSharingAName(const SupersedeRequest& request, const SupersedeRequest::Item& event) {
  // Both sides go through canonicalKey before they are compared. Looking up a raw name in this set
  // could miss a match.
  std::unordered_set<std::string> names;
  for (const auto& name : event.names) names.insert(platform::canonicalKey(name));
  std::vector<Candidate> candidates;
  auto eventCount = static_cast<std::int64_t>(request.events.size());
  for (std::size_t k = 0; k < request.candidates.size(); ++k) {
    const auto& candidate = request.candidates[k];
    bool shares = std::any_of(candidate.names.begin(), candidate.names.end(),
                              [&](const auto& name) { return names.contains(platform::canonicalKey(name)); });
    // Numbers run on after the events and use the position in the full candidate list, not among
    // the matches. With 3 events, the candidate at index 1 gets 3 + 1 + 1 = 5, whether or not
    // index 0 matched.
    if (shares) candidates.push_back({&candidate, eventCount + static_cast<std::int64_t>(k) + 1});
  }
  return candidates;
}

// E selects the output types at compile time, so it has to agree with prompts.isEnglish, which the
// caller ensures by branching on it.
template <bool E>
EnrichmentResult<GeneratedSupersedes> judgedPairs(const FoundationModelsEngine& engine, const Prompts& prompts,
                                                  const SupersedeRequest& request,
                                                  const platform::CancellationToken& token) {
  GeneratedSupersedes result;
  for (std::size_t i = 0; i < request.events.size(); ++i) {
    const auto& event = request.events[i];
    if (event.names.empty()) continue;
    auto candidates = candidatesSharingAName(request, event);
    // An event that shares no name with a candidate costs no model call.
    if (candidates.empty()) continue;

    std::string eventText = itemText(event);
    std::string question = std::string(prompts.newEvent) + ": " + eventText + "\n\n" + std::string(prompts.earlierEvents) + ":\n";
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (k > 0) question += '\n';
      question += '[';
      // The model sees positions from 1 within this question, not Candidate::number, so its answer
      // has to be mapped back through candidates.
      question += std::to_string(k + 1);
      question += "] ";
      question += itemText(*candidates[k].item);
    }
    auto change = engine.template generate<BasicChangeOutput<E>>(std::string(prompts.changes), question, token);
    // One failed call ends the whole judging, and the pairs found so far are dropped with it.
    if (!change) return std::unexpected(change.error());
    std::int64_t chosen = change->older;
    // Catches both the 0 that means no match and a number the model made up, and so keeps the
    // index below in range.
    if (chosen < 1 || chosen > static_cast<std::int64_t>(candidates.size())) continue;

    const Candidate& older = candidates[static_cast<std::size_t>(chosen - 1)];
    std::string pairQuestion = std::string(prompts.earlierEvent) + ": " + itemText(*older.item) + "\n" +
                               std::string(prompts.newEvent) + ": " + eventText;
    // The second call sees only the two events, so a choice made from the list counts only if it
    // also holds up on its own.
    auto check = engine.template generate<BasicChangeCheckOutput<E>>(std::string(prompts.changeCheck), pairQuestion, token);
    if (!check) return std::unexpected(check.error());
    // With 3 events, the first one replacing the candidate at index 1 is stored as the pair 1 and
    // 5.
    if (check->isChange) result.pairs.push_back({static_cast<std::int64_t>(i) + 1, older.number});
  }
  return result;
}

}  // namespace

EnrichmentResult<GeneratedSupersedes> FoundationModelsEngine::judgeSupersede(
    const SupersedeRequest& request, const platform::CancellationToken& cancellation) const {
  Prompts prompts = Prompts::forLanguage(request.language);
  // The limit covers the calls for all events together, not each call. Capturing by reference
  // works because withTimeout does not return before the operation has ended.
  return withTimeout<GeneratedSupersedes>(
      totalTimeout_,
      [&](const platform::CancellationToken& token) {
        return prompts.isEnglish ? judgedPairs<true>(*this, prompts, request, token)
                                 : judgedPairs<false>(*this, prompts, request, token);
      },
      cancellation);
}

}  // namespace nuvaro::worker
