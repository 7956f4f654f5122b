/*
 * Pins the conversions between a Date, seconds in a double counted from the start of 2001, and
 * whole counts since 1970. Milliseconds go to the nearest value and whole seconds go down, and
 * both give no value when the result cannot be held. The way back from milliseconds must lose
 * nothing from year 1 to the end of 9999.
 */
#include "platform/time/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nuvaro::platform {
namespace {

TEST(MillisecondsSince1970, ConvertsAndRoundsHalfAwayFromZero) {
  // 0.0625 s is exact in binary, so ±62.5 ms are true ties.
  struct Case {
    Date date;
    std::int64_t expected;
  };
  // Rounding a tie up would give -62 for the -62.5 ms row, and rounding to even would give 62 for
  // +62.5 ms.
  const Case cases[] = {
      {0, 978'307'200'000},
      {-kSecondsFrom1970To2001, 0},
      {1.5, 978'307'201'500},
      {0.0625, 978'307'200'063},
      {-kSecondsFrom1970To2001 + 0.0625, 63},
      {-kSecondsFrom1970To2001 - 0.0625, -63},
      {-kSecondsFrom1970To2001 - 0.0004, 0},
      {-kSecondsFrom1970To2001 - 0.0006, -1},
      {-kSecondsFrom1970To2001 - 86'400.25, -86'400'250},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(millisecondsSince1970(c.date), c.expected) << c.date;
  }
}

TEST(MillisecondsSince1970, RefusesNonFiniteAndOutOfRange) {
  // 1e16 s is 1e19 ms, past the 64-bit limit of about 9.22e18, while 9e15 s still fits. As whole
  // seconds 1e16 would fit, so that check needs 1e19.
  for (const Date date : {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e16, -1e16, 1e300}) {
    EXPECT_EQ(millisecondsSince1970(date), std::nullopt) << date;
  }
  for (const Date date : {std::numeric_limits<double>::quiet_NaN(), 1e19, -1e19}) {
    EXPECT_EQ(wholeSecondsSince1970(date), std::nullopt) << date;
  }
  EXPECT_NE(millisecondsSince1970(9e15), std::nullopt);
}

TEST(DateFromMillisecondsSince1970, RoundTripsThroughMilliseconds) {
  // Near year 9999 neighbouring doubles lie about 0.00003 s apart, far less than half a
  // millisecond, so rounding recovers the exact count.
  for (const std::int64_t milliseconds :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1}, std::int64_t{-999},
        std::int64_t{1'767'225'600'123}, std::int64_t{-62'135'596'800'000},
        std::int64_t{253'402'300'799'999}}) {
    const Date date = dateFromMillisecondsSince1970(milliseconds);
    EXPECT_EQ(millisecondsSince1970(date), milliseconds) << milliseconds;
  }
  EXPECT_EQ(dateFromMillisecondsSince1970(978'307'200'000), 0.0);
}

TEST(WholeSecondsSince1970, RoundsDown) {
  EXPECT_EQ(wholeSecondsSince1970(0), 978'307'200);
  EXPECT_EQ(wholeSecondsSince1970(0.999), 978'307'200);
  // Adding 978,307,200 to -1e-9 first would round the tiny part away and give 978,307,200, so the
  // rounding down has to come before the shift to 1970.
  EXPECT_EQ(wholeSecondsSince1970(-1e-9), 978'307'199);
  EXPECT_EQ(wholeSecondsSince1970(-kSecondsFrom1970To2001 - 0.5), -1);
}

}  // namespace
}  // namespace nuvaro::platform
