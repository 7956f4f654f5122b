// The enrichment of a transcript: summary (with key-line selection for long
// transcripts), the user's commitments per batch of windows, and the
// optional steps that run only while a full generation time-out still fits.
#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/text/canonical_text.h"
#include "worker/engines/language/enrichment_assembly.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/line_numbering.h"
#include "worker/engines/language/prompts.h"

namespace nuvaro::worker {
namespace {

using Clock = std::chrono::steady_clock;
using Commitments = std::vector<GeneratedEnrichment::Commitment>;

// One pass over a transcript with the output types of language E. It holds references and changes
// no member, so the same object can run twice with different budgets. The objects passed to the
// constructor have to outlive it, and prompts has to be in the language that E stands for.
template <bool E>
class EnrichmentRun {
 public:
  EnrichmentRun(const FoundationModelsEngine& engine, const Prompts& prompts, const LineList& lines,
                const std::vector<std::string>& counterparts, Clock::time_point deadline,
                const platform::CancellationToken& cancellation)
      : engine_(engine), prompts_(prompts), lines_(lines), counterparts_(counterparts), deadline_(deadline),
        cancellation_(cancellation) {}

  // The whole pipeline with one character budget; nothing is kept between runs.
  EnrichmentResult<GeneratedEnrichment> run(std::int64_t budget) const {
    // The summary comes first because two of the optional steps reuse the lines it was made from.
    // A failure of the summary or of the user's commitments ends the run.
    auto summary = summaryStep(budget);
    if (!summary) return std::unexpected(summary.error());
    auto actionItems = myCommitmentsStep(budget);
    if (!actionItems) return std::unexpected(actionItems.error());

    // The optional fields start absent. Afterwards, absent means that the step was skipped or
    // failed, while an empty list means that it ran and found nothing.
    GeneratedEnrichment result{.title = summary->output.title,
                               .summarySentences = draftTexts(summary->output.sentences, summary->lines),
                               .topics = summary->output.topics,
                               .actionItems = std::move(*actionItems),
                               .theirActionItems = std::nullopt,
                               .counterpart = summary->output.counterpart,
                               .events = std::nullopt,
                               .speakerNames = std::nullopt};
    // The optional steps run in a fixed order against one deadline, so when time is short the
    // later ones are the first to be dropped.
    if (auto failure = optionalStep(result.theirActionItems, [&] { return theirCommitmentsStep(summary->lines); })) {
      return std::unexpected(*failure);
    }
    if (auto failure = optionalStep(result.events, [&] { return eventsStep(summary->lines); })) {
      return std::unexpected(*failure);
    }
    if (auto failure = optionalStep(result.speakerNames, [&] { return speakerNamesStep(budget); })) {
      return std::unexpected(*failure);
    }
    return result;
  }

 private:
  struct Summary {
    BasicSummaryOutput<E> output;
    LineList lines;  // the lines the summary was made from
  };

  // Passes on the token of this run, so a cancellation reaches whichever generation is under way.
  template <class Output>
  EnrichmentResult<Output> generate(std::string_view instructions, const std::string& prompt) const {
    return engine_.generate<Output>(std::string(instructions), prompt, cancellation_);
  }

  EnrichmentResult<Summary> summaryStep(std::int64_t budget) const {
    Summary summary;
    // A transcript of exactly budget characters still goes to the summary whole. A longer one is
    // cut into chunks, the model picks the key lines of each, and the picks are trimmed to the
    // budget together.
    if (characterTotal(lines_) <= budget) {
      summary.lines = lines_;
    } else {
      std::vector<LineList> selections;
      for (const auto& chunk : summaryChunks(lines_, budget)) {
        auto chosen = generate<BasicKeyLineNumbers<E>>(prompts_.keyLines, joinedPrompts(chunk));
        if (!chosen) return std::unexpected(chosen.error());
        selections.push_back(chosenLines(chunk, chosen->numbers));
      }
      summary.lines = trimmedKeyLines(selections, budget);
      // Without a selected line there is nothing to summarize, so the run ends before another
      // generation is spent on it.
      if (summary.lines.empty()) return std::unexpected(EnrichmentFailure::invalidOutput);
    }
    auto output = generate<BasicSummaryOutput<E>>(prompts_.summary,
                                                  joinedPrompts(summary.lines) + prompts_.counterpartNames(counterparts_));
    if (!output) return std::unexpected(output.error());
    summary.output = std::move(*output);
    return summary;
  }

  EnrichmentResult<Commitments> myCommitmentsStep(std::int64_t budget) const {
    Commitments kept;
    std::unordered_set<std::string> earlierTexts;  // canonical keys of the items of earlier batches
    // Batches come from the full transcript, not from the summary's lines, so a commitment on a
    // line that was not picked as a key line can still be found.
    for (const auto& batch : windowBatches(userLineWindows(lines_), budget)) {
      auto output = generate<BasicActionItemsOutput<E>>(prompts_.actionItems, joinedPrompts(batch));
      if (!output) return std::unexpected(output.error());
      // Keys of the current batch are held back until it is done, so items are compared with
      // earlier batches alone. If batch 1 gives "send the quote" twice, both stay; if batch 2
      // gives it again, that one is dropped.
      std::vector<std::string> batchTexts;
      for (auto& item : myCommitments(output->items, batch)) {
        std::string key = platform::canonicalKey(item.text);
        if (earlierTexts.contains(key)) continue;
        batchTexts.push_back(std::move(key));
        kept.push_back(std::move(item));
      }
      earlierTexts.insert(batchTexts.begin(), batchTexts.end());
    }
    return kept;
  }

  // Shows the model the summary's lines and accepts the same lines as sources, so a cited number
  // outside them is dropped.
  EnrichmentResult<Commitments> theirCommitmentsStep(const LineList& summaryLines) const {
    auto output = generate<BasicTheirCommitmentsOutput<E>>(prompts_.theirActionItems, joinedPrompts(summaryLines));
    if (!output) return std::unexpected(output.error());
    return theirCommitments(output->items, summaryLines);
  }

  EnrichmentResult<std::vector<GeneratedEvent>> eventsStep(const LineList& summaryLines) const {
    auto output = generate<BasicEventsOutput<E>>(prompts_.events, joinedPrompts(summaryLines));
    if (!output) return std::unexpected(output.error());
    return generatedEvents(output->events, summaryLines);
  }

  EnrichmentResult<std::vector<GeneratedSpeakerName>> speakerNamesStep(std::int64_t budget) const {
    // With the user as the sole speaker there is no name to look for, so the result is an empty
    // list and no generation is run.
    bool anyOtherSide = std::any_of(lines_.begin(), lines_.end(), [](const auto& line) { return !line.isUser; });
    if (!anyOtherSide) return std::vector<GeneratedSpeakerName>{};
    LineList nameLines = speakerNameLines(lines_, budget);
    auto output = generate<BasicSpeakerNamesOutput<E>>(prompts_.speakerNames, joinedPrompts(nameLines));
    if (!output) return std::unexpected(output.error());
    // Checked against nameLines, the lines the model was shown, not against the whole transcript.
    return speakerNames(output->names, nameLines);
  }

  // Runs an optional step when a full generation time-out still fits before
  // the deadline. Its value fills `field`; a failure leaves it absent, except
  // `unavailable`, which is returned to end the pipeline.
  template <class Value, class Step>
  std::optional<EnrichmentFailure> optionalStep(std::optional<Value>& field, Step step) const {
    // Asks for room for the longest possible generation. With a time-out of 30 seconds and 20
    // seconds left the step is skipped, and its field stays absent.
    if (Clock::now() + engine_.generationTimeout() > deadline_) return std::nullopt;
    auto value = step();
    if (value) {
      field = std::move(*value);
    } else if (value.error() == EnrichmentFailure::unavailable) {
      // Other failures are swallowed, context overflow included, so an optional step cannot
      // trigger the rerun with half the budget.
      return value.error();
    }
    return std::nullopt;
  }

  const FoundationModelsEngine& engine_;
  const Prompts& prompts_;
  const LineList& lines_;
  const std::vector<std::string>& counterparts_;
  Clock::time_point deadline_;
  const platform::CancellationToken& cancellation_;
};

// The rerun starts again from the summary but keeps the deadline of the first run, so it may have
// time for fewer optional steps. If the second run overflows as well, its error is the result.
template <bool E>
EnrichmentResult<GeneratedEnrichment> enrichmentPipeline(const EnrichmentRun<E>& run, std::int64_t budget) {
  auto result = run.run(budget);
  // A context overflow reruns everything once with half the budget.
  if (!result && result.error() == EnrichmentFailure::contextExceeded) result = run.run(budget / 2);
  return result;
}

}  // namespace

// Numbers the lines and prepares the prompts once, then runs the pipeline under the total
// time-out. The run refers to these locals instead of copying them, so they have to live as long
// as the work does.
EnrichmentResult<GeneratedEnrichment> FoundationModelsEngine::enrich(const EnrichmentRequest& request,
                                                                     const platform::CancellationToken& cancellation) const {
  LineList lines = numberedLines(request.lines);
  std::vector<std::string> counterparts = mentionedCounterparts(request.knownCounterparts, request.lines);
  Prompts prompts = Prompts::forLanguage(request.language);
  // Set just before the time-out starts, with the same length, so the optional steps measure
  // themselves against about the moment the whole call would be stopped.
  Clock::time_point deadline = Clock::now() + totalTimeout_;
  return withTimeout<GeneratedEnrichment>(
      totalTimeout_,
      [&](const platform::CancellationToken& token) {
        if (prompts.isEnglish) {
          return enrichmentPipeline(EnrichmentRun<true>(*this, prompts, lines, counterparts, deadline, token), kChunkCharacters);
        }
        return enrichmentPipeline(EnrichmentRun<false>(*this, prompts, lines, counterparts, deadline, token), kChunkCharacters);
      },
      cancellation);
}

}  // namespace nuvaro::worker
