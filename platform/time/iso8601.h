// ISO 8601 internet date-times ("2026-12-21T10:00:00+09:00") and full dates
// ("2026-12-21"), written in a calendar's zone and parsed strictly.
//
// Dates are in the proleptic Gregorian calendar, as ISO 8601 counts them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::platform {

// `date` as "yyyy-MM-ddTHH:mm:ss" in the calendar's zone followed by its
// offset: "Z" when the offset is zero, otherwise "+09:00" (with ":ss" added
// for a historical offset that has seconds). Fractions of a second are
// dropped (rounded down, before 1970 too). Empty for NaN, infinite or
// unsupported dates.
std::string internetDateTime(Date date, const Calendar& calendar);

// Whether internetDateTime writes `date` (in every calendar alike): false
// exactly where it gives empty text.
bool internetDateTimeWritable(Date date);

// The instant written as "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "±hh:mm",
// with an optional ".fraction" (1 to 9 digits) after the seconds only when
// `allowFractionalSeconds`. Years 0001–9999; every field must be in range
// (no month 13, 30 February, hour 24 or second 60). None for anything else,
// including lower-case "t"/"z", spaces and missing fields.
std::optional<Date> parseInternetDateTime(std::string_view text,
                                          bool allowFractionalSeconds = false);

// The day of `date` in the calendar's zone as "yyyy-MM-dd". Empty for NaN,
// infinite or unsupported dates.
std::string fullDate(Date date, const Calendar& calendar);

}  // namespace nuvaro::platform
