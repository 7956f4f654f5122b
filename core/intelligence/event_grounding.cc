/*
 * Checks the model's event drafts against the lines they cite and builds events from those that
 * pass. It also holds the line checks and the joined transcript text that the enrichment grounding
 * uses. A draft goes through line check, text cleaning, support test, kind and repeat check in
 * that order, and its time, period and entities are worked out only after it has passed them all.
 * Refusals add to the caller's counts and do not stop the other drafts.
 */
#include "core/intelligence/event_grounding.h"

#include <algorithm>
#include <unordered_set>

#include "core/intelligence/model_text.h"
#include "core/intelligence/time_expression.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/text_search.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"

namespace nuvaro::core {
namespace {

constexpr std::int64_t kTextLimit = 200;
constexpr std::size_t kEvidenceLines = 3;
constexpr std::size_t kMaximumEntities = 5;
constexpr std::size_t kShortestName = 2;
constexpr std::size_t kLongestName = 40;

// Tabs and the space separators; a kind keeps its line breaks, so "plan\n"
// is no kind.
bool isKindPadding(char32_t c) {
  return c == U'\t' || platform::generalCategory(c) == platform::GeneralCategory::spaceSeparator;
}

}  // namespace

std::string transcriptText(std::span<const Segment> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The line feed goes between segments only, so "a" and "b" give "a\nb" with none at the end.
    if (i > 0) out.push_back('\n');
    out += segments[i].text;
  }
  return out;
}

std::vector<std::int64_t> citedLines(std::span<const std::int64_t> lineNumbers) {
  std::vector<std::int64_t> lines(lineNumbers.begin(), lineNumbers.end());
  // std::unique removes only neighbouring repeats, so the sort must come first: {5, 2, 5} becomes
  // {2, 5}.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

bool linesInRange(std::span<const std::int64_t> lines, std::size_t count) {
  // Testing n >= 1 first means only positive numbers are cast to unsigned. No lines at all gives
  // true, which is why checkedCitedLines tests for emptiness beforehand.
  return std::all_of(lines.begin(), lines.end(),
                     [&](std::int64_t n) { return n >= 1 && static_cast<std::uint64_t>(n) <= count; });
}

std::optional<std::vector<std::int64_t>> checkedCitedLines(std::span<const std::int64_t> lineNumbers, std::size_t count,
                                                           DroppedCounts& dropped) {
  std::vector<std::int64_t> lines = citedLines(lineNumbers);
  if (lines.empty()) {
    ++dropped.noEvidence;
    return std::nullopt;
  }
  if (!linesInRange(lines, count)) {
    ++dropped.outOfRange;
    return std::nullopt;
  }
  return lines;
}

std::vector<EventEntity> EventDraft::entities(std::string_view transcript, DroppedCounts& dropped) const {
  std::vector<EventEntity> taken;
  std::unordered_set<std::string> seen;  // kind raw text + "|" + canonical name
  auto consider = [&](EntityKind kind, const std::vector<std::string>& names) {
    for (const std::string& entry : names) {
      const std::string_view name = platform::trimmedWhiteSpace(entry);
      const std::size_t length = platform::graphemeCount(name);
      if (length < kShortestName || length > kLongestName || !platform::containsText(transcript, name)) {
        ++dropped.unusableName;
        continue;
      }
      // The kind is in the key, so one name given both as a person and as a company is kept as two
      // entities.
      if (!seen.insert(std::string(rawValue(kind)) + "|" + platform::nfc(name)).second) continue;
      // Goes on instead of leaving the loop, so unusable names after the fifth entity are still
      // counted. People are considered first, so five usable people leave no place for companies
      // or projects.
      if (taken.size() >= kMaximumEntities) continue;
      taken.push_back({kind, std::string(name)});
    }
  };
  consider(EntityKind::person, people);
  consider(EntityKind::company, companies);
  consider(EntityKind::project, projects);
  return taken;
}

std::vector<Event> groundEvents(std::span<const EventDraft> drafts, std::span<const Segment> segments,
                                const platform::Calendar& calendar, DroppedCounts& dropped) {
  const std::string transcript = transcriptText(segments);
  std::vector<Event> events;
  std::unordered_set<std::string> usedTexts;  // canonical compositions
  for (const EventDraft& draft : drafts) {
    // Leaves the loop, so drafts after the tenth event add nothing to the counts.
    if (events.size() >= kMaximumEvents) break;
    const auto checked = checkedCitedLines(draft.lineNumbers, segments.size(), dropped);
    if (!checked) continue;
    const std::vector<std::int64_t>& lines = *checked;
    std::string text = cleanModelText(draft.text, lines, kTextLimit);
    std::vector<const Segment*> evidence;
    std::vector<std::string> evidenceTexts;
    // Only the three lowest cited lines serve as evidence; a fourth can neither support the text
    // nor affect `saidAt`.
    for (std::size_t i = 0; i < std::min(kEvidenceLines, lines.size()); ++i) {
      evidence.push_back(&segments[static_cast<std::size_t>(lines[i] - 1)]);
      evidenceTexts.push_back(evidence.back()->text);
    }
    if (!isSupportedByEvidence(text, evidenceTexts)) {
      ++dropped.unsupported;
      continue;
    }
    const auto kind = eventKindFromRawValue(platform::lowercased(platform::trimmed(draft.kind, isKindPadding)));
    if (!kind) {
      ++dropped.unknownKind;
      continue;
    }
    // Comes after the kind check, so a draft refused for its kind does not block a later one with
    // the same text and a valid kind.
    if (!usedTexts.insert(platform::nfc(text)).second) continue;

    Event event;
    event.kind = *kind;
    event.saidAt = evidence.front()->startedAt;
    for (const Segment* segment : evidence) {
      // Line order is not taken as time order: lines starting at 30, 12 and 20 give a `saidAt` of
      // 12.
      if (segment->startedAt < event.saidAt) event.saidAt = segment->startedAt;
      event.segmentIDs.push_back(segment->id);
    }
    // Needs the final `saidAt`, so it must follow the loop above.
    if (!draft.when.empty()) event.target = TimeExpression::Resolver::resolve(draft.when, event.saidAt, calendar);
    // Run for kept events only, so names in refused drafts are not counted as unusable.
    event.entities = draft.entities(transcript, dropped);
    event.text = std::move(text);
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace nuvaro::core
