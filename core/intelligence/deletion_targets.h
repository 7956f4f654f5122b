// DeletionTarget: which recorded data a deletion covers; RecordCount: a
// number of sessions and of transcript segments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core/intelligence/date_interval.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// What a deletion of recorded data covers. The store's writer decides the
// exact rows and files; it compares a target with all() to tell a complete
// wipe from the other deletions.
struct DeletionTarget {
  // One session with what belongs to it.
  struct Session {
    std::string id;
    bool operator==(const Session&) const = default;
  };
  // The transcript segments whose time overlaps the interval.
  struct Interval {
    DateInterval interval;
    bool operator==(const Interval&) const = default;
  };
  // The sessions and other records that started before this instant.
  struct Before {
    platform::Date date = 0;
    bool operator==(const Before&) const = default;
  };
  // All recorded data.
  struct All {
    bool operator==(const All&) const = default;
  };

  std::variant<Session, Interval, Before, All> value;

  static DeletionTarget session(std::string id) { return {Session{std::move(id)}}; }
  static DeletionTarget interval(DateInterval interval) { return {Interval{interval}}; }
  static DeletionTarget before(platform::Date date) { return {Before{date}}; }
  static DeletionTarget all() { return {All{}}; }

  // Equal when both have the same case and equal payloads.
  bool operator==(const DeletionTarget&) const = default;
};

// How many sessions and transcript segments a count found.
struct RecordCount {
  std::int64_t sessions = 0;
  std::int64_t segments = 0;
  bool operator==(const RecordCount&) const = default;
};

}  // namespace nuvaro::core
