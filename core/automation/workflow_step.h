// The steps of a workflow: the ten kinds of step, the queries they select
// sessions and commitments by, branches with their lanes, and the places a
// workflow's result can go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/assistant_state.h"
#include "core/assistant/connector_reads.h"
#include "core/automation/webhook_destination.h"
#include "core/intelligence/action_item.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

// Everything here compares field by field: texts by canonical equivalence,
// lists in order, the group set as a set, the webhook map as a map.

enum class WorkflowStepKind {
  findSessions,
  findCommitments,
  decide,
  write,
  filter,
  branch,
  forEach,
  exit,
  findNotes,
  readConnector,
};

inline constexpr platform::RawValueTable<WorkflowStepKind, 10> kWorkflowStepKindRawValues{{
    {WorkflowStepKind::findSessions, "findSessions"},
    {WorkflowStepKind::findCommitments, "findCommitments"},
    {WorkflowStepKind::decide, "decide"},
    {WorkflowStepKind::write, "write"},
    {WorkflowStepKind::filter, "filter"},
    {WorkflowStepKind::branch, "branch"},
    {WorkflowStepKind::forEach, "forEach"},
    {WorkflowStepKind::exit, "exit"},
    {WorkflowStepKind::findNotes, "findNotes"},
    {WorkflowStepKind::readConnector, "readConnector"},
}};

inline constexpr std::array<WorkflowStepKind, 10> kAllWorkflowStepKinds = [] {
  std::array<WorkflowStepKind, 10> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = kWorkflowStepKindRawValues[i].first;
  return all;
}();

std::string_view rawValue(WorkflowStepKind kind);
// The kind whose raw text is exactly `text`; none for any other text.
std::optional<WorkflowStepKind> workflowStepKindFromRawValue(std::string_view text);

// Where a workflow's result can go.
enum class WorkflowExit { conversation, assistant, notification, mail, slack, discord, fileIntoFolder, secondBrain };

inline constexpr platform::RawValueTable<WorkflowExit, 8> kWorkflowExitRawValues{{
    {WorkflowExit::conversation, "conversation"},
    {WorkflowExit::assistant, "assistant"},
    {WorkflowExit::notification, "notification"},
    {WorkflowExit::mail, "mail"},
    {WorkflowExit::slack, "slack"},
    {WorkflowExit::discord, "discord"},
    {WorkflowExit::fileIntoFolder, "fileIntoFolder"},
    {WorkflowExit::secondBrain, "secondBrain"},
}};

inline constexpr std::array<WorkflowExit, 8> kAllWorkflowExits = [] {
  std::array<WorkflowExit, 8> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = kWorkflowExitRawValues[i].first;
  return all;
}();

std::string_view rawValue(WorkflowExit exit);
// The exit whose raw text is exactly `text`; none for any other text.
std::optional<WorkflowExit> workflowExitFromRawValue(std::string_view text);
// The chat webhook an exit posts to: slack and discord map to the
// destination of that name, the other six exits to none.
std::optional<WebhookDestination> webhookDestination(WorkflowExit exit);

// What a step selects sessions by.
struct SessionQuery {
  // The sessions' time window: the last `days` days, or the period the run's
  // trigger gives.
  struct Period {
    struct LastDays {
      std::int64_t days = 0;  // taken as it stands: zero and negatives too
      bool operator==(const LastDays&) const = default;
    };
    struct Trigger {
      bool operator==(const Trigger&) const = default;
    };

    std::variant<LastDays, Trigger> value;

    static Period lastDays(std::int64_t days) { return {LastDays{days}}; }
    static Period trigger() { return {Trigger{}}; }
    bool operator==(const Period&) const = default;
  };

  std::optional<Period> period;  // none: no window given
  std::optional<std::string> counterpart;
  std::optional<std::string> appName;
  bool onlyWithMe = false;

  bool operator==(const SessionQuery& other) const;
};

// What a step selects commitments by.
struct CommitmentQuery {
  // Where to look: the commitments of the step's input sessions, or all
  // open ones.
  enum class Scope { inputSessions, allOpen };

  std::optional<ActionOwner> owner;  // none: both
  std::set<AssistantGroup> groups;   // the view groups the commitments must be in
  std::optional<std::string> counterpart;
  std::optional<Scope> scope;

  bool operator==(const CommitmentQuery& other) const;
};

inline constexpr platform::RawValueTable<CommitmentQuery::Scope, 2> kCommitmentQueryScopeRawValues{{
    {CommitmentQuery::Scope::inputSessions, "inputSessions"},
    {CommitmentQuery::Scope::allOpen, "allOpen"},
}};

std::string_view rawValue(CommitmentQuery::Scope scope);
// The scope whose raw text is exactly `text`; none for any other text.
std::optional<CommitmentQuery::Scope> commitmentQueryScopeFromRawValue(std::string_view text);

// One step of a workflow. Its kind follows from its body, so a step never
// holds a body of another kind.
struct WorkflowStep {
  struct FindSessions {
    SessionQuery query;
    bool operator==(const FindSessions&) const = default;
  };
  struct FindCommitments {
    CommitmentQuery query;
    bool operator==(const FindCommitments&) const = default;
  };
  struct Decide {
    std::string prompt;
    std::vector<std::string> options;
    bool operator==(const Decide& other) const;
  };
  struct Write {
    std::string prompt;
    bool operator==(const Write& other) const;
  };
  // What a filter step matches its items against.
  struct FilterMatch {
    std::variant<SessionQuery, CommitmentQuery> value;  // sessions or commitments
    static FilterMatch sessions(SessionQuery query) { return {std::move(query)}; }
    static FilterMatch commitments(CommitmentQuery query) { return {std::move(query)}; }
    bool operator==(const FilterMatch&) const = default;
  };
  struct Filter {
    std::optional<FilterMatch> match;
    bool stopsWhenEmpty = false;
    bool operator==(const Filter&) const = default;
  };
  // What picks a branch's lane: the choice of the decide step `stepID`, or
  // whether the step's input items are empty.
  struct BranchCondition {
    struct Choice {
      std::string stepID;
      bool operator==(const Choice& other) const;
    };
    struct IsEmpty {
      bool operator==(const IsEmpty&) const = default;
    };
    std::variant<Choice, IsEmpty> value;
    static BranchCondition choice(std::string stepID) { return {Choice{std::move(stepID)}}; }
    static BranchCondition isEmpty() { return {IsEmpty{}}; }
    bool operator==(const BranchCondition&) const = default;
  };
  // Lanes nest steps inside steps, without a depth limit.
  struct Lane {
    std::vector<WorkflowStep> steps;
    bool operator==(const Lane& other) const;
  };
  struct Branch {
    BranchCondition condition;
    std::vector<Lane> lanes;
    bool operator==(const Branch&) const = default;
  };
  struct Exit {
    std::vector<WorkflowExit> exits;
    bool operator==(const Exit&) const = default;
  };
  struct ReadConnector {
    ConnectorRead read;
    bool operator==(const ReadConnector&) const = default;
  };
  struct ForEach {
    bool operator==(const ForEach&) const = default;
  };
  struct FindNotes {
    bool operator==(const FindNotes&) const = default;
  };

  // In the order of WorkflowStepKind, so a body's index is its kind.
  using Body = std::variant<FindSessions, FindCommitments, Decide, Write, Filter, Branch, ForEach, Exit, FindNotes,
                            ReadConnector>;

  std::string id;  // the step's identifier within its workflow
  Body body;
  // The chat webhook address per destination. These are secrets of the
  // user's: never logged, never put into an error or a description.
  std::map<WebhookDestination, std::string> webhooks;

  WorkflowStepKind kind() const;
  bool operator==(const WorkflowStep& other) const;

  // True when an exit step of `steps`, or of any lane of any branch at any
  // depth, lists `exit`. False for an empty list.
  static bool containsExit(WorkflowExit exit, const std::vector<WorkflowStep>& steps);

  // Every step of `steps` and of their lanes, depth first: each step, and
  // right after a branch the flattened steps of its first lane, then of its
  // second, and so on. Nothing is removed or merged; branches keep their
  // lanes.
  static std::vector<WorkflowStep> flattened(const std::vector<WorkflowStep>& steps);
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::WorkflowStepKind> {
  std::size_t operator()(nuvaro::core::WorkflowStepKind kind) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(kind));
  }
};

template <>
struct std::hash<nuvaro::core::WorkflowExit> {
  std::size_t operator()(nuvaro::core::WorkflowExit exit) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(exit));
  }
};
