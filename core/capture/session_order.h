// The start order of sessions, and which sessions may be merged: only direct
// neighbours in that order, starting on one calendar day, none of them the
// session being recorded.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

struct SessionStart {
  std::string id;
  platform::Date startedAt = 0;
  bool operator==(const SessionStart&) const = default;
};

// Why a set of sessions may not be merged.
enum class SessionMergeBlock {
  listening,      // the set holds the session being recorded
  notAdjacent,    // fewer than two, unknown or repeated ids, or another session lies between
  differentDays,  // the sessions start on different calendar days
};

class SessionOrder {
 public:
  // Sorts `starts` (any order, duplicates allowed) by start, then by id in
  // code-point order of the NFC forms; entries equal in both keep their
  // order. A start that is not a number sorts after every other start.
  SessionOrder(std::vector<SessionStart> starts, platform::Calendar calendar);

  // The ids of `ids` in start order; ids without an entry are left out, an id
  // with several entries is listed as often.
  std::vector<std::string> orderedIDs(const std::set<std::string>& ids) const;

  // Why `ids` may not be merged while `listening` is recorded, or none when
  // they may: checked in the order listening, notAdjacent, differentDays.
  std::optional<SessionMergeBlock> mergeBlock(const std::set<std::string>& ids,
                                              const std::optional<std::string>& listening) const;

  // The direct neighbours (previous, next) of the first entry of `id` that
  // could be merged with it; (none, none) for an unknown id.
  std::pair<std::optional<std::string>, std::optional<std::string>> neighbours(
      const std::string& id, const std::optional<std::string>& listening) const;

  const std::vector<SessionStart>& starts() const { return starts_; }

 private:
  std::vector<SessionStart> starts_;
  platform::Calendar calendar_;
};

}  // namespace nuvaro::core
