#include "platform/time/calendar.h"

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace nuvaro::platform {

namespace {

constexpr double kMillisecondsFrom1970To2001 = kSecondsFrom1970To2001 * 1000.0;

// Bounds that keep ICU's 32-bit Julian-day arithmetic (365 * year + day)
// from overflowing; anything beyond them lies outside the supported range.
constexpr std::int64_t kYearLimit = 3'200'000;
constexpr std::int64_t kDayLimit = 900'000'000;

// The one place where our instants meet ICU's: ICU counts milliseconds since
// 1970 as a double. Calendar work happens on whole seconds (every zone offset
// is whole seconds), and the fraction is carried beside it unchanged.
struct IcuInstant {
  UDate wholeSeconds;  // in milliseconds since 1970
  double fraction;     // seconds, in [0, 1)
};

std::optional<IcuInstant> icuInstant(Date date) {
  if (!std::isfinite(date)) return std::nullopt;
  const double whole = std::floor(date);
  const UDate milliseconds = whole * 1000.0 + kMillisecondsFrom1970To2001;
  if (!(std::fabs(milliseconds) < kCalendarMillisecondsLimit)) return std::nullopt;
  return IcuInstant{milliseconds, date - whole};
}

std::optional<Date> dateFromIcu(UDate milliseconds, double fraction = 0) {
  if (!(std::fabs(milliseconds) < kCalendarMillisecondsLimit)) return std::nullopt;
  return (milliseconds - kMillisecondsFrom1970To2001) / 1000.0 + fraction;
}

std::unique_ptr<icu::Calendar> calendarAt(const icu::Calendar& prototype, UDate milliseconds) {
  std::unique_ptr<icu::Calendar> calendar(prototype.clone());
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(milliseconds, status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// Wall-clock fields, wide enough to hold sums before they are range-checked.
struct WallTime {
  std::int64_t year;   // extended year: 0 is 1 BC
  std::int64_t month;  // 0-based, may be out of 0–11
  std::int64_t day;    // may be out of the month
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
};

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Moves whole years out of the month so both fit ICU's fields.
bool normalizeMonth(WallTime& time) {
  time.year += floorDivide(time.month, 12);
  time.month -= floorDivide(time.month, 12) * 12;
  return std::llabs(time.year) <= kYearLimit;
}

int32_t field(const icu::Calendar& calendar, UCalendarDateFields name) {
  UErrorCode status = U_ZERO_ERROR;
  return calendar.get(name, status);
}

WallTime wallTime(const icu::Calendar& calendar) {
  return {field(calendar, UCAL_EXTENDED_YEAR), field(calendar, UCAL_MONTH),
          field(calendar, UCAL_DATE),          field(calendar, UCAL_HOUR_OF_DAY),
          field(calendar, UCAL_MINUTE),        field(calendar, UCAL_SECOND)};
}

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// The instant of a wall time, rolling over out-of-range fields and applying
// the zone's rules for repeated and skipped times.
std::optional<UDate> resolve(icu::Calendar& calendar, WallTime time) {
  if (!normalizeMonth(time) || std::llabs(time.day) > kDayLimit) return std::nullopt;
  if (!fitsInt32(time.hour) || !fitsInt32(time.minute) || !fitsInt32(time.second)) {
    return std::nullopt;
  }
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(time.year));
  calendar.set(UCAL_MONTH, static_cast<int32_t>(time.month));
  calendar.set(UCAL_DATE, static_cast<int32_t>(time.day));
  calendar.set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(time.hour));
  calendar.set(UCAL_MINUTE, static_cast<int32_t>(time.minute));
  calendar.set(UCAL_SECOND, static_cast<int32_t>(time.second));
  calendar.set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate milliseconds = calendar.getTime(status);
  // ICU pins results beyond its own range instead of failing, so the range
  // check here is what catches them.
  if (U_FAILURE(status) || !(std::fabs(milliseconds) < kCalendarMillisecondsLimit)) {
    return std::nullopt;
  }
  return milliseconds;
}

std::int64_t daysInMonth(icu::Calendar& calendar, std::int64_t year, std::int64_t month) {
  calendar.clear();
  calendar.set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
  calendar.set(UCAL_MONTH, static_cast<int32_t>(month));
  calendar.set(UCAL_DATE, 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t days = calendar.getActualMaximum(UCAL_DATE, status);
  return U_FAILURE(status) ? 28 : days;
}

std::unique_ptr<const icu::Calendar> gregorianCalendar(std::unique_ptr<icu::TimeZone> zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar =
      std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
  // Only a build without ICU's data can fail here; nothing sensible can go on.
  if (U_FAILURE(status)) std::abort();
  calendar->setLenient(true);
  calendar->setFirstDayOfWeek(UCAL_SUNDAY);
  calendar->setMinimalDaysInFirstWeek(1);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  return calendar;
}

bool isUnknown(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  return id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
}

// The host's zone, GMT when it cannot be determined. ICU's default zone is
// cached for the life of the process; detecting the host zone reads TZ (or
// the system setting) again. The detection touches process-wide C library
// state, so callers take turns.
std::unique_ptr<icu::TimeZone> hostZone() {
  static std::mutex detection;
  std::unique_ptr<icu::TimeZone> zone;
  {
    std::lock_guard lock(detection);
    zone.reset(icu::TimeZone::detectHostTimeZone());
  }
  if (!zone || isUnknown(*zone)) zone.reset(icu::TimeZone::getGMT()->clone());
  return zone;
}

}  // namespace

struct Calendar::Zone {
  explicit Zone(std::unique_ptr<icu::TimeZone> zone) {
    icu::UnicodeString name;
    zone->getID(name);
    name.toUTF8String(id);
    prototype = gregorianCalendar(std::move(zone));
  }

  // Never modified after construction: every operation works on a clone.
  std::unique_ptr<const icu::Calendar> prototype;
  std::string id;  // the zone's identifier, asked for on every page of dates
};

Calendar::Calendar(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}

std::expected<Calendar, CalendarError> Calendar::inTimeZone(std::string_view zoneID) {
  if (zoneID.empty()) return std::unexpected(CalendarError::unknownTimeZone);
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(zoneID.data(), static_cast<int32_t>(zoneID.size())))));
  if (!zone || isUnknown(*zone)) return std::unexpected(CalendarError::unknownTimeZone);
  return Calendar(std::make_shared<const Zone>(std::move(zone)));
}

Calendar Calendar::utc() {
  return Calendar(std::make_shared<const Zone>(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("UTC"))));
}

Calendar Calendar::current() { return Calendar(std::make_shared<const Zone>(hostZone())); }

Calendar Calendar::current(const Calendar& last) {
  std::unique_ptr<icu::TimeZone> zone = hostZone();
  if (*zone == last.zone_->prototype->getTimeZone()) return last;
  return Calendar(std::make_shared<const Zone>(std::move(zone)));
}

const std::string& Calendar::timeZoneID() const { return zone_->id; }

bool Calendar::operator==(const Calendar& other) const {
  return zone_ == other.zone_ || zone_->prototype->getTimeZone() == other.zone_->prototype->getTimeZone();
}

int Calendar::secondsFromGMT(Date date) const {
  const auto instant = icuInstant(date);
  if (!instant) return 0;
  int32_t raw = 0;
  int32_t daylight = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone_->prototype->getTimeZone().getOffset(instant->wholeSeconds, false, raw, daylight, status);
  if (U_FAILURE(status)) return 0;
  return (raw + daylight) / 1000;
}

std::vector<ZoneOffset> Calendar::offsets(Date start, Date end, std::size_t limit) const {
  const auto first = icuInstant(start);
  const auto last = icuInstant(end);
  if (!first || !last || end < start || limit == 0) return {};
  std::vector<ZoneOffset> offsets{{start, secondsFromGMT(start)}};
  const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&zone_->prototype->getTimeZone());
  if (zone == nullptr) return offsets;  // a zone without rules to walk keeps one offset
  icu::TimeZoneTransition transition;
  UDate after = first->wholeSeconds;
  while (offsets.size() < limit && zone->getNextTransition(after, false, transition) &&
         transition.getTime() <= last->wholeSeconds) {
    after = transition.getTime();
    const icu::TimeZoneRule* to = transition.getTo();
    if (to == nullptr) break;
    const int offset = (to->getRawOffset() + to->getDSTSavings()) / 1000;
    if (offset == offsets.back().secondsFromGMT) continue;  // only the zone's name or its kind of time changed
    const auto from = dateFromIcu(after);
    if (!from) break;
    offsets.push_back({*from, offset});
  }
  return offsets;
}

DateComponents Calendar::components(Date date) const {
  const auto instant = icuInstant(date);
  if (!instant) return {};
  const auto calendar = calendarAt(*zone_->prototype, instant->wholeSeconds);
  if (!calendar) return {};
  const int nanosecond = std::min(static_cast<int>(instant->fraction * 1e9), 999'999'999);
  return {.year = field(*calendar, UCAL_YEAR),
          .month = field(*calendar, UCAL_MONTH) + 1,
          .day = field(*calendar, UCAL_DATE),
          .hour = field(*calendar, UCAL_HOUR_OF_DAY),
          .minute = field(*calendar, UCAL_MINUTE),
          .second = field(*calendar, UCAL_SECOND),
          .weekday = field(*calendar, UCAL_DAY_OF_WEEK),
          .nanosecond = nanosecond};
}

std::optional<Date> Calendar::date(const DateComponents& components) const {
  std::unique_ptr<icu::Calendar> calendar(zone_->prototype->clone());
  const WallTime time{.year = components.year.value_or(1),
                      .month = std::int64_t{components.month.value_or(1)} - 1,
                      .day = components.day.value_or(1),
                      .hour = components.hour.value_or(0),
                      .minute = components.minute.value_or(0),
                      .second = components.second.value_or(0)};
  const auto milliseconds = resolve(*calendar, time);
  if (!milliseconds) return std::nullopt;
  return dateFromIcu(*milliseconds, components.nanosecond.value_or(0) / 1e9);
}

std::optional<Date> Calendar::startOfDay(Date date) const {
  const auto instant = icuInstant(date);
  if (!instant) return std::nullopt;
  const auto calendar = calendarAt(*zone_->prototype, instant->wholeSeconds);
  if (!calendar) return std::nullopt;
  WallTime time = wallTime(*calendar);
  time.hour = time.minute = time.second = 0;
  const auto milliseconds = resolve(*calendar, time);
  if (!milliseconds) return std::nullopt;
  return dateFromIcu(*milliseconds);
}

std::optional<Date> Calendar::adding(CalendarUnit unit, std::int64_t amount, Date date) const {
  const auto instant = icuInstant(date);
  if (!instant) return std::nullopt;

  const auto elapsed = [&](double secondsPerUnit) -> std::optional<Date> {
    const Date result = date + static_cast<double>(amount) * secondsPerUnit;
    if (!icuInstant(result)) return std::nullopt;
    return result;
  };
  switch (unit) {
    case CalendarUnit::second: return elapsed(1);
    case CalendarUnit::minute: return elapsed(60);
    case CalendarUnit::hour: return elapsed(3600);
    default: break;
  }
  if (amount == 0) return date;

  // Days, weeks, months and years move the wall-clock fields and then find
  // the instant again, so the time of day survives clock changes. Amounts
  // are checked here, before any sum reaches ICU's 32-bit fields.
  const auto calendar = calendarAt(*zone_->prototype, instant->wholeSeconds);
  if (!calendar) return std::nullopt;
  WallTime time = wallTime(*calendar);
  const std::int64_t limit = unit == CalendarUnit::day          ? kDayLimit
                             : unit == CalendarUnit::weekOfYear ? kDayLimit / 7
                             : unit == CalendarUnit::month      ? 2 * kYearLimit * 12
                                                                : 2 * kYearLimit;
  if (amount > limit || amount < -limit) return std::nullopt;
  switch (unit) {
    case CalendarUnit::day: time.day += amount; break;
    case CalendarUnit::weekOfYear: time.day += 7 * amount; break;
    case CalendarUnit::month:
    case CalendarUnit::year: {
      if (unit == CalendarUnit::month) {
        time.month += amount;
      } else {
        time.year += amount;
      }
      if (!normalizeMonth(time)) return std::nullopt;
      time.day = std::min(time.day, daysInMonth(*calendar, time.year, time.month));
      break;
    }
    default: break;
  }
  const auto milliseconds = resolve(*calendar, time);
  if (!milliseconds) return std::nullopt;
  return dateFromIcu(*milliseconds, instant->fraction);
}

int Calendar::weekday(Date date) const {
  return components(date).weekday.value_or(0);
}

std::optional<Date> Calendar::startOfWeek(Date date, int firstWeekday) const {
  if (firstWeekday < 1 || firstWeekday > 7) return std::nullopt;
  const auto instant = icuInstant(date);
  if (!instant) return std::nullopt;
  const auto calendar = calendarAt(*zone_->prototype, instant->wholeSeconds);
  if (!calendar) return std::nullopt;
  WallTime time = wallTime(*calendar);
  time.day -= (field(*calendar, UCAL_DAY_OF_WEEK) - firstWeekday + 7) % 7;
  time.hour = time.minute = time.second = 0;
  const auto milliseconds = resolve(*calendar, time);
  if (!milliseconds) return std::nullopt;
  return dateFromIcu(*milliseconds);
}

bool Calendar::isSameDay(Date first, Date second) const {
  const auto firstInstant = icuInstant(first);
  const auto secondInstant = icuInstant(second);
  if (!firstInstant || !secondInstant) return false;
  const auto firstCalendar = calendarAt(*zone_->prototype, firstInstant->wholeSeconds);
  const auto secondCalendar = calendarAt(*zone_->prototype, secondInstant->wholeSeconds);
  if (!firstCalendar || !secondCalendar) return false;
  const WallTime a = wallTime(*firstCalendar);
  const WallTime b = wallTime(*secondCalendar);
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace nuvaro::platform
