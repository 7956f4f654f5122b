/*
 * Pins how a Date becomes internet date-time text and comes back. The writers use the calendar's
 * zone for both clock and day and drop fractions, and the parser takes one strict form, with a
 * fraction only when its flag allows one. A separate predicate has to agree with the writer on
 * which dates give text. The last test joins writer and parser, so the offset written must be
 * enough to find the same instant again.
 */
#include "platform/time/iso8601.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nuvaro::platform {
namespace {

// 2026-12-21T01:00:00Z.
constexpr Date kWinterSolstice = 819'507'600;

// A failed look-up is recorded with the zone's id and UTC stands in, so the empty optional is not
// dereferenced and the remaining rows still run. An ASSERT could not be used here, since it needs
// a function that returns void.
Calendar zone(std::string_view id) {
  auto calendar = Calendar::inTimeZone(id);
  EXPECT_TRUE(calendar.has_value()) << id;
  return calendar ? *calendar : Calendar::utc();
}

TEST(InternetDateTime, WritesInTheCalendarsZone) {
  struct Case {
    Date date;
    const char* zone;
    const char* dateTime;
    const char* day;
  };
  // The solstice is 01:00 UTC, so New York at -05:00 shows 20:00 on the 20th, and the day text has
  // to move with it. St. John's checks that the sign covers the minutes too: 01:00 less 3:30 is
  // 21:30. The July row for Helsinki expects the summer offset of +03:00.
  const Case cases[] = {
      {0, "UTC", "2001-01-01T00:00:00Z", "2001-01-01"},
      {0, "Asia/Tokyo", "2001-01-01T09:00:00+09:00", "2001-01-01"},
      {kWinterSolstice + 9 * 3600, "Asia/Tokyo", "2026-12-21T19:00:00+09:00", "2026-12-21"},
      {kWinterSolstice, "America/New_York", "2026-12-20T20:00:00-05:00", "2026-12-20"},
      {kWinterSolstice, "Asia/Kolkata", "2026-12-21T06:30:00+05:30", "2026-12-21"},
      {kWinterSolstice, "America/St_Johns", "2026-12-20T21:30:00-03:30", "2026-12-20"},
      {804'556'800, "Europe/Helsinki", "2026-07-01T03:00:00+03:00", "2026-07-01"},
      // Fractions are dropped by rounding down, before 2001 and 1970 too.
      {0.999, "UTC", "2001-01-01T00:00:00Z", "2001-01-01"},
      {-0.5, "UTC", "2000-12-31T23:59:59Z", "2000-12-31"},
      {-kSecondsFrom1970To2001 - 0.001, "UTC", "1969-12-31T23:59:59Z", "1969-12-31"},
      // Historical offsets keep their seconds.
      {-3'187'296'000, "Europe/Helsinki", "1900-01-01T01:39:49+01:39:49", "1900-01-01"},
      {252'423'993'599, "UTC", "9999-12-31T23:59:59Z", "9999-12-31"},
      // The earliest date of the old calendars, 1 January of year 1 in the
      // Julian calendar, is two days earlier in the Gregorian one.
      {-63'114'076'800, "UTC", "0000-12-30T00:00:00Z", "0000-12-30"},
  };
  for (const auto& c : cases) {
    const Calendar calendar = zone(c.zone);
    EXPECT_EQ(internetDateTime(c.date, calendar), c.dateTime) << c.date << " " << c.zone;
    EXPECT_EQ(fullDate(c.date, calendar), c.day) << c.date << " " << c.zone;
  }
  EXPECT_EQ(internetDateTime(std::nan(""), Calendar::utc()), "");
  EXPECT_EQ(fullDate(1e300, Calendar::utc()), "");
}

TEST(InternetDateTime, WritableExactlyWhereItWritesText) {
  const Calendar tokyo = zone("Asia/Tokyo");
  const Date dates[] = {0.0, -0.5, kWinterSolstice, 252'423'993'599.0, 99'999'999'999'999.0, 1e14, -1e14,
                        1e17, 1e300, std::nan(""), std::numeric_limits<double>::infinity()};
  // The predicate takes no calendar, so its answer must hold in a zone nine hours ahead as well as
  // in UTC. A limit applied to the shifted local time would part from one applied to the date
  // itself.
  for (const Date date : dates) {
    EXPECT_EQ(internetDateTimeWritable(date), !internetDateTime(date, tokyo).empty()) << date;
    EXPECT_EQ(internetDateTimeWritable(date), !internetDateTime(date, Calendar::utc()).empty()) << date;
  }
}

TEST(ParseInternetDateTime, AcceptsTheInternetForm) {
  struct Case {
    const char* text;
    Date expected;
  };
  // The first five texts name one instant: 10:00 less 9:00 and 20:00 plus 5:00 both come to 01:00
  // UTC. Year 1 is counted by Gregorian rules, which puts it 172,800 s, or two days, after the
  // earliest row of the writer's table. 2000 has a 29 February because 400 divides it.
  const Case cases[] = {
      {"2026-12-21T10:00:00+09:00", kWinterSolstice},
      {"2026-12-21T01:00:00Z", kWinterSolstice},
      {"2026-12-20T20:00:00-05:00", kWinterSolstice},
      {"2026-12-21T01:00:00-00:00", kWinterSolstice},
      {"2026-12-21T06:30:00+05:30", kWinterSolstice},
      {"2001-01-01T00:00:00Z", 0},
      {"0001-01-01T00:00:00Z", -63'113'904'000},
      {"9999-12-31T23:59:59Z", 252'423'993'599},
      {"2024-02-29T00:00:00Z", 730'857'600},
      {"2000-02-29T00:00:00Z", -26'524'800},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInternetDateTime(c.text), c.expected) << c.text;
    // The flag permits a fraction and does not demand one, so whole seconds read the same either
    // way.
    EXPECT_EQ(parseInternetDateTime(c.text, true), c.expected) << c.text;
  }
}

TEST(ParseInternetDateTime, RefusesEverythingElse) {
  // Text without an offset names no instant, so it is refused rather than read in some default
  // zone. Leap second 60 and hour 24 are refused as well. The writer can give a year 0000, but
  // 0000-01-01 is refused here, so text from that year should not be expected to read back.
  for (const char* text : {
           "", "2026-12-21", "2026-12-21T10:00Z", "2026-12-21T10:00:00",
           "2026-12-21 10:00:00Z", "2026-12-21t10:00:00Z", "2026-12-21T10:00:00z",
           "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2026-12-32T00:00:00Z",
           "2026-12-00T00:00:00Z", "2026-02-29T00:00:00Z", "2026-02-30T00:00:00Z",
           "1900-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-12-21T24:00:00Z",
           "2026-12-21T23:60:00Z", "2026-12-21T23:59:60Z", "0000-01-01T00:00:00Z",
           "10000-01-01T00:00:00Z", "+2026-12-21T10:00:00Z", "2026-1-01T00:00:00Z",
           "20261221T100000Z", "2026-12-21T10:00:00+0900", "2026-12-21T10:00:00+09",
           "2026-12-21T10:00:00+24:00", "2026-12-21T10:00:00+09:60", "2026-12-21T10:00:00Z ",
           " 2026-12-21T10:00:00Z", "2026-12-21T10:00:00+09:00Z", "2026-12-21T10:00:00ZZ",
           "2026-12-21T10:00:00.5Z", "2026-12-21T10:00:00 +09:00", "2026-12-21T1a:00:00Z"}) {
    EXPECT_EQ(parseInternetDateTime(text), std::nullopt) << text;
  }
}

TEST(ParseInternetDateTime, FractionalSecondsOnlyWhenAllowed) {
  struct Case {
    const char* text;
    std::optional<Date> expected;
  };
  // The fraction counts forward in time before 2001 too: 23:59:59.75 is -1 + 0.75 = -0.25. One to
  // nine digits pass, and none or ten are refused. Doubles near the solstice lie about 0.00000012
  // apart and are compared exactly, so the parser has to land on the same double as the sum here.
  const Case cases[] = {
      {"2026-12-21T10:00:00.5+09:00", kWinterSolstice + 0.5},
      {"2026-12-21T01:00:00.250Z", kWinterSolstice + 0.25},
      {"2000-12-31T23:59:59.75Z", -0.25},
      {"2026-12-21T01:00:00.123456789Z", kWinterSolstice + 0.123456789},
      {"2026-12-21T01:00:00Z", kWinterSolstice},
      {"2026-12-21T01:00:00.Z", std::nullopt},
      {"2026-12-21T01:00:00.1234567890Z", std::nullopt},
      {"2026-12-21T01:00:00,5Z", std::nullopt},
      {"2026-12-21T01:00:00.5", std::nullopt},
      {"2026-12-21T01:00.5:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInternetDateTime(c.text, true), c.expected) << c.text;
  }
}

TEST(InternetDateTime, RoundTripsWholeSeconds) {
  const Calendar helsinki = zone("Europe/Helsinki");
  // The fourth date is the moment Helsinki's clocks go forward in March 2026. The last two are an
  // hour apart in October, on either side of the change back: both read 03:30 local time, and only
  // +03:00 against +02:00 tells them apart.
  for (const Date date : {0.0, -1.0, 804'556'800.0, 796'438'800.0, 814'581'000.0, 814'584'600.0}) {
    EXPECT_EQ(parseInternetDateTime(internetDateTime(date, helsinki)), date) << date;
  }
}

}  // namespace
}  // namespace nuvaro::platform
