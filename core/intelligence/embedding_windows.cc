/*
 * Cuts transcript lines into overlapping text windows that share one header, and merges ranked
 * identifier lists into one. The two jobs share no state. Merging uses positions alone, so lists
 * ranked by different measures can be combined.
 */
#include "core/intelligence/embedding_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

constexpr std::size_t kWindowLines = 5;
// Smaller than the window, so neighbouring full windows share two lines; a step above kWindowLines
// would leave lines in no window.
constexpr std::size_t kWindowStep = 3;

std::string header(const EmbeddingWindow::Context& context, const platform::Calendar& calendar) {
  std::string out = platform::fullDate(context.startedAt, calendar);
  for (const auto* part : {&context.app, &context.counterpart, &context.title}) {
    if (!*part || (*part)->empty()) continue;
    // The space is added only after existing text, so an empty date leaves no leading space.
    if (!out.empty()) out.push_back(' ');
    out += **part;
  }
  return out;
}

}  // namespace

std::vector<EmbeddingWindow> EmbeddingWindow::windows(std::span<const Line> lines, const Context& context,
                                                      const platform::Calendar& calendar) {
  std::vector<EmbeddingWindow> result;
  if (lines.empty()) return result;
  const std::string head = header(context, calendar);
  for (std::size_t start = 0;; start += kWindowStep) {
    const std::size_t end = std::min(start + kWindowLines, lines.size());
    EmbeddingWindow window{context.sessionID, lines[start].seq, lines[end - 1].seq, head};
    for (std::size_t i = start; i < end; ++i) {
      window.text.push_back('\n');
      window.text += lines[i].text;
    }
    result.push_back(std::move(window));
    // Tested after the window is stored, so short input still gets one. Eight lines give indexes
    // 0–4 and 3–7, then 3 + 5 >= 8 stops before a window at 6 that would only repeat lines.
    if (start + kWindowLines >= lines.size()) break;
  }
  return result;
}

std::vector<std::string> reciprocalRankFusion(std::span<const std::vector<std::string>> lists, std::int64_t k) {
  struct Entry {
    double score = 0;
    std::size_t firstSeen = 0;
  };
  std::unordered_map<std::string, Entry> entries;
  std::vector<std::string> ids;  // in order of first appearance
  for (const auto& list : lists) {
    for (std::size_t position = 0; position < list.size(); ++position) {
      auto [it, inserted] = entries.try_emplace(list[position], Entry{0, ids.size()});
      if (inserted) ids.push_back(list[position]);
      // The rank denominator is an integer first; in floating point it cannot
      // overflow whatever k the caller passes.
      const double denominator = static_cast<double>(k) + static_cast<double>(position) + 1.0;
      // With k = 60, first place in one list and third in another give 1/61 + 1/63, about 0.032,
      // ahead of a single first place at about 0.016.
      it->second.score += 1.0 / denominator;
    }
  }
  // A k that makes a denominator 0 could leave NaN scores; they rank last so
  // that the order stays well defined.
  auto key = [&](const std::string& id) {
    const double score = entries.at(id).score;
    return std::isnan(score) ? -std::numeric_limits<double>::infinity() : score;
  };
  // The sort must be stable: `ids` is in order of first appearance, and that order settles equal
  // scores.
  std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) { return key(a) > key(b); });
  return ids;
}

}  // namespace nuvaro::core
