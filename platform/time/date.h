// Instants: `Date` (seconds since 2001-01-01 00:00:00 UTC) and its conversions
// to the millisecond and second counts since 1970 that stored rows use.
#pragma once

#include <cstdint>
#include <optional>

namespace nuvaro::platform {

// An instant as seconds since 2001-01-01 00:00:00 UTC (fractions allowed).
using Date = double;

// Seconds between 1970-01-01 00:00:00 UTC and 2001-01-01 00:00:00 UTC.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Calendar operations (calendar.h, iso8601.h) handle instants strictly within
// this many milliseconds of 1970, about 3.17 million years either way.
inline constexpr double kCalendarMillisecondsLimit = 1e17;

// The instant as whole milliseconds since 1970, rounded half away from zero
// (before 1970 too). None when `date` is NaN or infinite or the count does
// not fit in 64 bits.
std::optional<std::int64_t> millisecondsSince1970(Date date);

// The instant `milliseconds` after (or before) 1970-01-01 00:00:00 UTC.
Date dateFromMillisecondsSince1970(std::int64_t milliseconds);

// The instant as whole seconds since 1970, rounded down (so an instant half a
// second before 1970 gives -1). None when `date` is NaN or infinite or the
// count does not fit in 64 bits.
std::optional<std::int64_t> wholeSecondsSince1970(Date date);

}  // namespace nuvaro::platform
