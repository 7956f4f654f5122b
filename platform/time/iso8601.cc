/*
 * Converts between instants and ISO 8601 text using integer day arithmetic. Writing goes from a
 * Date to whole seconds since 1970, adds the zone's offset to get wall-clock seconds, and splits
 * those by floor division into a civil day and a second of the day. Parsing runs the other way: it
 * reads fields strictly from left to right through a shared position, checks their ranges, and
 * turns day, time and offset into a Date. The calendar supplies nothing but the offset; its own
 * fields are Julian before October 1582 and would not match the text written here.
 */
#include "platform/time/iso8601.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace nuvaro::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

struct CivilDay {
  std::int64_t year;
  int month;  // 1–12
  int day;    // 1–31
};

// Plain division truncates toward zero, which would put instants before 1970 on the wrong day.
// Here floorDivide(-1, 86400) is -1, leaving second 86399 of the day before.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Days since 1970-01-01 of a proleptic Gregorian day, and back: the
// 400-year cycle holds 146097 days, counted from 1 March so that the leap
// day falls at the end of each year.
std::int64_t daysSince1970(std::int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the previous year, so the leap day needs no
  // special case.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floorDivide(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  // The fraction 153/5 reproduces the 31- and 30-day pattern of months from March. For 1 January
  // the month term is (153 * 10 + 2) / 5 = 306, the days from 1 March to 31 December.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day number of 1970-01-01 counted from 1 March of year 0: 4 * 146097 + 135080.
  // Subtracting it makes that day 0; civilDay adds it back.
  return era * 146097 + dayOfEra - 719468;
}

CivilDay civilDay(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDivide(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  // The corrections take out leap days before dividing by 365. The last one matters on the final
  // day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  // Shifted months 0–9 are March to December; 10 and 11 are January and February, which belong to
  // the next civil year, hence the 1 added to the year below.
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// `month` must already be 1–12, because it indexes the table unchecked.
int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// `width` is a minimum, so longer numbers are written whole. Values must not be negative, or the
// zeros would land before the minus sign; appendYear therefore writes the sign itself.
void appendDigits(std::string& text, std::int64_t value, int width) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(written.ptr - digits);
  if (length < width) text.append(static_cast<std::size_t>(width - length), '0');
  text.append(digits, written.ptr);
}

// Years before 1 are written astronomically ("0000" is 1 BC, "-0001" 2 BC).
void appendYear(std::string& text, std::int64_t year) {
  if (year < 0) text += '-';
  appendDigits(text, std::llabs(year), 4);
}

void appendDay(std::string& text, const CivilDay& day) {
  appendYear(text, day.year);
  text += '-';
  appendDigits(text, day.month, 2);
  text += '-';
  appendDigits(text, day.day, 2);
}

// The wall-clock seconds since 1970 of `date` in the calendar's zone, and
// the zone's offset then; none for unsupported dates.
struct LocalSeconds {
  std::int64_t seconds;
  int offset;
};

// The whole seconds since 1970 of a date the calendars support.
std::optional<std::int64_t> supportedSeconds(Date date) {
  const auto seconds = wholeSecondsSince1970(date);
  // The product is taken in double because a large 64-bit count times 1000 could overflow an
  // integer. The limit itself is excluded.
  if (!seconds || !(std::fabs(static_cast<double>(*seconds)) * 1000.0 < kCalendarMillisecondsLimit)) {
    return std::nullopt;
  }
  return seconds;
}

std::optional<LocalSeconds> localSeconds(Date date, const Calendar& calendar) {
  const auto seconds = supportedSeconds(date);
  if (!seconds) return std::nullopt;
  const int offset = calendar.secondsFromGMT(date);
  // The range check above keeps this sum far from overflow. Shifting by the offset lets UTC day
  // arithmetic yield local fields.
  return LocalSeconds{*seconds + offset, offset};
}

// Reads exactly `count` ASCII digits at `position`, advancing past them.
std::optional<int> readDigits(std::string_view text, std::size_t& position, std::size_t count) {
  // The unsigned subtraction relies on `position` never passing the end, which holds because both
  // readers advance it only after a successful match.
  if (text.size() - position < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[position + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  position += count;
  return value;
}

bool readCharacter(std::string_view text, std::size_t& position, char expected) {
  if (position >= text.size() || text[position] != expected) return false;
  ++position;
  return true;
}

}  // namespace

// Uses the same test as localSeconds, so this answer and the empty text of internetDateTime cannot
// drift apart.
bool internetDateTimeWritable(Date date) { return supportedSeconds(date).has_value(); }

std::string internetDateTime(Date date, const Calendar& calendar) {
  const auto local = localSeconds(date, calendar);
  if (!local) return {};
  const std::int64_t days = floorDivide(local->seconds, kSecondsPerDay);
  const std::int64_t secondOfDay = local->seconds - days * kSecondsPerDay;

  std::string text;
  appendDay(text, civilDay(days));
  text += 'T';
  appendDigits(text, secondOfDay / 3600, 2);
  text += ':';
  appendDigits(text, secondOfDay / 60 % 60, 2);
  text += ':';
  appendDigits(text, secondOfDay % 60, 2);
  if (local->offset == 0) {
    text += 'Z';
    return text;
  }
  text += local->offset < 0 ? '-' : '+';
  // The sign is written apart from the digits, so -1800 becomes "-00:30" and keeps its minus
  // although the hour is zero.
  const int offset = std::abs(local->offset);
  appendDigits(text, offset / 3600, 2);
  text += ':';
  appendDigits(text, offset / 60 % 60, 2);
  if (offset % 60 != 0) {
    text += ':';
    appendDigits(text, offset % 60, 2);
  }
  return text;
}

std::string fullDate(Date date, const Calendar& calendar) {
  const auto local = localSeconds(date, calendar);
  if (!local) return {};
  std::string text;
  appendDay(text, civilDay(floorDivide(local->seconds, kSecondsPerDay)));
  return text;
}

std::optional<Date> parseInternetDateTime(std::string_view text, bool allowFractionalSeconds) {
  std::size_t position = 0;
  const auto year = readDigits(text, position, 4);
  if (!year || !readCharacter(text, position, '-')) return std::nullopt;
  const auto month = readDigits(text, position, 2);
  if (!month || !readCharacter(text, position, '-')) return std::nullopt;
  const auto day = readDigits(text, position, 2);
  if (!day || !readCharacter(text, position, 'T')) return std::nullopt;
  const auto hour = readDigits(text, position, 2);
  if (!hour || !readCharacter(text, position, ':')) return std::nullopt;
  const auto minute = readDigits(text, position, 2);
  if (!minute || !readCharacter(text, position, ':')) return std::nullopt;
  const auto second = readDigits(text, position, 2);
  if (!second) return std::nullopt;

  // The order matters: `month` is checked before daysInMonth uses it as an index.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }

  double fraction = 0;
  // Without permission for fractions the point stays unread and then fails as a zone designator.
  if (allowFractionalSeconds && readCharacter(text, position, '.')) {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      // The denominator reaches 10^9 after nine digits, so a tenth is refused rather than dropped.
      // A denominator still at 1 after the loop means that no digit followed the point.
      if (denominator == 1'000'000'000) return std::nullopt;
      numerator = numerator * 10 + (text[position] - '0');
      denominator *= 10;
      ++position;
    }
    if (denominator == 1) return std::nullopt;
    fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
  }

  int offset = 0;
  if (!readCharacter(text, position, 'Z')) {
    if (position >= text.size() || (text[position] != '+' && text[position] != '-')) {
      return std::nullopt;
    }
    const int sign = text[position] == '-' ? -1 : 1;
    ++position;
    const auto offsetHours = readDigits(text, position, 2);
    if (!offsetHours || !readCharacter(text, position, ':')) return std::nullopt;
    const auto offsetMinutes = readDigits(text, position, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    offset = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
  }
  // Anything left after the designator, even a line break, rejects the whole text.
  if (position != text.size()) return std::nullopt;

  // The offset is subtracted because the fields are local: 10:00:00+09:00 is 01:00:00 UTC.
  const std::int64_t seconds = daysSince1970(*year, *month, *day) * kSecondsPerDay +
                               *hour * 3600 + *minute * 60 + *second - offset;
  // Subtracting the whole seconds first keeps the count exact; the fraction
  // is the only inexact part.
  return static_cast<double>(seconds) - kSecondsFrom1970To2001 + fraction;
}

}  // namespace nuvaro::platform
