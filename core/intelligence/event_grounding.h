// Event grounding: the model's event drafts checked against the transcript
// lines they cite and turned into events, with every refused draft counted.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/capture/segment.h"
#include "core/intelligence/dropped_counts.h"
#include "core/intelligence/events.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// The most events one grounding keeps; later drafts are passed over unread.
inline constexpr std::size_t kMaximumEvents = 10;

// The events of the drafts, in draft order, at most 10. `segments` are the
// session's lines in the order they were numbered for the model (line n is
// segments[n - 1]). A draft is dropped, counted once under the first check it
// fails: no lines (`noEvidence`), a line outside the segments (`outOfRange`),
// a cleaned text sharing no content character with its first three lines
// (`unsupported`), a kind that is no event kind once trimmed and lower-cased
// (`unknownKind`); a text already taken is dropped without counting. An
// event's `saidAt` is the earliest start of those lines and its `target` the
// period its `when` names, read against `saidAt` in `calendar`.
std::vector<Event> groundEvents(std::span<const EventDraft> drafts, std::span<const Segment> segments,
                                const platform::Calendar& calendar, DroppedCounts& dropped);

// The segments' texts joined by line feeds: the text that names must occur in.
std::string transcriptText(std::span<const Segment> segments);

// The draft's line numbers without repeats, ascending (out-of-range numbers
// kept for the range check).
std::vector<std::int64_t> citedLines(std::span<const std::int64_t> lineNumbers);

// True when every line is 1 to `count`.
bool linesInRange(std::span<const std::int64_t> lines, std::size_t count);

// The draft's cited lines (see citedLines) when there is at least one and
// every one is 1 to `count`; none otherwise, counted once in `dropped`: under
// `noEvidence` when no line is cited, else under `outOfRange`.
std::optional<std::vector<std::int64_t>> checkedCitedLines(std::span<const std::int64_t> lineNumbers, std::size_t count,
                                                           DroppedCounts& dropped);

}  // namespace nuvaro::core
