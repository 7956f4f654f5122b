#include "core/memory/brain_input.h"

#include <string>

#include "core/common/raw_value_json.h"

namespace nuvaro::core {
namespace {

struct InputNames {
  std::string_view service;
  std::string_view display;
  std::string_view settingsKey;
  std::optional<CloudProvider> provider;
  std::optional<std::string_view> tool;
};

const InputNames& names(BrainInput input) {
  static const InputNames meetings{"nuvaro-meeting", "会議", "brain_input_meetings_enabled", std::nullopt, std::nullopt};
  static const InputNames claudeCode{"claude-code", "Claude Code の会話", "brain_input_claude_code_enabled",
                                     CloudProvider::anthropic, "claude"};
  static const InputNames codex{"codex", "Codex の会話", "brain_input_codex_enabled", CloudProvider::openai, "codex"};
  switch (input) {
    case BrainInput::claudeCode: return claudeCode;
    case BrainInput::codex: return codex;
    case BrainInput::meetings: break;
  }
  return meetings;
}

// 03:00:00 on the calendar day of `date` (the next existing time in a
// daylight-saving gap, the first of two when repeated); `date` itself when
// the calendar cannot say.
platform::Date dayStartCandidate(platform::Date date, const platform::Calendar& calendar) {
  const platform::DateComponents parts = calendar.components(date);
  if (!parts.year || !parts.month || !parts.day) return date;
  auto candidate = calendar.date(
      {.year = parts.year, .month = parts.month, .day = parts.day, .hour = kBrainDayStartHour, .minute = 0, .second = 0});
  return candidate.value_or(date);
}

// The memory-day start of the day `days` away from `dayStart`'s day. The
// day is stepped first and 03:00 found on it afresh: stepping the start
// itself would keep a wall time that a clock change moved (04:00 after a
// skipped 03:00), an hour off on the neighbouring day.
platform::Date neighbouringDayStart(platform::Date dayStart, int days, const platform::Calendar& calendar) {
  auto day = calendar.adding(platform::CalendarUnit::day, days, dayStart);
  if (!day) return dayStart;
  return dayStartCandidate(*day, calendar);
}

}  // namespace

std::string_view rawValue(BrainInput input) { return platform::rawValue(kBrainInputRawValues, input); }

std::optional<BrainInput> brainInputFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainInputRawValues, text);
}

std::string_view serviceName(BrainInput input) { return names(input).service; }
std::string_view displayName(BrainInput input) { return names(input).display; }
std::string_view settingsKey(BrainInput input) { return names(input).settingsKey; }
std::optional<CloudProvider> provider(BrainInput input) { return names(input).provider; }
std::optional<std::string_view> toolName(BrainInput input) { return names(input).tool; }

nlohmann::json toJson(BrainInput input) { return std::string(rawValue(input)); }

std::expected<BrainInput, platform::JsonError> brainInputFromJson(const nlohmann::json& value, std::string_view path) {
  return rawValueFromJson(kBrainInputRawValues, value, path);
}

bool isBrainInputDue(platform::Date now, std::optional<platform::Date> last, platform::Date fallback,
                     const platform::Calendar& calendar) {
  const platform::Date candidate = dayStartCandidate(now, calendar);
  const platform::Date start = candidate <= now ? candidate : neighbouringDayStart(candidate, -1, calendar);
  return last.value_or(fallback) < start;
}

platform::Date nextBrainDayStart(platform::Date date, const platform::Calendar& calendar) {
  const platform::Date candidate = dayStartCandidate(date, calendar);
  if (candidate > date) return candidate;
  return neighbouringDayStart(candidate, 1, calendar);
}

}  // namespace nuvaro::core
