#include "core/assistant/assistant_state.h"

#include <cmath>
#include <type_traits>

#include "core/common/raw_value_json.h"

namespace nuvaro::core {
namespace {

using platform::Calendar;
using platform::CalendarUnit;
using platform::Date;

// The day component of the calendar difference between two day starts, the
// way a calendar counts it: the largest whole number of days that, added to
// `from`, does not pass `to` (towards zero when `to` is earlier). Counted in
// calendar days, so a daylight-saving change in between does not shift it.
// None when the calendar cannot form the dates.
std::optional<std::int64_t> wholeDaysBetween(Date from, Date to, const Calendar& calendar) {
  const double seconds = to - from;
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return std::nullopt;
  // Calendar days differ from 86400 seconds by at most a few hours, so the
  // answer lies within one day of the estimate; the scan checks both sides.
  const std::int64_t estimate = std::llround(seconds / 86400.0);
  std::optional<std::int64_t> days;
  for (std::int64_t n = estimate - 2; n <= estimate + 2; ++n) {
    auto at = calendar.adding(CalendarUnit::day, n, from);
    if (!at) return std::nullopt;
    if (to >= from) {
      if (*at <= to) days = n;  // the last that does not pass `to`
    } else if (*at >= to && !days) {
      days = n;  // the first that is not before `to`
    }
  }
  return days;
}

}  // namespace

std::string_view rawValue(AssistantGroup group) { return platform::rawValue(kAssistantGroupRawValues, group); }

std::optional<AssistantGroup> assistantGroupFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAssistantGroupRawValues, text);
}

nlohmann::json toJson(AssistantGroup group) { return rawValueJson(kAssistantGroupRawValues, group); }

std::expected<AssistantGroup, platform::JsonError> assistantGroupFromJson(const nlohmann::json& value,
                                                                          std::string_view path) {
  return rawValueFromJson(kAssistantGroupRawValues, value, path);
}

AssistantState AssistantState::forCommitment(const ActionItem& item, std::optional<Date> snoozedUntil, bool isClosed,
                                             bool awaitsAnswer, Date now, const Calendar& calendar) {
  if (item.status != ActionStatus::open) return {Closed{item.status}};
  if (isClosed) return {Closed{}};

  // An instant the calendar cannot place (NaN, far outside its range) keeps
  // itself as its day's start, so the tests below still give an answer.
  const Date todayStart = calendar.startOfDay(now).value_or(now);
  const Date tomorrowStart = calendar.adding(CalendarUnit::day, 1, todayStart).value_or(todayStart);

  if (snoozedUntil && *snoozedUntil > todayStart) return {Snoozed{*snoozedUntil}};
  if (item.dueAt && *item.dueAt <= todayStart) return {Overdue{overdueDays(*item.dueAt, now, calendar)}};
  if (item.owner == ActionOwner::me && item.dueAt && *item.dueAt == tomorrowStart) return {DueToday{}};
  if (snoozedUntil) return {SnoozeEnded{}};
  if (awaitsAnswer) return {AwaitingAnswer{}};
  if (item.owner == ActionOwner::them) return {Waiting{}};
  return {Mine{item.dueAt}};
}

std::int64_t AssistantState::overdueDays(Date due, Date now, const Calendar& calendar) {
  std::int64_t days = 0;
  auto dueDay = calendar.startOfDay(due);
  auto today = calendar.startOfDay(now);
  if (dueDay && today) days = wholeDaysBetween(*dueDay, *today, calendar).value_or(0);
  return days + 1;
}

bool AssistantState::needsAction() const { return group() == AssistantGroup::needsAction; }

AssistantGroup AssistantState::group() const {
  return std::visit(
      [](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, Overdue> || std::is_same_v<S, DueToday> || std::is_same_v<S, SnoozeEnded> ||
                      std::is_same_v<S, AwaitingAnswer>) {
          return AssistantGroup::needsAction;
        } else if constexpr (std::is_same_v<S, Waiting>) {
          return AssistantGroup::waiting;
        } else if constexpr (std::is_same_v<S, Snoozed>) {
          return AssistantGroup::snoozed;
        } else if constexpr (std::is_same_v<S, Mine>) {
          return AssistantGroup::mine;
        } else if constexpr (std::is_same_v<S, Question>) {
          return AssistantGroup::question;
        } else if constexpr (std::is_same_v<S, Brief> || std::is_same_v<S, EventChange> ||
                             std::is_same_v<S, WorkflowRun>) {
          return AssistantGroup::notices;
        } else {
          static_assert(std::is_same_v<S, Closed>);
          return AssistantGroup::closed;
        }
      },
      value);
}

}  // namespace nuvaro::core
