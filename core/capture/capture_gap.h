// Capture gaps: stretches of time without capture, with their reason and the
// audio source they concern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/capture/segment.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// Why capture stopped; stored as its raw text.
enum class GapReason {
  paused,        // the user paused capture
  noPermission,  // the system refused access to a source
  recovering,    // capture was interrupted and has not come back yet
  overflow,
};

inline constexpr platform::RawValueTable<GapReason, 4> kGapReasonRawValues{{
    {GapReason::paused, "paused"},
    {GapReason::noPermission, "no_permission"},
    {GapReason::recovering, "recovering"},
    {GapReason::overflow, "overflow"},
}};

// "paused", "no_permission", "recovering" or "overflow".
constexpr std::string_view rawValue(GapReason reason) { return platform::rawValue(kGapReasonRawValues, reason); }

// The reason whose raw text is exactly `text`; none for any other text.
constexpr std::optional<GapReason> gapReasonFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kGapReasonRawValues, text);
}

// A stretch without capture. Nothing is checked at construction.
struct CaptureGap {
  std::string id;
  platform::Date startedAt = 0;
  std::optional<platform::Date> endedAt;  // absent while the gap is open
  GapReason reason = GapReason::paused;
  std::optional<AudioSource> source;  // absent when the gap concerns all capture
  bool operator==(const CaptureGap&) const = default;
};

// One change to persist: a gap opened (its end absent), or the open gap with
// `id` closed at `at`. An opened change never equals a closed one.
struct GapChange {
  struct Closed {
    std::string id;
    platform::Date at = 0;
    bool operator==(const Closed&) const = default;
  };

  std::variant<CaptureGap, Closed> value;

  static GapChange opened(CaptureGap gap) { return {std::move(gap)}; }
  static GapChange closed(std::string id, platform::Date at) { return {Closed{std::move(id), at}}; }

  // The opened gap, or null for a closed change.
  const CaptureGap* openedGap() const { return std::get_if<CaptureGap>(&value); }
  // The closed gap's id and end, or null for an opened change.
  const Closed* closedGap() const { return std::get_if<Closed>(&value); }

  bool operator==(const GapChange&) const = default;
};

}  // namespace nuvaro::core
