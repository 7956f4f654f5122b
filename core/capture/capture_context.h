// The application context of a captured chunk (which applications were in
// front and which produced sound), the context chosen from it for each
// audio source's segments, and two small helpers: whether the user was away
// and which application bundle holds a file path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/segment.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// The host application's own bundle identifier, fixed when the library is
// built (the CMake cache variable NUVARO_HOST_APP_BUNDLE_ID). Its entries
// never count as the application in front.
extern const std::string_view hostAppBundleID;

// The application a segment is attributed to. `isAppInferred` marks an
// application only presumed from the one in front (system audio that no
// application was seen producing).
struct SegmentContext {
  std::optional<AppIdentity> app;
  std::optional<std::string> windowTitle;
  bool isAppInferred = false;
  bool operator==(const SegmentContext&) const = default;

  // No application, no title, not inferred.
  static const SegmentContext& empty();
};

// What the host observed during one captured chunk. The lists are taken as
// given: neither sorted nor merged, each entry judged by itself. Seconds
// compare as numbers, so a NaN entry is equal to nothing.
struct ChunkContext {
  struct Frontmost {
    AppIdentity app;
    std::optional<std::string> windowTitle;
    double seconds = 0;  // how long it was in front during the chunk
    bool operator==(const Frontmost&) const = default;
  };

  struct AudioOutput {
    std::optional<AppIdentity> app;  // absent when the sound was not attributed
    double seconds = 0;              // how long it produced sound during the chunk
    bool operator==(const AudioOutput&) const = default;
  };

  std::vector<Frontmost> frontmost;
  std::vector<AudioOutput> audioOutput;
  bool isUserAway = false;

  bool operator==(const ChunkContext&) const = default;

  // Both lists empty, the user present.
  static const ChunkContext& empty();

  // The context of the segments transcribed from this chunk's `source`: the
  // longest-front application other than the host's (earliest on ties), or
  // for system audio the longest-playing named producer. Never fails.
  SegmentContext segmentContext(AudioSource source) const;

  // True when the user's last activity lies at least 120 seconds before the
  // chunk's start; false without a last activity, for an activity after the
  // start, and when the difference is not a number.
  static bool userWasAway(std::optional<platform::Date> lastActivity, platform::Date chunkStart,
                          platform::Date chunkEnd);
};

// The path of the outermost application bundle holding `path`: the pieces
// between "/" up to the first that ends in ".app" (letter case significant;
// ".app" alone qualifies), joined again. None when no piece does.
std::optional<std::string> enclosingAppBundlePath(std::string_view path);

}  // namespace nuvaro::core
