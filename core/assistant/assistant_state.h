// The state of an assistant thread and the section of the view that lists
// it; for a commitment thread the state is worked out from the commitment,
// its snooze, the thread's flags, the current instant and the calendar.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/intelligence/action_item.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// The sections of the assistant view, in the order they are shown.
enum class AssistantGroup { needsAction, waiting, snoozed, mine, question, notices, closed };

inline constexpr platform::RawValueTable<AssistantGroup, 7> kAssistantGroupRawValues{{
    {AssistantGroup::needsAction, "needsAction"},
    {AssistantGroup::waiting, "waiting"},
    {AssistantGroup::snoozed, "snoozed"},
    {AssistantGroup::mine, "mine"},
    {AssistantGroup::question, "question"},
    {AssistantGroup::notices, "notices"},
    {AssistantGroup::closed, "closed"},
}};

inline constexpr std::array<AssistantGroup, 7> kAllAssistantGroups{
    AssistantGroup::needsAction, AssistantGroup::waiting, AssistantGroup::snoozed, AssistantGroup::mine,
    AssistantGroup::question,    AssistantGroup::notices, AssistantGroup::closed};

std::string_view rawValue(AssistantGroup group);
// The group whose raw text is exactly `text` (letter case included); none
// for any other text.
std::optional<AssistantGroup> assistantGroupFromRawValue(std::string_view text);
// In JSON the raw text as a string; another type is `wrongType`, another
// text `unknownValue`.
nlohmann::json toJson(AssistantGroup group);
std::expected<AssistantGroup, platform::JsonError> assistantGroupFromJson(const nlohmann::json& value,
                                                                          std::string_view path = {});

// The state of one thread. Equal when the same case with equal values
// (instants compare exactly). No text or JSON form.
struct AssistantState {
  // Finished: the commitment's status when it is done or dismissed; none
  // when the thread was closed while the item stayed open, or it is not
  // about a commitment (or its commitment is missing).
  struct Closed {
    std::optional<ActionStatus> status;
    bool operator==(const Closed&) const = default;
  };
  // Put aside until `until`, which lies after the start of today.
  struct Snoozed {
    platform::Date until = 0;
    bool operator==(const Snoozed&) const = default;
  };
  // The due date has passed; `days` (at least 1) calendar days late.
  struct Overdue {
    std::int64_t days = 1;
    bool operator==(const Overdue&) const = default;
  };
  // The user's own open commitment with nothing pressing; its due instant
  // as stored.
  struct Mine {
    std::optional<platform::Date> due;
    bool operator==(const Mine&) const = default;
  };
  struct DueToday {  // the user's own commitment falls due at the end of today
    bool operator==(const DueToday&) const = default;
  };
  struct SnoozeEnded {  // the snooze ran out (at or before the start of today)
    bool operator==(const SnoozeEnded&) const = default;
  };
  struct AwaitingAnswer {  // the assistant waits for the user's answer
    bool operator==(const AwaitingAnswer&) const = default;
  };
  struct Waiting {  // someone else's commitment: the user waits for them
    bool operator==(const Waiting&) const = default;
  };
  struct Question {
    bool operator==(const Question&) const = default;
  };
  struct Brief {
    bool operator==(const Brief&) const = default;
  };
  struct EventChange {
    bool operator==(const EventChange&) const = default;
  };
  struct WorkflowRun {
    bool operator==(const WorkflowRun&) const = default;
  };

  std::variant<Closed, Snoozed, Overdue, Mine, DueToday, SnoozeEnded, AwaitingAnswer, Waiting, Question, Brief,
               EventChange, WorkflowRun>
      value;

  // The state of a commitment thread. Reads the item's status, owner and due
  // instant; `snoozedUntil` is the item's snooze, `isClosed` and
  // `awaitsAnswer` the thread's flags; days are those of `calendar`. Never
  // question, brief, eventChange or workflowRun.
  static AssistantState forCommitment(const ActionItem& item, std::optional<platform::Date> snoozedUntil, bool isClosed,
                                      bool awaitsAnswer, platform::Date now, const platform::Calendar& calendar);

  // How many calendar days `due` is late at `now`: the whole days from the
  // start of due's day to the start of now's day, plus one (a due instant at
  // today's start gives 1, one during yesterday 2). The day count is 0 when
  // the calendar cannot form those days.
  static std::int64_t overdueDays(platform::Date due, platform::Date now, const platform::Calendar& calendar);

  // True for overdue, dueToday, snoozeEnded and awaitingAnswer.
  bool needsAction() const;
  // The section of the view that lists the state.
  AssistantGroup group() const;

  bool operator==(const AssistantState&) const = default;
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::AssistantGroup> {
  std::size_t operator()(nuvaro::core::AssistantGroup group) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(group));
  }
};
