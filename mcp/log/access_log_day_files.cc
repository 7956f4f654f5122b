// Day file names of the access log: "yyyy-MM-dd.jsonl" of the local day.
#include <cstdio>

#include "mcp/log/access_log.h"

namespace nuvaro::mcp {
namespace {

constexpr std::string_view kDayFileSuffix = ".jsonl";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the ASCII digits text[start, start + count); the caller has
// checked they are digits.
int digitsValue(std::string_view text, std::size_t start, std::size_t count) {
  int value = 0;
  for (std::size_t i = start; i < start + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

std::optional<std::string> MCPAccessLog::dayFileName(platform::Date date, const platform::Calendar& calendar) {
  const platform::DateComponents parts = calendar.components(date);
  if (!parts.year || !parts.month || !parts.day) return std::nullopt;
  char name[64];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d.jsonl", *parts.year, *parts.month, *parts.day);
  return std::string(name);
}

std::optional<platform::Date> MCPAccessLog::dayOfFileName(std::string_view name, const platform::Calendar& calendar) {
  // Exactly dddd-dd-dd.jsonl; digits of other scripts do not read as numbers.
  constexpr std::size_t kLength = 10 + kDayFileSuffix.size();
  if (name.size() != kLength || !name.ends_with(kDayFileSuffix)) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool ok = (i == 4 || i == 7) ? name[i] == '-' : isAsciiDigit(name[i]);
    if (!ok) return std::nullopt;
  }
  auto day = calendar.date({.year = digitsValue(name, 0, 4), .month = digitsValue(name, 5, 2), .day = digitsValue(name, 8, 2)});
  if (!day) return std::nullopt;
  return calendar.startOfDay(*day);
}

}  // namespace nuvaro::mcp
