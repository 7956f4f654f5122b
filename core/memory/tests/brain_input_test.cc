#include "core/memory/brain_input.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

using platform::Calendar;
using platform::Date;

Date at(const Calendar& calendar, int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return *calendar.date({.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second});
}

TEST(BrainInput, NamesOfTheFeeds) {
  EXPECT_EQ(brainInputFromRawValue("claude_code"), BrainInput::claudeCode);
  for (std::string_view text : {"claude-code", "", "Codex", "meetings "}) EXPECT_EQ(brainInputFromRawValue(text), std::nullopt);
  EXPECT_EQ(serviceName(BrainInput::meetings), "nuvaro-meeting");
  EXPECT_EQ(serviceName(BrainInput::claudeCode), "claude-code");
  EXPECT_EQ(displayName(BrainInput::codex), "Codex の会話");
  EXPECT_EQ(settingsKey(BrainInput::codex), "brain_input_codex_enabled");
  EXPECT_EQ(settingsKey(BrainInput::claudeCode), "brain_input_claude_code_enabled");
  EXPECT_EQ(provider(BrainInput::claudeCode), CloudProvider::anthropic);
  EXPECT_EQ(provider(BrainInput::meetings), std::nullopt);
  EXPECT_EQ(toolName(BrainInput::codex), "codex");
  EXPECT_EQ(brainInputFromJson(toJson(BrainInput::meetings)), BrainInput::meetings);
  EXPECT_EQ(brainInputFromJson("nuvaro-meeting").error().kind, platform::JsonErrorKind::unknownValue);
}

TEST(BrainInput, TheMemoryDayStartsAtThree) {
  const Calendar tokyo = *Calendar::inTimeZone("Asia/Tokyo");
  const Date three = at(tokyo, 2026, 5, 10, 3);
  EXPECT_TRUE(isBrainInputDue(three, at(tokyo, 2026, 5, 10, 2, 59, 59), 0, tokyo));
  EXPECT_FALSE(isBrainInputDue(three, three, 0, tokyo));

  const Date halfPastOne = at(tokyo, 2026, 5, 10, 1, 30);
  EXPECT_FALSE(isBrainInputDue(halfPastOne, at(tokyo, 2026, 5, 9, 4), 0, tokyo));
  EXPECT_TRUE(isBrainInputDue(halfPastOne, at(tokyo, 2026, 5, 9, 2, 30), 0, tokyo));
  // Without a last run the fallback decides; a last run wins over a later fallback.
  EXPECT_TRUE(isBrainInputDue(three, std::nullopt, at(tokyo, 2026, 5, 9, 12), tokyo));
  EXPECT_TRUE(isBrainInputDue(three, at(tokyo, 2026, 5, 9, 12), three + 100, tokyo));

  EXPECT_EQ(nextBrainDayStart(at(tokyo, 2026, 5, 10, 2, 59, 59), tokyo), three);
  EXPECT_EQ(nextBrainDayStart(three, tokyo), at(tokyo, 2026, 5, 11, 3));
  EXPECT_EQ(nextBrainDayStart(three + 1, tokyo), at(tokyo, 2026, 5, 11, 3));
  EXPECT_EQ(nextBrainDayStart(at(tokyo, 2026, 12, 31, 23), tokyo), at(tokyo, 2027, 1, 1, 3));
}

// In Helsinki the clocks go from 03:00 to 04:00 on the last Sunday of March.
TEST(BrainInput, ASkippedThreeOClockMovesToTheNextExistingTime) {
  const Calendar helsinki = *Calendar::inTimeZone("Europe/Helsinki");
  const Date four = at(helsinki, 2026, 3, 29, 4);
  EXPECT_EQ(nextBrainDayStart(at(helsinki, 2026, 3, 29, 1), helsinki), four);
  EXPECT_EQ(nextBrainDayStart(four, helsinki), at(helsinki, 2026, 3, 30, 3));
  EXPECT_TRUE(isBrainInputDue(four, four - 1, 0, helsinki));
  EXPECT_FALSE(isBrainInputDue(four + 60, four, 0, helsinki));
  // The neighbouring days start at 03:00 again, not at the 04:00 of the
  // skipped day: a run at 03:30 the day before is the same memory day as
  // 01:30 on the day of the change.
  EXPECT_FALSE(isBrainInputDue(at(helsinki, 2026, 3, 29, 1, 30), at(helsinki, 2026, 3, 28, 3, 30), 0, helsinki));
  EXPECT_TRUE(isBrainInputDue(at(helsinki, 2026, 3, 29, 1, 30), at(helsinki, 2026, 3, 28, 2, 59), 0, helsinki));
}

}  // namespace
}  // namespace nuvaro::core
