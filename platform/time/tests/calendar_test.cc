/*
 * Checks the calendar against wall times and instants in zones with and without clock changes.
 * Most expectations pass through the ISO 8601 code: literals are parsed into Dates, and results
 * are written back in the case's zone, so a wrong offset shows up as well as a wrong time. A fault
 * in that parser or writer can therefore surface here too. Tables of cases cover ordinary dates,
 * skipped and repeated times, and month ends, while separate checks cover unsupported dates and
 * extreme amounts. The last test changes the process-wide TZ variable and puts it back.
 */
#include "platform/time/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/time/iso8601.h"

namespace nuvaro::platform {
namespace {

// An unknown identifier records a failure and falls back to UTC, so the test goes on without
// reading an empty result.
Calendar zone(std::string_view id) {
  auto calendar = Calendar::inTimeZone(id);
  EXPECT_TRUE(calendar.has_value()) << id;
  return calendar ? *calendar : Calendar::utc();
}

// Instants in these tests are written with their offsets, so an expectation
// names both the wall time and which occurrence of it is meant.
Date at(std::string_view text) {
  const auto date = parseInternetDateTime(text, true);
  EXPECT_TRUE(date.has_value()) << text;
  // NaN equals nothing, itself included, so a mistyped literal cannot satisfy a later equality by
  // chance.
  return date.value_or(std::nan(""));
}

// The word "none" keeps a missing result distinct from the empty text internetDateTime gives for
// an unsupported date. Fractions are lost in this text, so cases that test them compare Dates
// directly.
std::string written(std::optional<Date> date, const Calendar& calendar) {
  return date ? internetDateTime(*date, calendar) : "none";
}

TEST(Calendar, FindsZonesByIdentifier) {
  EXPECT_EQ(zone("Asia/Tokyo").timeZoneID(), "Asia/Tokyo");
  EXPECT_EQ(Calendar::utc().timeZoneID(), "UTC");
  // Identifiers must match exactly: a valid name with a trailing line break is refused, not
  // trimmed. "Etc/Unknown" is ICU's own name for an unknown zone and must not pass as a real one.
  for (const std::string_view id : {"", "Mars/Olympus", "Etc/Unknown", "Asia/Tokyo\n"}) {
    EXPECT_EQ(Calendar::inTimeZone(id), std::unexpected(CalendarError::unknownTimeZone)) << id;
  }
  // Calendars are equal by their zones, however they were made.
  EXPECT_EQ(zone("Asia/Tokyo"), zone("Asia/Tokyo"));
  EXPECT_EQ(zone("UTC"), Calendar::utc());
  EXPECT_NE(zone("Asia/Tokyo"), zone("Asia/Seoul"));  // the same offset, another zone
  // These two zones share today's offsets and change dates as well, and are still unequal.
  EXPECT_NE(zone("Europe/Helsinki"), zone("Europe/Kyiv"));
}

TEST(Calendar, OffsetsFollowDaylightSaving) {
  const Calendar helsinki = zone("Europe/Helsinki");
  // Helsinki is two hours ahead of UTC in winter and three in summer; Tokyo has no summer time, so
  // July gives its usual nine hours.
  EXPECT_EQ(helsinki.secondsFromGMT(at("2026-01-15T12:00:00Z")), 7200);
  EXPECT_EQ(helsinki.secondsFromGMT(at("2026-07-01T12:00:00Z")), 10800);
  EXPECT_EQ(zone("Asia/Tokyo").secondsFromGMT(at("2026-07-01T12:00:00Z")), 32400);
}

TEST(Calendar, OffsetsOverARangeListEachChange) {
  const Calendar helsinki = zone("Europe/Helsinki");
  // At 01:00 UTC Helsinki's clocks jump from 03:00 to 04:00 in spring and fall back from 04:00 to
  // 03:00 in autumn. These are the exact instants at which the new offsets begin.
  const Date spring = at("2026-03-29T01:00:00Z");
  const Date autumn = at("2026-10-25T01:00:00Z");
  const Date newYear = at("2026-01-01T00:00:00Z");
  // The end bound is inclusive: the autumn change falls exactly on it and is still listed. Ending
  // one second earlier, as a later check does, leaves it out.
  EXPECT_EQ(helsinki.offsets(newYear, autumn, 10),
            (std::vector<ZoneOffset>{{newYear, 7200}, {spring, 10800}, {autumn, 7200}}));
  // The limit keeps the first entries; the last of them holds on.
  EXPECT_EQ(helsinki.offsets(newYear, autumn, 2), (std::vector<ZoneOffset>{{newYear, 7200}, {spring, 10800}}));
  // A range that starts on a change holds it once, as its first entry.
  EXPECT_EQ(helsinki.offsets(spring, autumn - 1, 10), (std::vector<ZoneOffset>{{spring, 10800}}));
  // Six years without a change still give one entry, dated at the start of the range.
  EXPECT_EQ(zone("Asia/Tokyo").offsets(at("2020-01-01T00:00:00Z"), at("2026-01-01T00:00:00Z"), 10),
            (std::vector<ZoneOffset>{{at("2020-01-01T00:00:00Z"), 32400}}));
  // A reversed range, an unsupported bound and a limit of 0 each give an empty list, not an error.
  EXPECT_TRUE(helsinki.offsets(autumn, spring, 10).empty());
  EXPECT_TRUE(helsinki.offsets(std::nan(""), autumn, 10).empty());
  EXPECT_TRUE(helsinki.offsets(newYear, autumn, 0).empty());
}

TEST(Calendar, ComponentsOfAnInstant) {
  // A quarter of a second is exact in binary, so the nanosecond field can be compared for
  // equality. A fraction such as 0.3 would come back slightly off.
  const DateComponents tokyo = zone("Asia/Tokyo").components(at("2026-12-21T10:20:30.25+09:00"));
  EXPECT_EQ(tokyo, (DateComponents{.year = 2026, .month = 12, .day = 21, .hour = 10,
                                   .minute = 20, .second = 30, .weekday = 2,
                                   .nanosecond = 250'000'000}));
  // A quarter second before 2001 belongs to the last second of 2000.
  EXPECT_EQ(Calendar::utc().components(-0.25),
            (DateComponents{.year = 2000, .month = 12, .day = 31, .hour = 23, .minute = 59,
                            .second = 59, .weekday = 1, .nanosecond = 750'000'000}));
  EXPECT_EQ(Calendar::utc().components(std::nan("")), DateComponents{});
}

TEST(Calendar, WeekdaysCountFromSunday) {
  const Calendar tokyo = zone("Asia/Tokyo");
  // The three instants take both ends of one week, Sunday the 20th and Saturday the 26th, plus the
  // first moment of Monday. The UTC check below uses 08:00 on Sunday in Tokyo, which is 23:00 on
  // Saturday in UTC.
  EXPECT_EQ(tokyo.weekday(at("2026-12-20T12:00:00+09:00")), 1);
  EXPECT_EQ(tokyo.weekday(at("2026-12-21T00:00:00+09:00")), 2);
  EXPECT_EQ(tokyo.weekday(at("2026-12-26T23:59:59+09:00")), 7);
  // Still Saturday in UTC.
  EXPECT_EQ(Calendar::utc().weekday(at("2026-12-27T08:00:00+09:00")), 7);
}

TEST(Calendar, DateFromComponents) {
  struct Case {
    const char* zone;
    DateComponents components;
    const char* expected;
  };
  // In Helsinki 03:30 on 25 October occurs at +03:00 and again at +02:00, and the first is
  // expected. 04:00 occurs once, at +02:00, because the clocks turn back on reaching it. The
  // skipped 03:30 in March becomes 04:00, the first time after the gap, not 04:30. 30 February
  // 2026 lies two days past the 28th, hence 2 March.
  const Case cases[] = {
      {"Asia/Tokyo", {.year = 2026, .month = 12, .day = 21, .hour = 10}, "2026-12-21T10:00:00+09:00"},
      {"Asia/Tokyo", {.year = 2026}, "2026-01-01T00:00:00+09:00"},
      // Out-of-range fields roll over.
      {"Asia/Tokyo", {.year = 2026, .month = 13, .day = 1}, "2027-01-01T00:00:00+09:00"},
      {"Asia/Tokyo", {.year = 2026, .month = 0, .day = 1}, "2025-12-01T00:00:00+09:00"},
      {"Asia/Tokyo", {.year = 2026, .month = 2, .day = 30}, "2026-03-02T00:00:00+09:00"},
      {"Asia/Tokyo", {.year = 2026, .month = 12, .day = 31, .hour = 24}, "2027-01-01T00:00:00+09:00"},
      {"Asia/Tokyo", {.year = 2026, .month = 1, .day = 1, .second = -1}, "2025-12-31T23:59:59+09:00"},
      // A repeated wall time takes its first occurrence, a skipped one the
      // next existing time.
      {"Europe/Helsinki", {.year = 2026, .month = 10, .day = 25, .hour = 3, .minute = 30}, "2026-10-25T03:30:00+03:00"},
      {"Europe/Helsinki", {.year = 2026, .month = 10, .day = 25, .hour = 4}, "2026-10-25T04:00:00+02:00"},
      {"Europe/Helsinki", {.year = 2026, .month = 3, .day = 29, .hour = 3, .minute = 30}, "2026-03-29T04:00:00+03:00"},
      {"America/Santiago", {.year = 2026, .month = 9, .day = 6}, "2026-09-06T01:00:00-03:00"},
  };
  for (const auto& c : cases) {
    const Calendar calendar = zone(c.zone);
    EXPECT_EQ(written(calendar.date(c.components), calendar), c.expected) << c.zone << " " << c.expected;
  }
  // Half a second is exact in binary, so the two Dates can be equal bit for bit.
  EXPECT_EQ(zone("Asia/Tokyo").date({.year = 2026, .month = 12, .day = 21, .nanosecond = 500'000'000}),
            at("2026-12-21T00:00:00.5+09:00"));
}

TEST(Calendar, DateFromComponentsRefusesHugeFields) {
  const Calendar utc = Calendar::utc();
  const int big = std::numeric_limits<int>::max();
  const int small = std::numeric_limits<int>::min();
  // Each field has to be bounded, not just the year: the largest int taken as days is about 5.9
  // million years. In the last case year and month are each within range alone, but -12,000,000
  // months add another million years to the -3,000,000 and pass the limit.
  for (const DateComponents& components :
       {DateComponents{.year = big}, DateComponents{.year = small}, DateComponents{.year = 4'000'000},
        DateComponents{.year = 2026, .month = big}, DateComponents{.year = 2026, .month = small},
        DateComponents{.year = 2026, .day = big}, DateComponents{.year = 2026, .day = small},
        DateComponents{.year = -3'000'000, .month = -12'000'000}}) {
    EXPECT_EQ(utc.date(components), std::nullopt) << components.year.value_or(0);
  }
}

TEST(Calendar, StartOfDay) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* expected;
  };
  // The offset must be the one in force at midnight, not at the given instant. Noon at +03:00 on
  // 29 March is 11 elapsed hours after midnight at +02:00; going back 12 would land at 23:00 on
  // the day before. On 25 October, 23:00 is 24 hours after midnight for the same reason.
  const Case cases[] = {
      {"Asia/Tokyo", "2026-12-21T10:00:00+09:00", "2026-12-21T00:00:00+09:00"},
      {"Asia/Tokyo", "2026-12-20T23:59:59Z", "2026-12-21T00:00:00+09:00"},
      {"Asia/Tokyo", "2026-12-21T00:00:00+09:00", "2026-12-21T00:00:00+09:00"},
      {"Europe/Helsinki", "2026-03-29T12:00:00+03:00", "2026-03-29T00:00:00+02:00"},
      {"Europe/Helsinki", "2026-10-25T23:00:00+02:00", "2026-10-25T00:00:00+03:00"},
      // Midnight is skipped: the day begins at the first existing instant.
      {"America/Santiago", "2026-09-06T12:00:00-03:00", "2026-09-06T01:00:00-03:00"},
      {"America/Havana", "2026-03-08T12:00:00-04:00", "2026-03-08T01:00:00-04:00"},
  };
  for (const auto& c : cases) {
    const Calendar calendar = zone(c.zone);
    EXPECT_EQ(written(calendar.startOfDay(at(c.instant)), calendar), c.expected) << c.zone << " " << c.instant;
  }
  EXPECT_EQ(Calendar::utc().startOfDay(std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(Calendar, DaysAcrossClockChangesLast23Or25Hours) {
  const Calendar helsinki = zone("Europe/Helsinki");
  const Date beforeSpring = at("2026-03-28T12:00:00+02:00");
  const Date beforeAutumn = at("2026-10-24T12:00:00+03:00");
  // Dates are seconds, so the differences are elapsed time: noon to noon takes 82800 seconds in
  // spring and 90000 in autumn.
  EXPECT_EQ(*helsinki.adding(CalendarUnit::day, 1, beforeSpring) - beforeSpring, 23 * 3600);
  EXPECT_EQ(*helsinki.adding(CalendarUnit::day, 1, beforeAutumn) - beforeAutumn, 25 * 3600);
  // Adding 86400 elapsed seconds to noon on the 28th gives 13:00 on the 29th, still the short day.
  // The two midnights therefore enclose exactly that day.
  EXPECT_EQ(*helsinki.startOfDay(at("2026-03-30T12:00:00+03:00")) -
                *helsinki.startOfDay(beforeSpring + 86400),
            23 * 3600);
}

TEST(Calendar, Adding) {
  struct Case {
    const char* zone;
    const char* start;
    CalendarUnit unit;
    std::int64_t amount;
    const char* expected;
  };
  using enum CalendarUnit;
  // Elapsed and wall-clock units part at a change. One hour after 02:30+02:00 is 04:30+03:00,
  // since 03:30 does not exist, and 60 minutes after the first 03:30 in October is the second
  // 03:30. Adding a day instead picks the first occurrence, even when coming back from the 26th.
  // Month amounts carry across years in both directions: January 2026 less 13 months is December
  // 2024.
  const Case cases[] = {
      // Days and weeks keep the wall time across clock changes.
      {"Europe/Helsinki", "2026-03-28T12:00:00+02:00", day, 1, "2026-03-29T12:00:00+03:00"},
      {"Europe/Helsinki", "2026-03-29T12:00:00+03:00", day, -1, "2026-03-28T12:00:00+02:00"},
      {"Europe/Helsinki", "2026-10-24T12:00:00+03:00", day, 1, "2026-10-25T12:00:00+02:00"},
      {"Europe/Helsinki", "2026-10-20T09:00:00+03:00", weekOfYear, 1, "2026-10-27T09:00:00+02:00"},
      // Landing on a repeated time takes its first occurrence, from either side.
      {"Europe/Helsinki", "2026-10-24T03:30:00+03:00", day, 1, "2026-10-25T03:30:00+03:00"},
      {"Europe/Helsinki", "2026-10-26T03:30:00+02:00", day, -1, "2026-10-25T03:30:00+03:00"},
      // Landing on a skipped time moves to the next existing one.
      {"Europe/Helsinki", "2026-03-28T03:30:00+02:00", day, 1, "2026-03-29T04:00:00+03:00"},
      // Hours, minutes and seconds are elapsed time.
      {"Europe/Helsinki", "2026-03-29T02:30:00+02:00", hour, 1, "2026-03-29T04:30:00+03:00"},
      {"Europe/Helsinki", "2026-10-25T03:30:00+03:00", minute, 60, "2026-10-25T03:30:00+02:00"},
      {"Asia/Tokyo", "2026-12-31T23:59:59+09:00", second, 1, "2027-01-01T00:00:00+09:00"},
      // Months and years clamp the day to the end of the month.
      {"Asia/Tokyo", "2026-01-31T10:00:00+09:00", month, 1, "2026-02-28T10:00:00+09:00"},
      {"Asia/Tokyo", "2024-01-31T10:00:00+09:00", month, 1, "2024-02-29T10:00:00+09:00"},
      {"Asia/Tokyo", "2026-03-31T10:00:00+09:00", month, -1, "2026-02-28T10:00:00+09:00"},
      {"Asia/Tokyo", "2026-05-31T10:00:00+09:00", month, 1, "2026-06-30T10:00:00+09:00"},
      {"Asia/Tokyo", "2026-12-15T10:00:00+09:00", month, 1, "2027-01-15T10:00:00+09:00"},
      {"Asia/Tokyo", "2026-01-15T10:00:00+09:00", month, -13, "2024-12-15T10:00:00+09:00"},
      {"Asia/Tokyo", "2024-02-29T10:00:00+09:00", year, 1, "2025-02-28T10:00:00+09:00"},
      {"Asia/Tokyo", "2024-02-29T10:00:00+09:00", year, 4, "2028-02-29T10:00:00+09:00"},
      {"Europe/Helsinki", "2026-02-28T12:00:00+02:00", month, 5, "2026-07-28T12:00:00+03:00"},
  };
  for (const auto& c : cases) {
    const Calendar calendar = zone(c.zone);
    EXPECT_EQ(written(calendar.adding(c.unit, c.amount, at(c.start)), calendar), c.expected)
        << c.zone << " " << c.start << " + " << c.amount;
  }
  // The fraction of a second is carried along.
  EXPECT_EQ(zone("Asia/Tokyo").adding(CalendarUnit::month, 1, at("2026-01-31T10:00:00.25+09:00")),
            at("2026-02-28T10:00:00.25+09:00"));
}

TEST(Calendar, AddingRefusesAmountsOutOfRange) {
  using enum CalendarUnit;
  const Calendar tokyo = zone("Asia/Tokyo");
  const Date start = at("2026-12-21T10:00:00+09:00");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The extremes overflow 64 bits once scaled to a smaller unit, and the minimum cannot even be
  // negated. Such amounts must give none, not a wrapped date. The NaN case uses an amount of 1, so
  // the date alone causes the refusal.
  for (const CalendarUnit unit : {second, minute, hour, day, weekOfYear, month, year}) {
    EXPECT_EQ(tokyo.adding(unit, max, start), std::nullopt) << static_cast<int>(unit);
    EXPECT_EQ(tokyo.adding(unit, min, start), std::nullopt) << static_cast<int>(unit);
    EXPECT_EQ(tokyo.adding(unit, 1, std::nan("")), std::nullopt) << static_cast<int>(unit);
  }
  // Each just past about 3.2 million years, or past ICU's 32-bit fields.
  const std::pair<CalendarUnit, std::int64_t> beyond[] = {
      {second, 200'000'000'000'000}, {minute, -2'000'000'000'000}, {hour, 30'000'000'000},
      {day, 1'200'000'000},          {day, std::int64_t{1} << 31},  {weekOfYear, -(std::int64_t{1} << 31)},
      {month, 12 * 4'000'000},       {month, std::int64_t{1} << 31}, {year, 4'000'000},
      {year, -(std::int64_t{1} << 31)},
  };
  // The limit is 10^14 seconds from 1970. 1,200,000,000 days are 1.0368 * 10^14 seconds, so they
  // exceed it although the number fits in 32 bits; 2^31 is one past the largest signed 32-bit
  // value.
  for (const auto& [unit, amount] : beyond) {
    EXPECT_EQ(tokyo.adding(unit, amount, start), std::nullopt) << static_cast<int>(unit) << " " << amount;
  }
  // Large amounts that stay in range still work.
  EXPECT_EQ(written(tokyo.adding(year, 100'000, start), tokyo), "102026-12-21T10:00:00+09:00");
  // 800,000,000 days are 6.912 * 10^13 seconds, within the limit.
  EXPECT_NE(tokyo.adding(day, 800'000'000, start), std::nullopt);
  // The same 2^31 that is refused for days is accepted for hours: it is only about 245,000 years,
  // so hour amounts must not be held to 32 bits.
  EXPECT_NE(tokyo.adding(hour, std::int64_t{1} << 31, start), std::nullopt);
}

TEST(Calendar, StartOfWeek) {
  struct Case {
    const char* zone;
    const char* instant;
    int firstWeekday;
    const char* expected;
  };
  // Sunday 27 December ends a week that begins on Monday, so it goes back six days to the 21st;
  // with Sunday first it starts its own week. The 1 January case crosses into the previous year,
  // and the Helsinki case crosses the clock change, so its result has the winter offset.
  const Case cases[] = {
      {"Asia/Tokyo", "2026-12-21T10:00:00+09:00", 2, "2026-12-21T00:00:00+09:00"},
      {"Asia/Tokyo", "2026-12-27T23:59:59+09:00", 2, "2026-12-21T00:00:00+09:00"},
      {"Asia/Tokyo", "2026-12-27T23:59:59+09:00", 1, "2026-12-27T00:00:00+09:00"},
      {"Asia/Tokyo", "2026-12-26T12:00:00+09:00", 1, "2026-12-20T00:00:00+09:00"},
      {"Asia/Tokyo", "2027-01-01T12:00:00+09:00", 2, "2026-12-28T00:00:00+09:00"},
      {"Europe/Helsinki", "2026-03-29T12:00:00+03:00", 2, "2026-03-23T00:00:00+02:00"},
  };
  for (const auto& c : cases) {
    const Calendar calendar = zone(c.zone);
    EXPECT_EQ(written(calendar.startOfWeek(at(c.instant), c.firstWeekday), calendar), c.expected)
        << c.instant << " " << c.firstWeekday;
  }
  EXPECT_EQ(zone("Asia/Tokyo").startOfWeek(at("2026-12-21T10:00:00+09:00")),
            at("2026-12-21T00:00:00+09:00"));
  for (const int firstWeekday : {0, 8, -1}) {
    // Date 0 is 2001-01-01 and is supported, so the weekday alone causes the refusal. 0 and 8 lie
    // just outside the accepted range.
    EXPECT_EQ(Calendar::utc().startOfWeek(0, firstWeekday), std::nullopt);
  }
}

TEST(Calendar, SameDayDependsOnTheZone) {
  const Calendar tokyo = zone("Asia/Tokyo");
  EXPECT_TRUE(tokyo.isSameDay(at("2026-12-21T00:00:00+09:00"), at("2026-12-21T23:59:59+09:00")));
  EXPECT_FALSE(tokyo.isSameDay(at("2026-12-21T23:59:59+09:00"), at("2026-12-22T00:00:00+09:00")));
  // 14:00 and 16:00 UTC are 23:00 on the 20th and 01:00 on the 21st in Tokyo, so the same pair
  // gives opposite answers in the two zones.
  EXPECT_FALSE(tokyo.isSameDay(at("2026-12-20T14:00:00Z"), at("2026-12-20T16:00:00Z")));
  EXPECT_TRUE(Calendar::utc().isSameDay(at("2026-12-20T14:00:00Z"), at("2026-12-20T16:00:00Z")));
  // Two unsupported dates must not count as the same day merely because neither has one.
  EXPECT_FALSE(tokyo.isSameDay(std::nan(""), std::nan("")));
}

TEST(Calendar, CopiesWorkFromSeveralThreads) {
  const Calendar helsinki = zone("Europe/Helsinki");
  const Date expected = at("2026-03-29T00:00:00+02:00");
  std::vector<std::thread> threads;
  // Each thread writes its own element, so the counts need no lock. They are read after the joins,
  // which make the writes visible.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `helsinki` is captured by reference and `copy` by value, so the threads use one shared
    // object and separate copies of it at once. `t` must be captured by value, because the loop
    // goes on changing it.
    threads.emplace_back([&, t, copy = helsinki] {
      // 200 minutes reach from midnight to 03:20 of elapsed time, past the change at 180 minutes,
      // so instants on both sides of it must give the same start of day.
      for (int minute = 0; minute < 200; ++minute) {
        const Date instant = expected + minute * 60.0;
        if (helsinki.startOfDay(instant) != expected || copy.startOfDay(instant) != expected) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Calendar, CurrentFollowsTheTZVariable) {
  const char* previous = std::getenv("TZ");
  // The text is copied before the first setenv, which may invalidate the pointer getenv returned.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(Calendar::current().timeZoneID(), "Asia/Tokyo");
  setenv("TZ", "Europe/Helsinki", 1);
  const Calendar current = Calendar::current();
  EXPECT_EQ(current.timeZoneID(), "Europe/Helsinki");
  EXPECT_EQ(current.secondsFromGMT(at("2026-07-01T12:00:00Z")), 10800);
  // Asked again with the last calendar: kept while the zone stays, followed when it moves.
  EXPECT_EQ(Calendar::current(current).timeZoneID(), "Europe/Helsinki");
  setenv("TZ", "America/New_York", 1);
  // Passing the Helsinki calendar after the variable has moved shows that a calendar for another
  // zone is not handed back.
  const Calendar moved = Calendar::current(current);
  EXPECT_EQ(moved.timeZoneID(), "America/New_York");
  EXPECT_EQ(moved.secondsFromGMT(at("2026-07-01T12:00:00Z")), -14400);
  setenv("TZ", "UTC", 1);
  // The offset is compared here, not the identifier, so the check does not depend on which name
  // the zone reports.
  EXPECT_EQ(Calendar::current(moved).secondsFromGMT(at("2026-07-01T12:00:00Z")), 0);
  // Failed EXPECT checks do not leave the test, so this restoration still runs after them and
  // later tests see the earlier zone.
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    // A variable that was not set before must be removed, not left at the last value used here.
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace nuvaro::platform
