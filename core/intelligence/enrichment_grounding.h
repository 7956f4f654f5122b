// Enrichment grounding: a language model's draft of a session checked
// against its transcript, keeping what the cited lines support and counting
// why everything else was dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/capture/segment.h"
#include "core/intelligence/dropped_counts.h"
#include "core/intelligence/enrichment.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// EnrichmentDraft::grounded (enrichment.h) runs the steps below, then the
// event grounding and the speaker-name resolution.

// The draft sentences that cite lines, all within the segments, whose cleaned
// text is not empty and not a repeat of an earlier one; each with the ids of
// its first three lines. Every sentence is checked and counted (`noEvidence`,
// `outOfRange`) before the first `limit` survivors are returned; a negative
// limit counts as 0.
std::vector<GroundedText> groundSummarySentences(std::span<const DraftText> sentences, std::int64_t limit,
                                                 DroppedCounts& counts, std::span<const Segment> segments);

// The draft's commitments that pass, in this order, the evidence, range and
// owner checks (the user's must cite only the user's lines; another's only
// one speaker who is not the user, with no line that asks or hedges) and the
// evidence-support test, without repeats, at most 10. Each refused item is
// counted once under the first check it fails. A kept item's due date is
// read from its due text against the start of its first line.
std::vector<GroundedActionItem> groundActionItems(std::span<const Segment> segments, const platform::Calendar& calendar,
                                                  DroppedCounts& counts, const EnrichmentDraft& draft);

}  // namespace nuvaro::core
