// The Gregorian calendar in one time zone: splitting instants into calendar
// fields and back, start of day and week, and calendar arithmetic.
//
// Wall times that a daylight-saving change repeats resolve to their first
// occurrence; wall times it skips move forward to the next existing time.
// Days before 15 October 1582 follow the Julian calendar, as the historical
// Gregorian calendar does. Instants are supported within about three million
// years of 1970; outside that range (and for NaN or infinite dates) the
// operations answer none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/date.h"

namespace nuvaro::platform {

// Calendar fields of an instant. `weekday` counts 1 = Sunday … 7 = Saturday.
// The explicit initializers let callers name only the fields they set
// ({.year = 2026, .month = 3}) without missing-initializer warnings.
struct DateComponents {
  std::optional<int> year = std::nullopt;
  std::optional<int> month = std::nullopt;
  std::optional<int> day = std::nullopt;
  std::optional<int> hour = std::nullopt;
  std::optional<int> minute = std::nullopt;
  std::optional<int> second = std::nullopt;
  std::optional<int> weekday = std::nullopt;
  std::optional<int> nanosecond = std::nullopt;
  bool operator==(const DateComponents&) const = default;
};

enum class CalendarUnit { second, minute, hour, day, weekOfYear, month, year };

enum class CalendarError { unknownTimeZone };

// From `from` on, until the next such entry, the zone's offset from UTC.
struct ZoneOffset {
  Date from = 0;
  int secondsFromGMT = 0;
  bool operator==(const ZoneOffset&) const = default;
};

// Copies share the same immutable zone and are cheap; all methods are const
// and may be called from several threads at once.
class Calendar {
 public:
  // The calendar in the zone with this identifier ("Asia/Tokyo", "UTC");
  // `unknownTimeZone` for an identifier the zone database lacks.
  static std::expected<Calendar, CalendarError> inTimeZone(std::string_view zoneID);

  // The calendar in UTC.
  static Calendar utc();

  // The calendar in the host's zone (the TZ variable, else the system
  // setting), read afresh at each call; GMT when it cannot be determined.
  static Calendar current();
  // The same, but `last` itself while the host's zone is still the zone of
  // `last`: a caller that asks at every step saves building the calendar.
  static Calendar current(const Calendar& last);

  // The zone identifier, e.g. "Europe/Helsinki".
  const std::string& timeZoneID() const;

  // Whether both calendars are in the same zone: the same identifier and
  // the same rules.
  bool operator==(const Calendar& other) const;

  // The zone's offset from UTC at `date`, in seconds (0 for an unsupported date).
  int secondsFromGMT(Date date) const;

  // The zone's offsets over [start, end]: the offset at `start` (dated
  // `start`), then one entry at each later instant up to `end` where the
  // offset changes, in time order, at most `limit` entries in all (the
  // last one then holds on past its own change). Empty when either bound
  // is unsupported, `end` lies before `start` or `limit` is 0.
  std::vector<ZoneOffset> offsets(Date start, Date end, std::size_t limit) const;

  // All fields of `date` in this zone (year, month 1–12, day, hour, minute,
  // second, weekday, nanosecond); all fields none for an unsupported date.
  // Years before 1 count back within their era (1 BC is year 1).
  DateComponents components(Date date) const;

  // The instant the fields name in this zone. Missing fields start their unit
  // (year 1, month and day 1, hour, minute, second and nanosecond 0); fields
  // out of range roll over into the next unit (month 13 is January of the
  // next year; year 0 is 1 BC). `weekday` is ignored. None when the result
  // is unsupported.
  std::optional<Date> date(const DateComponents& components) const;

  // The first instant of the day holding `date`: midnight, or the first
  // existing instant when a clock change skips midnight.
  std::optional<Date> startOfDay(Date date) const;

  // `date` moved by `amount` units. Seconds, minutes and hours are elapsed
  // time; days and weeks keep the wall-clock time (a day across a clock
  // change lasts 23 or 25 hours); months and years keep the day, clamped to
  // the end of a shorter month (31 January + 1 month = 28 or 29 February).
  // None when the amount or the result is out of range.
  std::optional<Date> adding(CalendarUnit unit, std::int64_t amount, Date date) const;

  // The weekday of `date`, 1 = Sunday … 7 = Saturday (0 for an unsupported date).
  int weekday(Date date) const;

  // The start of the week holding `date`, for weeks that begin on
  // `firstWeekday` (1 = Sunday … 7 = Saturday; 2, Monday, by default).
  // None when `firstWeekday` is outside 1–7 or the date is unsupported.
  std::optional<Date> startOfWeek(Date date, int firstWeekday = 2) const;

  // Whether both instants fall on the same calendar day in this zone (false
  // when either is unsupported).
  bool isSameDay(Date first, Date second) const;

 private:
  struct Zone;  // the ICU zone and a prototype calendar, never modified
  explicit Calendar(std::shared_ptr<const Zone> zone);

  std::shared_ptr<const Zone> zone_;
};

}  // namespace nuvaro::platform
