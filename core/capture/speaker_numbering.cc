#include "core/capture/speaker_numbering.h"

#include <algorithm>
#include <cmath>

#include "core/common/white_space.h"
#include "platform/text/normalization.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {

std::int64_t SpeakerNumbering::number(std::string_view source, std::int64_t speaker) {
  std::string composite(source);
  composite += '#';
  composite += std::to_string(speaker);
  const auto [entry, isNew] = numbers.try_emplace(std::move(composite), last + 1);
  if (isNew) ++last;
  return entry->second;
}

std::optional<OverlappingTurn> bestOverlappingTurn(std::span<const TurnSpan> turns, double start, double end) {
  if (turns.empty()) return std::nullopt;
  std::size_t best = 0;
  double bestOverlap = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    double overlap = std::min(end, turns[i].end) - std::max(start, turns[i].start);
    if (!(overlap > 0)) overlap = 0;  // negative or NaN
    if (overlap > bestOverlap) {
      best = i;
      bestOverlap = overlap;
    }
  }
  if (bestOverlap > 0) {
    const double length = std::max(end - start, 2.220446049250313e-16);
    return OverlappingTurn{best, std::min(bestOverlap / length, 1.0)};
  }
  for (std::size_t i = turns.size(); i-- > 0;) {
    if (turns[i].end <= start) return OverlappingTurn{i, 0};
  }
  return std::nullopt;
}

std::u32string comparableUnits(std::string_view text) {
  std::u32string units;
  for (const char32_t scalar : platform::scalars(platform::nfkc(text))) {
    if (isWhiteSpaceOrLineBreak(scalar) || platform::isPunctuation(scalar) || platform::isSymbol(scalar)) continue;
    units.push_back(scalar);
  }
  return units;
}

double echoSimilarity(std::u32string_view mic, std::u32string_view system, double threshold) {
  if (mic.empty() || system.empty()) return 0;
  const auto n = static_cast<double>(mic.size());
  // Two rows of the edit-distance table; the row before the first is all
  // zeros, so a match may begin anywhere in the system text.
  std::vector<std::size_t> above(system.size() + 1, 0);
  std::vector<std::size_t> row(system.size() + 1, 0);
  double similarity = 1;
  for (std::size_t i = 1; i <= mic.size(); ++i) {
    row[0] = i;
    std::size_t least = row[0];
    for (std::size_t j = 1; j <= system.size(); ++j) {
      const std::size_t substitution = above[j - 1] + (mic[i - 1] == system[j - 1] ? 0 : 1);
      row[j] = std::min({row[j - 1] + 1, above[j] + 1, substitution});
      least = std::min(least, row[j]);
    }
    // The row minimum never falls, so once below the threshold it stays there.
    similarity = 1 - static_cast<double>(least) / n;
    if (similarity < threshold) return similarity;
    std::swap(above, row);
  }
  return similarity;
}

bool isEchoOfSystemAudio(const Segment& segment, std::span<const Segment> others) {
  constexpr double threshold = 0.7;
  if (segment.source != AudioSource::mic) return false;
  const std::u32string mic = comparableUnits(segment.text);
  if (mic.size() < 8) return false;
  const double windowStart = segment.startedAt - echoWindow;
  const double windowEnd = segment.endedAt + echoWindow;
  struct Candidate {
    const Segment* segment;
    std::string key;  // the NFC form of the id, for the tie order
  };
  std::vector<Candidate> candidates;
  for (const Segment& other : others) {
    // Strict comparisons: a NaN time never makes a candidate, so the sort
    // below only sees numbers.
    if (other.source == AudioSource::system && other.startedAt < windowEnd && other.endedAt > windowStart) {
      candidates.push_back({&other, platform::nfc(other.id)});
    }
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.segment->startedAt != b.segment->startedAt) return a.segment->startedAt < b.segment->startedAt;
    return a.key < b.key;
  });
  std::u32string system;
  for (const Candidate& candidate : candidates) system += comparableUnits(candidate.segment->text);
  return echoSimilarity(mic, system, threshold) >= threshold;
}

}  // namespace nuvaro::core
