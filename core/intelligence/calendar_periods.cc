/*
 * Finds the day, week, month or year holding an instant and counts whole days or months between
 * two instants. Each interval is built by asking the calendar for the first instant of a period
 * and of its successor, not by adding a fixed length of time. Day counts subtract serial day
 * numbers, and the month count reuses the day count for its remainder. A step the calendar cannot
 * do gives none, except that a day without a known successor becomes an empty interval.
 */
#include "core/intelligence/calendar_periods.h"

namespace nuvaro::core {
namespace {

using platform::Calendar;
using platform::CalendarUnit;
using platform::DateComponents;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), used only to subtract two calendar days.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls at the year's end.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years are shifted first: -1 gives -400 /
  // 400 = -1, and yearOfEra becomes 399, never negative.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01 the shifted year is 1969: era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080,
  // and 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

std::optional<std::int64_t> dayNumber(const Calendar& calendar, Date date) {
  const DateComponents c = calendar.components(date);
  if (!c.year || !c.month || !c.day) return std::nullopt;
  return daysFromCivil(*c.year, *c.month, *c.day);
}

// The interval from `start` to the first instant of the period after it.
std::optional<DateInterval> between(std::optional<Date> start, std::optional<Date> end) {
  if (!start || !end) return std::nullopt;
  return DateInterval{*start, *end};
}

}  // namespace

std::optional<Date> firstInstantOf(const Calendar& calendar, int year, int month, int day) {
  DateComponents fields;
  fields.year = year;
  fields.month = month;
  fields.day = day;
  return calendar.date(fields);
}

std::optional<DateInterval> dayInterval(const Calendar& calendar, Date date) {
  const auto start = calendar.startOfDay(date);
  if (!start) return std::nullopt;
  // The next day's first instant, not start + 1 day: when this day's midnight
  // was skipped, start + 1 day would reach into the next day.
  const auto next = calendar.adding(CalendarUnit::day, 1, *start);
  // An empty interval keeps the start usable; callers that need the end must check that it is
  // after the start.
  if (!next) return DateInterval{*start, *start};
  const auto end = calendar.startOfDay(*next);
  return DateInterval{*start, end.value_or(*next)};
}

std::optional<DateInterval> weekInterval(const Calendar& calendar, Date date) {
  const auto start = calendar.startOfWeek(date, kMonday);
  if (!start) return std::nullopt;
  // If this Monday's midnight was skipped, the added days can land after next Monday's first
  // instant, so startOfDay below pulls the end back.
  const auto next = calendar.adding(CalendarUnit::day, 7, *start);
  if (!next) return std::nullopt;
  return between(start, calendar.startOfDay(*next));
}

std::optional<DateInterval> monthInterval(const Calendar& calendar, Date date) {
  const DateComponents c = calendar.components(date);
  if (!c.year || !c.month) return std::nullopt;
  // In December this asks for month 13, which the calendar rolls over to January of the next year.
  return between(firstInstantOf(calendar, *c.year, *c.month, 1), firstInstantOf(calendar, *c.year, *c.month + 1, 1));
}

std::optional<DateInterval> yearInterval(const Calendar& calendar, Date date) {
  const DateComponents c = calendar.components(date);
  if (!c.year) return std::nullopt;
  return between(firstInstantOf(calendar, *c.year, 1, 1), firstInstantOf(calendar, *c.year + 1, 1, 1));
}

std::optional<std::int64_t> wholeDaysBetween(const Calendar& calendar, Date from, Date to) {
  const auto fromDay = dayNumber(calendar, from);
  const auto toDay = dayNumber(calendar, to);
  const auto fromStart = calendar.startOfDay(from);
  const auto toStart = calendar.startOfDay(to);
  if (!fromDay || !toDay || !fromStart || !toStart) return std::nullopt;
  std::int64_t days = *toDay - *fromDay;
  const double fromTime = from - *fromStart;
  const double toTime = to - *toStart;
  // Both corrections move toward zero. Monday 18:00 to Wednesday 09:00 is 2 - 1 = 1, and the
  // reverse is -2 + 1 = -1; a same-day difference stays 0.
  if (days > 0 && toTime < fromTime) --days;
  if (days < 0 && toTime > fromTime) ++days;
  return days;
}

std::optional<MonthsAndDays> monthsAndDaysBetween(const Calendar& calendar, Date from, Date to) {
  if (!(from <= to)) return std::nullopt;
  const DateComponents a = calendar.components(from);
  const DateComponents b = calendar.components(to);
  if (!a.year || !a.month || !b.year || !b.month) return std::nullopt;
  std::int64_t months = (static_cast<std::int64_t>(*b.year) - *a.year) * 12 + (*b.month - *a.month);
  if (months < 0) months = 0;
  // Each candidate is added to `from` itself, so a day shortened for a short month is not carried
  // into later months.
  auto reached = [&](std::int64_t m) -> std::optional<Date> { return calendar.adding(CalendarUnit::month, m, from); };
  // The estimate may overshoot by one (the day of month not yet reached) and
  // never undershoots by more than one; settle it both ways.
  while (months > 0) {
    const auto at = reached(months);
    if (!at) return std::nullopt;
    if (*at <= to) break;
    --months;
  }
  while (true) {
    const auto at = reached(months + 1);
    // A failed addition only ends the search here, keeping the months already reached, while in
    // the loop above it gives none.
    if (!at || *at > to) break;
    ++months;
  }
  const auto start = reached(months);
  if (!start) return std::nullopt;
  const auto days = wholeDaysBetween(calendar, *start, to);
  if (!days) return std::nullopt;
  return MonthsAndDays{months, *days};
}

}  // namespace nuvaro::core
