/*
 * Turns a model's draft into a result by testing its parts against the transcript. Summary
 * sentences and commitments are tied to the lines they cite, while topics and the counterpart must
 * occur somewhere in the whole transcript. EnrichmentDraft::grounded runs the steps and hands one
 * DroppedCounts through them, so the counts add up across steps. The two steps with cited lines
 * run first, because a missing title or summary ends the work before the rest is looked at.
 */
#include "core/intelligence/enrichment_grounding.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <unordered_set>

#include "core/capture/speaker_keys.h"
#include "core/capture/speaker_names.h"
#include "core/intelligence/due_dates.h"
#include "core/intelligence/event_grounding.h"
#include "core/intelligence/model_text.h"
#include "core/intelligence/text_matching.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/text_search.h"
#include "platform/text/trimming.h"

namespace nuvaro::core {
namespace {

constexpr std::int64_t kTextLimit = 200;
constexpr std::int64_t kSummaryLimit = 8;
constexpr std::size_t kActionItemLimit = 10;
constexpr std::size_t kTitleLimit = 60;
constexpr std::size_t kTopicLimit = 30;
constexpr std::size_t kTopicsKept = 5;
constexpr std::size_t kCounterpartLimit = 40;
constexpr std::size_t kDueTextLimit = 30;
constexpr std::size_t kSegmentIDsKept = 3;

// Lines that ask, suggest or hedge rather than promise.
constexpr std::array<std::string_view, 16> kNotAPromisePhrases{
    "検討", "確認します", "てみます", "かもしれ", "ください", "いただけ", "もらえ", "ますか",
    "？",   "?",          "consider", "might",    "could you", "would you", "please", "maybe",
};

constexpr std::array<std::string_view, 3> kNoCounterpart{"", "なし", "不明"};

// Trims before cutting, so leading white space does not use up the limit, which is counted in
// grapheme clusters rather than bytes.
std::string trimmedPrefix(std::string_view text, std::size_t limit) {
  return std::string(platform::graphemePrefix(platform::trimmedWhiteSpace(text), limit));
}

// Requires lines that passed checkedCitedLines: they index `segments` without another range check,
// and their ascending order makes the first three the lowest. Lines {2, 5, 7, 9} give the ids of
// segments[1], segments[4] and segments[6].
std::vector<std::string> idsOfFirstLines(std::span<const std::int64_t> lines, std::span<const Segment> segments) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::min(kSegmentIDsKept, lines.size()); ++i) {
    ids.push_back(segments[static_cast<std::size_t>(lines[i] - 1)].id);
  }
  return ids;
}

bool asksOrHedges(const Segment& segment) {
  // The phrases are stored in lower case, so the line is lower-cased to let "Could you" match
  // "could you".
  const std::string lower = platform::lowercased(segment.text);
  return std::any_of(kNotAPromisePhrases.begin(), kNotAPromisePhrases.end(),
                     [&](std::string_view phrase) { return platform::containsText(lower, phrase); });
}

std::vector<std::string> groundTopics(std::span<const std::string> topics, std::string_view transcript) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& topic : topics) {
    const std::string_view trimmed = platform::trimmedWhiteSpace(topic);
    // An overlong topic is dropped whole, not cut as a title is.
    if (trimmed.empty() || platform::graphemeCountExceeds(trimmed, kTopicLimit)) continue;
    if (!platform::containsText(transcript, trimmed)) continue;
    // Comparing canonical compositions makes a composed and a decomposed spelling of one topic
    // count as a repeat; the first spelling is kept.
    if (!seen.insert(platform::nfc(trimmed)).second) continue;
    kept.emplace_back(trimmed);
    // The limit counts survivors, so refused topics do not take up any of the five places.
    if (kept.size() == kTopicsKept) break;
  }
  return kept;
}

std::optional<std::string> groundCounterpart(const std::optional<std::string>& counterpart, std::string_view transcript) {
  if (!counterpart) return std::nullopt;
  // The name is cut before the search, so what has to occur in the transcript is the cut form that
  // is returned.
  std::string name = trimmedPrefix(*counterpart, kCounterpartLimit);
  for (const std::string_view none : kNoCounterpart) {
    // Tested before the transcript search, since a word that stands for "nobody" may well be
    // spoken in the session and would then pass as a name.
    if (platform::canonicallyEqual(name, none)) return std::nullopt;
  }
  if (!platform::containsText(transcript, name)) return std::nullopt;
  return name;
}

}  // namespace

std::vector<GroundedText> groundSummarySentences(std::span<const DraftText> sentences, std::int64_t limit,
                                                 DroppedCounts& counts, std::span<const Segment> segments) {
  std::vector<GroundedText> result;
  std::unordered_set<std::string> used;
  for (const DraftText& sentence : sentences) {
    const auto checked = checkedCitedLines(sentence.lineNumbers, segments.size(), counts);
    if (!checked) continue;
    const std::vector<std::int64_t>& lines = *checked;
    std::string text = cleanModelText(sentence.text, lines, kTextLimit);
    // Empty texts and repeats are dropped without a count. A sentence refused for its lines does
    // not reach this set, so a later one with the same text and good lines is still kept.
    if (text.empty() || !used.insert(platform::nfc(text)).second) continue;
    result.push_back({std::move(text), idsOfFirstLines(lines, segments)});
  }
  if (result.size() > clampedLimit(limit)) result.resize(clampedLimit(limit));
  return result;
}

std::vector<GroundedActionItem> groundActionItems(std::span<const Segment> segments, const platform::Calendar& calendar,
                                                  DroppedCounts& counts, const EnrichmentDraft& draft) {
  std::vector<GroundedActionItem> result;
  std::unordered_set<std::string> dedupeKeys;
  for (const ActionItemDraft& item : draft.commitments) {
    const auto checked = checkedCitedLines(item.lineNumbers, segments.size(), counts);
    if (!checked) continue;
    const std::vector<std::int64_t>& lines = *checked;
    std::string text = cleanModelText(item.text, lines, kTextLimit);
    std::vector<const Segment*> evidence;
    std::vector<std::string> evidenceTexts;
    std::set<std::string> keys;  // evidenceSpeakerKeys
    for (const std::int64_t line : lines) {
      const Segment& segment = segments[static_cast<std::size_t>(line - 1)];
      evidence.push_back(&segment);
      evidenceTexts.push_back(segment.text);
      keys.insert(speakerKeyOrRoleName(segment.speakerID, segment.speakerRole));
    }
    auto anyRole = [&](auto test) {
      return std::any_of(evidence.begin(), evidence.end(), [&](const Segment* s) { return test(s->speakerRole); });
    };
    // The order of the checks decides the count: another person's item that cites two speakers and
    // also contains "maybe" is counted under `mixedSpeakers` and not under `notAPromise`.
    if (item.owner == ActionOwner::them) {
      if (anyRole([](SpeakerRole r) { return r == SpeakerRole::user; }) || keys.size() != 1) {
        ++counts.mixedSpeakers;
        continue;
      }
      if (std::any_of(evidence.begin(), evidence.end(), [](const Segment* s) { return asksOrHedges(*s); })) {
        ++counts.notAPromise;
        continue;
      }
    } else if (anyRole([](SpeakerRole r) { return r != SpeakerRole::user; })) {
      ++counts.notUser;
      continue;
    }
    if (!isSupportedByEvidence(text, evidenceTexts)) {
      ++counts.unsupported;
      continue;
    }
    // For the user's lines the keys normally are one; the smallest stands
    // for them when they are not.
    const std::string& key = *keys.begin();
    // Owner and speaker are part of the key, so the same words promised by two people stay two
    // items, while a repeat by one person is dropped uncounted. `keys` has at least one entry here
    // because checked lines are not empty.
    if (!dedupeKeys.insert(std::string(rawValue(item.owner)) + "|" + key + "|" + platform::nfc(text)).second) continue;

    GroundedActionItem grounded;
    grounded.dueText = trimmedPrefix(item.dueText, kDueTextLimit);
    grounded.segmentIDs = idsOfFirstLines(lines, segments);
    grounded.owner = item.owner;
    if (item.owner == ActionOwner::them) grounded.ownerSpeakerKey = key;
    // Reads the trimmed and cut due text, so `dueText` has to be set first. The front of
    // `evidence` is the lowest cited line, since the lines are ascending.
    grounded.dueAt = DueDate::date(grounded.dueText, evidence.front()->startedAt, calendar);
    grounded.text = std::move(text);
    result.push_back(std::move(grounded));
  }
  // Cut after the loop, so the counts also cover drafts beyond the tenth kept item; groundEvents
  // instead stops reading at its limit.
  if (result.size() > kActionItemLimit) result.resize(kActionItemLimit);
  return result;
}

GroundedEnrichment EnrichmentDraft::grounded(std::span<const Segment> segments, const platform::Calendar& calendar) const {
  const EnrichmentDraft& draft = *this;
  GroundedEnrichment out;
  std::vector<GroundedText> summary = groundSummarySentences(draft.summarySentences, kSummaryLimit, out.counts, segments);
  // Runs before the early return below, so that commitment drops are counted even when no result
  // comes out.
  std::vector<GroundedActionItem> items = groundActionItems(segments, calendar, out.counts, draft);
  std::string title = trimmedPrefix(draft.title, kTitleLimit);
  if (title.empty() || summary.empty()) return out;

  const std::string transcript = transcriptText(segments);
  EnrichmentResult result;
  result.title = std::move(title);
  result.summarySentences = std::move(summary);
  result.topics = groundTopics(draft.topics, transcript);
  result.actionItems = std::move(items);
  result.theirsWereMade = draft.theirsWereMade;
  result.counterpart = groundCounterpart(draft.counterpart, transcript);
  // An absent list stays absent, while an empty one gives an empty list of events; the result
  // keeps the two cases apart.
  if (draft.events) result.events = groundEvents(*draft.events, segments, calendar, out.counts);
  if (draft.speakerNames) {
    result.speakerNames = SpeakerName::resolve(*draft.speakerNames, segments, out.counts.unusableSpeakerName);
  }
  out.result = std::move(result);
  return out;
}

}  // namespace nuvaro::core
