/*
 * Checks how a commitment gets its one display state from status, snooze, due date, owner and two
 * flags. forCommitment() tests the conditions in a fixed order and the first match wins, so many
 * rows satisfy several conditions at once to pin that order. Days are those of the passed
 * calendar, which matters around midnight and clock changes. The state then maps to a group, and
 * needsAction() has to agree with that group.
 */
#include "core/assistant/assistant_state.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvaro::core {
namespace {

using platform::Calendar;
using platform::Date;
using State = AssistantState;

Calendar zone(std::string_view id) { return Calendar::inTimeZone(id).value(); }

// Builds the instant from wall-clock fields in the given calendar's zone; left at their defaults,
// the time fields mean midnight, the start of that day.
Date at(const Calendar& calendar, int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return calendar.date({.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second})
      .value();
}

// Id and text are fixed because the states are expected to depend only on status, owner and due
// date.
ActionItem item(ActionStatus status, ActionOwner owner, std::optional<Date> dueAt) {
  ActionItem result;
  result.id = "A1";
  result.text = "send the deck";
  result.status = status;
  result.owner = owner;
  result.dueAt = dueAt;
  return result;
}

// The order is: closed, snoozed, overdue, due today, snooze ended, awaiting an answer, then mine
// or waiting by owner. Overdue applies to both owners, due today only to my own items. Someone
// else's item due at tomorrow's start therefore falls through to Waiting, or to SnoozeEnded or
// AwaitingAnswer if those apply.
TEST(AssistantStateTest, CommitmentStatesInTestOrder) {
  const Calendar tokyo = zone("Asia/Tokyo");
  // At 18:00 the current time lies well inside the day, so rows can tell a comparison with now
  // from one with the day's start. A snooze until 15:00 has passed by the clock but still holds,
  // because it is measured against today's start.
  const Date now = at(tokyo, 2026, 3, 10, 18);
  const Date todayStart = at(tokyo, 2026, 3, 10);
  // A due date at this instant counts as due today, since midnight marks the end of the day before
  // it. A due time of 18:00 today is not treated that way and gives Mine.
  const Date tomorrowStart = at(tokyo, 2026, 3, 11);
  // The late count includes the due day: 8 March to 10 March is two calendar days apart, which
  // gives Overdue{3}. Due at today's own start already gives 1.
  const Date twoDaysAgoNoon = at(tokyo, 2026, 3, 8, 12);
  const ActionOwner me = ActionOwner::me;
  const ActionOwner them = ActionOwner::them;
  const ActionStatus open = ActionStatus::open;

  const struct {
    std::string_view name;
    ActionItem item;
    std::optional<Date> snoozedUntil;
    bool isClosed;
    bool awaitsAnswer;
    State expected;
  } cases[] = {
      {"done hides snooze and overdue",
       item(ActionStatus::done, me, twoDaysAgoNoon),
       tomorrowStart,
       false,
       true,
       {State::Closed{ActionStatus::done}}},
      {"dismissed",
       item(ActionStatus::dismissed, them, std::nullopt),
       std::nullopt,
       true,
       false,
       {State::Closed{ActionStatus::dismissed}}},
      {"open item in a closed thread",
       item(open, me, twoDaysAgoNoon),
       tomorrowStart,
       true,
       true,
       {State::Closed{std::nullopt}}},
      {"snooze one second after today's start hides overdue",
       item(open, me, twoDaysAgoNoon),
       todayStart + 1,
       false,
       false,
       {State::Snoozed{todayStart + 1}}},
      {"snooze until 15:00 still runs at 18:00",
       item(open, me, std::nullopt),
       at(tokyo, 2026, 3, 10, 15),
       false,
       false,
       {State::Snoozed{at(tokyo, 2026, 3, 10, 15)}}},
      {"snooze at today's start has ended",
       item(open, me, std::nullopt),
       todayStart,
       false,
       false,
       {State::SnoozeEnded{}}},
      {"due at today's start is one day late",
       item(open, me, todayStart),
       std::nullopt,
       false,
       false,
       {State::Overdue{1}}},
      {"due at noon two days ago is three days late",
       item(open, them, twoDaysAgoNoon),
       todayStart,
       false,
       true,
       {State::Overdue{3}}},
      {"due at tomorrow's start is due today",
       item(open, me, tomorrowStart),
       todayStart,
       false,
       true,
       {State::DueToday{}}},
      {"someone else's due today is waiting",
       item(open, them, tomorrowStart),
       std::nullopt,
       false,
       false,
       {State::Waiting{}}},
      {"someone else's due today with an ended snooze",
       item(open, them, tomorrowStart),
       todayStart - 1,
       false,
       true,
       {State::SnoozeEnded{}}},
      {"awaiting outranks ownership",
       item(open, them, tomorrowStart),
       std::nullopt,
       false,
       true,
       {State::AwaitingAnswer{}}},
      {"due at 18:00 today is only mine",
       item(open, me, at(tokyo, 2026, 3, 10, 18)),
       std::nullopt,
       false,
       false,
       {State::Mine{at(tokyo, 2026, 3, 10, 18)}}},
      {"due next week is mine",
       item(open, me, at(tokyo, 2026, 3, 17)),
       std::nullopt,
       false,
       false,
       {State::Mine{at(tokyo, 2026, 3, 17)}}},
      {"no dates, mine", item(open, me, std::nullopt), std::nullopt, false, false, {State::Mine{std::nullopt}}},
      {"no dates, theirs", item(open, them, std::nullopt), std::nullopt, false, false, {State::Waiting{}}},
  };
  for (const auto& c : cases) {
    // isClosed and awaitsAnswer are neighbouring bools, so swapping them would still compile; the
    // rows where they differ catch it.
    EXPECT_EQ(State::forCommitment(c.item, c.snoozedUntil, c.isClosed, c.awaitsAnswer, now, tokyo), c.expected)
        << c.name;
  }
}

TEST(AssistantStateTest, DaysFollowTheCalendarAcrossDaylightSaving) {
  // In Helsinki the clocks go forward on 29 March 2026, so that day has 23 hours.
  const Calendar helsinki = zone("Europe/Helsinki");
  // The due instant is the midnight at which the 23-hour day begins, so it must still count as the
  // end of 28 March.
  const Date now = at(helsinki, 2026, 3, 28, 20);
  const Date tomorrowStart = at(helsinki, 2026, 3, 29);
  const ActionItem dueTomorrowStart = item(ActionStatus::open, ActionOwner::me, tomorrowStart);
  EXPECT_EQ(State::forCommitment(dueTomorrowStart, std::nullopt, false, false, now, helsinki),
            State{State::DueToday{}});

  // Only 35.5 hours pass here, yet the count is 3, as 28 to 30 March is two calendar days plus
  // one. Dividing elapsed seconds by 86400 would give one day too few.
  EXPECT_EQ(State::overdueDays(at(helsinki, 2026, 3, 28, 12), at(helsinki, 2026, 3, 30, 0, 30), helsinki), 3);
  // The autumn change makes 25 October 25 hours long. The span is 26 hours 10 minutes, and the
  // count is again 3.
  EXPECT_EQ(State::overdueDays(at(helsinki, 2026, 10, 24, 23), at(helsinki, 2026, 10, 26, 0, 10), helsinki), 3);
  EXPECT_EQ(State::overdueDays(at(helsinki, 2026, 3, 30), at(helsinki, 2026, 3, 30, 23, 59), helsinki), 1);
  // In another zone the same instants fall on other days.
  const Calendar tokyo = zone("Asia/Tokyo");
  // One hour across Tokyo's midnight gives 2. In UTC both instants fall on 9 March, so a calendar
  // in that zone would give 1.
  EXPECT_EQ(State::overdueDays(at(tokyo, 2026, 3, 9, 23, 30), at(tokyo, 2026, 3, 10, 0, 30), tokyo), 2);
  // The 365 days between the dates plus one; no 29 February lies in between.
  EXPECT_EQ(State::overdueDays(at(tokyo, 2025, 3, 10), at(tokyo, 2026, 3, 10), tokyo), 366);
}

// Four states share the needsAction group, and needsAction() must be true for exactly those. The
// variant index in the failure message shows which state broke.
TEST(AssistantStateTest, GroupsAndNeedsAction) {
  const struct {
    State state;
    AssistantGroup group;
  } cases[] = {
      {{State::Overdue{2}}, AssistantGroup::needsAction},
      {{State::DueToday{}}, AssistantGroup::needsAction},
      {{State::SnoozeEnded{}}, AssistantGroup::needsAction},
      {{State::AwaitingAnswer{}}, AssistantGroup::needsAction},
      {{State::Waiting{}}, AssistantGroup::waiting},
      {{State::Snoozed{5}}, AssistantGroup::snoozed},
      {{State::Mine{}}, AssistantGroup::mine},
      {{State::Question{}}, AssistantGroup::question},
      {{State::Brief{}}, AssistantGroup::notices},
      {{State::EventChange{}}, AssistantGroup::notices},
      {{State::WorkflowRun{}}, AssistantGroup::notices},
      {{State::Closed{}}, AssistantGroup::closed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.group(), c.group) << c.state.value.index();
    EXPECT_EQ(c.state.needsAction(), c.group == AssistantGroup::needsAction) << c.state.value.index();
  }
  // An open item in a closed thread has no closing status, and that must stay distinct from an
  // item closed as done.
  EXPECT_NE(State{State::Closed{}}, State{State::Closed{ActionStatus::done}});
}

TEST(AssistantStateTest, GroupRawTextsAreExact) {
  // Joining the raw texts pins both their spelling and the order of kAllAssistantGroups. Each text
  // adds one space, hence the trailing space in the expected string.
  std::string order;
  for (AssistantGroup group : kAllAssistantGroups) {
    EXPECT_EQ(assistantGroupFromRawValue(rawValue(group)), group);
    order += std::string(rawValue(group)) + " ";
  }
  EXPECT_EQ(order, "needsAction waiting snoozed mine question notices closed ");
  EXPECT_EQ(assistantGroupFromRawValue("NeedsAction"), std::nullopt);
  EXPECT_EQ(assistantGroupFromRawValue("needsaction"), std::nullopt);
  EXPECT_EQ(assistantGroupFromJson(nlohmann::json("notices")), AssistantGroup::notices);
  EXPECT_FALSE(assistantGroupFromJson(nlohmann::json("Notices")).has_value());
}

}  // namespace
}  // namespace nuvaro::core
