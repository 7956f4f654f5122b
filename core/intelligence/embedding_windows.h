// Embedding windows: overlapping runs of up to five transcript lines of one
// session, each headed by a line naming the session's day, application,
// counterpart and title, the unit that meaning search embeds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

struct EmbeddingWindow {
  // One transcript line: the segment's sequence number (the store's row key)
  // and its text, used as it is.
  struct Line {
    std::int64_t seq = 0;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  // The session the lines belong to.
  struct Context {
    std::string sessionID;
    platform::Date startedAt = 0;
    std::optional<std::string> app;  // the primary application's name
    std::optional<std::string> counterpart;
    std::optional<std::string> title;
    bool operator==(const Context&) const = default;
  };

  std::string sessionID;
  std::int64_t firstSeq = 0;
  std::int64_t lastSeq = 0;
  std::string text;  // the header line and the window's line texts, joined by "\n"
  bool operator==(const EmbeddingWindow&) const = default;

  // The windows over `lines` (taken in the order given; callers pass time
  // order): at most five lines each, starting every third line, the last
  // ending with the last line. The header is the day of `startedAt`
  // ("yyyy-MM-dd" in the calendar's zone), then the app, counterpart and
  // title when present and not empty, joined by single spaces. No lines give
  // no windows.
  static std::vector<EmbeddingWindow> windows(std::span<const Line> lines, const Context& context,
                                              const platform::Calendar& calendar);
};

// The identifiers of all lists, best first, by the sum over their occurrences
// of 1 / (k + position + 1) (positions from 0; repeats inside a list count
// each time); equal scores keep the order in which identifiers first appeared.
std::vector<std::string> reciprocalRankFusion(std::span<const std::vector<std::string>> lists, std::int64_t k);

}  // namespace nuvaro::core
