// Transcript searches and their hits, the scope of sessions a reader of
// transcripts may look at, and the choice of the application's display locale.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/capture/segment.h"
#include "core/capture/session.h"
#include "core/intelligence/date_interval.h"
#include "core/intelligence/time_of_day.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// The sessions a retrieval may look at.
struct RetrievalScope {
  // The sessions whose stored counterpart, trimmed, equals `name` trimmed.
  struct Counterpart {
    std::string name;
    bool operator==(const Counterpart&) const = default;
  };
  // The one session with this id.
  struct Session {
    std::string id;
    bool operator==(const Session&) const = default;
  };
  // Every session.
  struct All {
    bool operator==(const All&) const = default;
  };

  std::variant<Counterpart, Session, All> value;

  static RetrievalScope counterpart(std::string name) { return {Counterpart{std::move(name)}}; }
  static RetrievalScope session(std::string id) { return {Session{std::move(id)}}; }
  static RetrievalScope all() { return {All{}}; }
  bool operator==(const RetrievalScope&) const = default;
};

// A search over transcript segments. The store reader owns the matching
// rules: terms are trimmed there and must all match a segment's text; the
// interval keeps segments that overlap it; the time of day tests a segment's
// start shifted by its offset from GMT in `calendar`'s zone at that start,
// or without a calendar by `secondsFromGMT` for every segment alike;
// `appName` matches the session's or the segment's application name or
// window title ignoring ASCII case.
struct SearchQuery {
  std::vector<std::string> terms;
  std::optional<DateInterval> interval;
  std::optional<TimeOfDay> timeOfDay;
  std::int64_t secondsFromGMT = 0;
  // The user's zone, so that a segment keeps its hour across the zone's
  // clock changes: a winter morning stays a morning when searched in summer.
  std::optional<platform::Calendar> calendar;
  std::optional<std::string> appName;
  std::optional<SpeakerRole> speakerRole;
  std::optional<std::string> counterpart;
  std::int64_t limit = 0;
  bool operator==(const SearchQuery&) const = default;
};

// One found segment with the session that holds it.
struct SearchHit {
  Segment segment;
  core::Session session;
  bool operator==(const SearchHit&) const = default;
};

// The locale the application shows its texts in: the current locale itself
// when its language code equals the first preferred localization ("ja" when
// there is none), otherwise the localization's own identifier.
std::string appDisplayLocale(std::span<const std::string> preferredLocalizations, std::string_view currentLocale);

// True when the locale identifier's language code is "ja" ("ja_JP", "ja");
// false for other languages and for an identifier without a language code.
bool isJapaneseLocale(std::string_view localeIdentifier);

}  // namespace nuvaro::core
