/*
 * Implements comparison, raw-text lookup and the recursive walks over workflow steps. A step's
 * kind is never stored but computed from the position of its body in the variant, which the
 * assertions below tie to the enum. Comparison, containsExit and flattened all descend through
 * branch lanes, so their recursion is as deep as the nesting.
 */
#include "core/automation/workflow_step.h"

#include <algorithm>
#include <type_traits>

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

// kind() casts the variant index to the enum, so both lists need the same length and order. The
// size check misses a swap; the next two pin branch at index 5 and readConnector at 9. The other
// positions rely on the lists being edited together.
static_assert(std::variant_size_v<WorkflowStep::Body> == kAllWorkflowStepKinds.size());
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(WorkflowStepKind::branch), WorkflowStep::Body>,
                   WorkflowStep::Branch>);
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(WorkflowStepKind::readConnector), WorkflowStep::Body>,
              WorkflowStep::ReadConnector>);

// Appends in depth-first order: a write, a branch with lanes [decide] and [exit], then a filter
// come out as write, branch, decide, exit, filter. `into` must not be the vector being walked,
// since push_back can move its elements.
void appendFlattened(const std::vector<WorkflowStep>& steps, std::vector<WorkflowStep>& into) {
  for (const WorkflowStep& step : steps) {
    into.push_back(step);
    // Points into the input step, not the copy just appended, whose address may change as `into`
    // grows during the recursion.
    if (const auto* branch = std::get_if<WorkflowStep::Branch>(&step.body)) {
      for (const WorkflowStep::Lane& lane : branch->lanes) appendFlattened(lane.steps, into);
    }
  }
}

}  // namespace

std::string_view rawValue(WorkflowStepKind kind) { return platform::rawValue(kWorkflowStepKindRawValues, kind); }

std::optional<WorkflowStepKind> workflowStepKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kWorkflowStepKindRawValues, text);
}

std::string_view rawValue(WorkflowExit exit) { return platform::rawValue(kWorkflowExitRawValues, exit); }

std::optional<WorkflowExit> workflowExitFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kWorkflowExitRawValues, text);
}

std::optional<WebhookDestination> webhookDestination(WorkflowExit exit) {
  switch (exit) {
    case WorkflowExit::slack:
      return WebhookDestination::slack;
    case WorkflowExit::discord:
      return WebhookDestination::discord;
    // An exit added to the enum lands here and has no webhook until it gets its own case.
    default:
      return std::nullopt;
  }
}

bool SessionQuery::operator==(const SessionQuery& other) const {
  return period == other.period && platform::canonicallyEqualOptional(counterpart, other.counterpart) &&
         platform::canonicallyEqualOptional(appName, other.appName) && onlyWithMe == other.onlyWithMe;
}

bool CommitmentQuery::operator==(const CommitmentQuery& other) const {
  return owner == other.owner && groups == other.groups && platform::canonicallyEqualOptional(counterpart, other.counterpart) &&
         scope == other.scope;
}

std::string_view rawValue(CommitmentQuery::Scope scope) {
  return platform::rawValue(kCommitmentQueryScopeRawValues, scope);
}

std::optional<CommitmentQuery::Scope> commitmentQueryScopeFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kCommitmentQueryScopeRawValues, text);
}

bool WorkflowStep::Decide::operator==(const Decide& other) const {
  return platform::canonicallyEqual(prompt, other.prompt) && platform::canonicallyEqualLists(options, other.options);
}

bool WorkflowStep::Write::operator==(const Write& other) const { return platform::canonicallyEqual(prompt, other.prompt); }

bool WorkflowStep::BranchCondition::Choice::operator==(const Choice& other) const {
  return platform::canonicallyEqual(stepID, other.stepID);
}

// Compares whole steps, so nested lanes are compared to their full depth.
bool WorkflowStep::Lane::operator==(const Lane& other) const { return steps == other.steps; }

WorkflowStepKind WorkflowStep::kind() const { return static_cast<WorkflowStepKind>(body.index()); }

bool WorkflowStep::operator==(const WorkflowStep& other) const {
  // The size check must come first: std::equal below takes no end for the second map and would run
  // past it if that map were shorter.
  if (!platform::canonicallyEqual(id, other.id) || !(body == other.body) || webhooks.size() != other.webhooks.size()) return false;
  // Both maps are sorted by destination, so equal maps line up pair by pair.
  return std::equal(webhooks.begin(), webhooks.end(), other.webhooks.begin(),
                    [](const auto& a, const auto& b) { return a.first == b.first && platform::canonicallyEqual(a.second, b.second); });
}

// Returns at the first match. Only branches hold further steps, so other kinds are passed over.
bool WorkflowStep::containsExit(WorkflowExit exit, const std::vector<WorkflowStep>& steps) {
  for (const WorkflowStep& step : steps) {
    if (const auto* exitStep = std::get_if<Exit>(&step.body)) {
      if (std::find(exitStep->exits.begin(), exitStep->exits.end(), exit) != exitStep->exits.end()) return true;
    } else if (const auto* branch = std::get_if<Branch>(&step.body)) {
      for (const Lane& lane : branch->lanes) {
        if (containsExit(exit, lane.steps)) return true;
      }
    }
  }
  return false;
}

std::vector<WorkflowStep> WorkflowStep::flattened(const std::vector<WorkflowStep>& steps) {
  std::vector<WorkflowStep> all;
  appendFlattened(steps, all);
  return all;
}

}  // namespace nuvaro::core
