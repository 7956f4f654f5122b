// The sessionizer: decides, segment by segment, whether a captured segment
// continues the open session or opens a new one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/capture/capture_context.h"
#include "core/capture/segment.h"
#include "core/capture/session.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// A value owned by one recording pipeline; copying it copies its state.
// Nothing ends a session by time alone: a long silence shows only in the
// gap before the next segment, or when the owner calls end().
class Sessionizer {
 public:
  // A silence of at least this many seconds before a segment starts a new
  // session; also the recency window of the session activity.
  static constexpr double gap = 300.0;

  // `makeID` returns a new, unused session id; it is called once for each
  // session opened, synchronously inside assign().
  explicit Sessionizer(std::function<std::string()> makeID);

  // Files `segment` (with the context its caller chose) under the open
  // session, or opens a new one: after a gap of at least 300 s, or when a
  // known, observed application on system audio differs from the last such
  // application of the session. Of the segment it reads the times and the
  // source; of the context the application and whether it was inferred.
  SessionDecision assign(const Segment& segment, const SegmentContext& context);

  // The open session's id, or none.
  std::optional<std::string> currentID() const;

  // The application most of the open session's segments carried (the one
  // seen first on ties), or none.
  std::optional<AppIdentity> primaryApp() const;

  // Closes the open session, if any; the next segment opens a new one.
  void end();

 private:
  struct Current {
    std::string id;
    platform::Date endedAt = 0;  // the latest segment end seen
    std::optional<AppIdentity> lastSystemApp;
    std::unordered_map<AppIdentity, std::int64_t> appCounts;
    std::vector<AppIdentity> appOrder;  // the keys of appCounts, first seen first
  };

  bool startsNewSession(platform::Date startedAt, AudioSource source, const SegmentContext& context) const;
  void note(const Segment& segment, const SegmentContext& context);

  std::function<std::string()> makeID_;
  std::optional<Current> current_;
};

}  // namespace nuvaro::core
