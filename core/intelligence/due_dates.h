// Due dates and snooze days: a commitment's due text ("金曜までに", "by
// Friday at the latest") turned into a due instant or the day to put it off to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/intelligence/date_interval.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// The day an item can be put off to.
struct SnoozeDay {
  // The text names exactly one calendar day from tomorrow on; `start` is
  // that day's first instant.
  struct Day {
    Date start = 0;
    bool operator==(const Day&) const = default;
  };
  // No such single day: the day must be asked for. `interval` is the period
  // the text names (starting tomorrow or later), none when it names none.
  struct Ask {
    std::optional<DateInterval> interval;
    bool operator==(const Ask&) const = default;
  };

  std::variant<Day, Ask> value;

  static SnoozeDay day(Date start) { return {Day{start}}; }
  static SnoozeDay ask(std::optional<DateInterval> interval = std::nullopt) { return {Ask{interval}}; }
  bool operator==(const SnoozeDay&) const = default;
};

struct DueDate {
  // The date part of a due text: NFKC-normalised and trimmed, colloquial
  // words replaced ("あさって" → "明後日"), then at most one English deadline
  // prefix ("by ", "until ", ...), the suffix " at the latest" and one
  // Japanese deadline suffix ("までに", "中", "ごろ", ...) removed. A text
  // that is nothing but a suffix is kept.
  static std::string stripDeadlineWords(std::string_view text);

  // The due instant: the first instant after the period the text names,
  // read against `base`; a weekday or month-and-day already over moves to its
  // next occurrence. None when the text names no period, or one that is over
  // and has no next occurrence ("昨日", "先週の金曜").
  static std::optional<Date> date(std::string_view text, Date base, const platform::Calendar& calendar);

  // The next occurrence of an already resolved period: one week later when
  // the text is a weekday of the current week ("金曜", "今週の金曜"), one
  // year later when it is a month, a month and day or month/day; none for
  // any other text or when the calendar cannot add the unit.
  static std::optional<DateInterval> interval(const DateInterval& period, std::string_view text,
                                              const platform::Calendar& calendar);

  // The day the text names from tomorrow on (a period already over or
  // starting before tomorrow moves to its next occurrence), or `ask` with the
  // period when it is not one day, or `ask` with none when it names nothing
  // usable.
  static SnoozeDay snoozeDay(std::string_view text, Date base, const platform::Calendar& calendar);
};

}  // namespace nuvaro::core
