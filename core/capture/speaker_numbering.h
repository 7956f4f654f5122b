// Tools for turning diarized audio into segments: numbering diarized
// speakers, choosing the diarization turn that covers a span best, and
// telling a microphone echo of system audio.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/segment.h"

namespace nuvaro::core {

// Hands out the numbers N of the keys "remote-N": each distinct speaker (a
// source text and a speaker index) gets the next number the first time it
// is seen and the same number every later time. Numbers are stable only
// within one value, which the caller keeps.
struct SpeakerNumbering {
  std::map<std::string, std::int64_t, std::less<>> numbers;  // under "<source>#<index>"
  std::int64_t last = 0;                                     // the highest number given so far

  // The number of the speaker, from 1; a speaker not seen before gets last + 1.
  std::int64_t number(std::string_view source, std::int64_t speaker);
};

// A diarization turn's span, in seconds on the same time base as the span
// it is compared with.
struct TurnSpan {
  double start = 0;
  double end = 0;
};

// The chosen turn and the share of the span it covers (0 to 1).
struct OverlappingTurn {
  std::size_t index = 0;
  double share = 0;
  bool operator==(const OverlappingTurn&) const = default;
};

// The turn that overlaps the span [start, end] most (the first on ties),
// with its share of the span; when none overlaps, the last turn that ends at
// or before the span's start, with share 0. None for an empty list or when
// no turn ends before the span.
std::optional<OverlappingTurn> bestOverlappingTurn(std::span<const TurnSpan> turns, double start, double end);

// Seconds around a microphone segment within which system audio is compared.
inline constexpr double echoWindow = 2.0;

// The units the echo test compares: the NFKC form's scalars without white
// space, line breaks, punctuation and symbols. Letter case is kept.
std::u32string comparableUnits(std::string_view text);

// How much of `mic` is found, with few changes, somewhere in `system`:
// 1 − d ÷ |mic|, d the least edit distance of `mic` to any stretch of
// `system`. 0 when either is empty. Stops as soon as the value falls below
// `threshold`, returning that lower value.
double echoSimilarity(std::u32string_view mic, std::u32string_view system, double threshold);

// True when `segment` is a microphone segment of at least 8 comparable
// units that system audio overlapping it (within the echo window) repeats
// with a similarity of at least 0.7.
bool isEchoOfSystemAudio(const Segment& segment, std::span<const Segment> others);

}  // namespace nuvaro::core
