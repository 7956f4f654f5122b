#include "platform/time/date.h"

#include <cmath>

namespace nuvaro::platform {
namespace {

// 2^63: the first double beyond the range of std::int64_t.
constexpr double kInt64Bound = 9223372036854775808.0;

std::optional<std::int64_t> wholeNumberInInt64(double value) {
  if (!(value >= -kInt64Bound && value < kInt64Bound)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> millisecondsSince1970(Date date) {
  // The same steps as reading the interval since 1970 and scaling it, so the
  // stored count agrees bit for bit with other writers of these rows.
  const double milliseconds = (date + kSecondsFrom1970To2001) * 1000.0;
  if (!std::isfinite(milliseconds)) return std::nullopt;
  return wholeNumberInInt64(std::round(milliseconds));
}

Date dateFromMillisecondsSince1970(std::int64_t milliseconds) {
  return static_cast<double>(milliseconds) / 1000.0 - kSecondsFrom1970To2001;
}

std::optional<std::int64_t> wholeSecondsSince1970(Date date) {
  if (!std::isfinite(date)) return std::nullopt;
  // Rounding before the shift keeps it exact: adding 978307200 to a tiny
  // negative fraction would round it up to the whole second.
  const double seconds = std::floor(date) + kSecondsFrom1970To2001;
  return wholeNumberInInt64(seconds);
}

}  // namespace nuvaro::platform
