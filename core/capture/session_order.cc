/*
 * Sorts session starts once, at construction, and then answers queries by position in that fixed
 * list. Since the members of a mergeable set must be neighbours in it, adjacency comes down to
 * arithmetic on indices. The neighbour query puts each candidate pair through the same merge
 * check, so the two agree. Queries compare ids by their exact bytes; the NFC form serves only as a
 * sort key.
 */
#include "core/capture/session_order.h"

#include <algorithm>
#include <cmath>

#include "platform/text/normalization.h"

namespace nuvaro::core {

SessionOrder::SessionOrder(std::vector<SessionStart> starts, platform::Calendar calendar)
    : starts_(std::move(starts)), calendar_(std::move(calendar)) {
  struct Keyed {
    SessionStart start;
    std::string key;  // the NFC form of the id: its UTF-8 bytes sort in code-point order
  };
  std::vector<Keyed> keyed;
  keyed.reserve(starts_.size());
  for (SessionStart& start : starts_) {
    // The key is taken from the id before the next line moves the entry away.
    std::string key = platform::nfc(start.id);
    keyed.push_back({std::move(start), std::move(key)});
  }
  // NaN starts go last (among themselves by id): comparing them as numbers
  // would make the order inconsistent, which the sort does not allow.
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    const bool aNaN = std::isnan(a.start.startedAt);
    const bool bNaN = std::isnan(b.start.startedAt);
    // When just one side is NaN, `a` goes first exactly when `b` is that side.
    if (aNaN != bNaN) return bNaN;
    if (!aNaN && a.start.startedAt != b.start.startedAt) return a.start.startedAt < b.start.startedAt;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) starts_[i] = std::move(keyed[i].start);
}

std::vector<std::string> SessionOrder::orderedIDs(const std::set<std::string>& ids) const {
  std::vector<std::string> ordered;
  for (const SessionStart& start : starts_) {
    if (ids.contains(start.id)) ordered.push_back(start.id);
  }
  return ordered;
}

std::optional<SessionMergeBlock> SessionOrder::mergeBlock(const std::set<std::string>& ids,
                                                          const std::optional<std::string>& listening) const {
  if (listening && ids.contains(*listening)) return SessionMergeBlock::listening;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    if (ids.contains(starts_[i].id)) positions.push_back(i);
  }
  if (ids.size() < 2 || positions.size() != ids.size()) return SessionMergeBlock::notAdjacent;
  // The positions ascend, so a run without gaps spans its count less one: 3, 4, 5 gives 5 - 3 = 2,
  // while 3 and 5 span 2 where two ids allow 1. The size check above also makes sure that front()
  // and back() have an element.
  if (positions.back() - positions.front() != ids.size() - 1) return SessionMergeBlock::notAdjacent;
  const std::optional<platform::Date> firstDay = calendar_.startOfDay(starts_[positions.front()].startedAt);
  for (const std::size_t position : positions) {
    const std::optional<platform::Date> day = calendar_.startOfDay(starts_[position].startedAt);
    // A start the calendar cannot place is on no day, never on the same one.
    if (!day || !firstDay || *day != *firstDay) return SessionMergeBlock::differentDays;
  }
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::optional<std::string>> SessionOrder::neighbours(
    const std::string& id, const std::optional<std::string>& listening) const {
  const auto found = std::ranges::find(starts_, id, &SessionStart::id);
  if (found == starts_.end()) return {std::nullopt, std::nullopt};
  const auto position = static_cast<std::size_t>(found - starts_.begin());
  const auto mergeable = [&](std::size_t other) -> std::optional<std::string> {
    // If the adjacent entry repeats `id`, the set collapses to one element and the check answers
    // notAdjacent, so that entry is not offered.
    if (mergeBlock({id, starts_[other].id}, listening)) return std::nullopt;
    return starts_[other].id;
  };
  std::pair<std::optional<std::string>, std::optional<std::string>> result;
  if (position > 0) result.first = mergeable(position - 1);
  if (position + 1 < starts_.size()) result.second = mergeable(position + 1);
  return result;
}

}  // namespace nuvaro::core
