// Calendar periods shared by the period resolvers: the day, Monday-first
// week, month and year holding an instant, and whole-unit differences.
//
// Every period runs from its first instant to the first instant of the next
// period, in the calendar's zone: a day across a clock change lasts 23 or 25
// hours, and a day whose midnight is skipped starts at its first instant.
#pragma once

#include <cstdint>
#include <optional>

#include "core/intelligence/date_interval.h"
#include "platform/time/calendar.h"

namespace nuvaro::core {

// Monday in the Sunday-is-1 weekday numbering; every week here starts on it,
// whatever the caller's calendar would choose.
inline constexpr int kMonday = 2;

// The first instant of the day with these fields (months and days out of
// range roll over, as the calendar does); none when unsupported.
std::optional<Date> firstInstantOf(const platform::Calendar& calendar, int year, int month, int day);

// The calendar day holding `date`; none when the calendar cannot give it.
std::optional<DateInterval> dayInterval(const platform::Calendar& calendar, Date date);

// The week from Monday's first instant to the next Monday's holding `date`.
std::optional<DateInterval> weekInterval(const platform::Calendar& calendar, Date date);

// The month from its first day to the next month's first day holding `date`.
std::optional<DateInterval> monthInterval(const platform::Calendar& calendar, Date date);

// The year from 1 January to the next 1 January holding `date`.
std::optional<DateInterval> yearInterval(const platform::Calendar& calendar, Date date);

// Whole calendar days from `from` to `to`: the difference of their calendar
// days, less one when `to` lies earlier in its day than `from` does in its own
// (times measured from each day's first instant). None for unsupported dates.
std::optional<std::int64_t> wholeDaysBetween(const platform::Calendar& calendar, Date from, Date to);

// The difference from `from` to a later-or-equal `to` as whole months (years
// not split off: fourteen months stay 14) and the remaining whole days. The
// months are the most that can be added to `from` without passing `to`.
struct MonthsAndDays {
  std::int64_t months = 0;
  std::int64_t days = 0;
  bool operator==(const MonthsAndDays&) const = default;
};
std::optional<MonthsAndDays> monthsAndDaysBetween(const platform::Calendar& calendar, Date from, Date to);

}  // namespace nuvaro::core
