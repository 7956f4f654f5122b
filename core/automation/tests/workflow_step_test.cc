/*
 * Tests workflow steps as plain values, without JSON: the texts of the enums, the kind derived
 * from a step's body, the search for exits, flattening and equality. Small builders make write,
 * exit and branch steps, and branches nest through their lanes, so the tree tests can be written
 * as nested lists.
 */
#include "core/automation/workflow_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvaro::core {
namespace {

using Step = WorkflowStep;

Step exitStep(std::string id, std::vector<WorkflowExit> exits) {
  return {std::move(id), Step::Exit{std::move(exits)}, {}};
}
Step writeStep(std::string id) { return {std::move(id), Step::Write{"summarise"}, {}}; }
// Each inner list becomes one lane in the order given, so the nesting of the argument is the
// nesting of the tree.
Step branchStep(std::string id, std::vector<std::vector<Step>> lanes) {
  Step::Branch branch{Step::BranchCondition::isEmpty(), {}};
  for (auto& steps : lanes) branch.lanes.push_back(Step::Lane{std::move(steps)});
  return {std::move(id), std::move(branch), {}};
}

std::vector<std::string> ids(const std::vector<Step>& steps) {
  std::vector<std::string> result;
  for (const Step& step : steps) result.push_back(step.id);
  return result;
}

TEST(WorkflowStepTest, RawTextsInOrder) {
  // Joining the texts in one string checks spelling, number and order together; a value added or
  // moved in the list shows up here.
  std::string kinds;
  for (WorkflowStepKind kind : kAllWorkflowStepKinds) kinds += std::string(rawValue(kind)) + " ";
  EXPECT_EQ(kinds, "findSessions findCommitments decide write filter branch forEach exit findNotes readConnector ");
  std::string exits;
  for (WorkflowExit exit : kAllWorkflowExits) exits += std::string(rawValue(exit)) + " ";
  EXPECT_EQ(exits, "conversation assistant notification mail slack discord fileIntoFolder secondBrain ");
  EXPECT_EQ(workflowStepKindFromRawValue("ForEach"), std::nullopt);
  EXPECT_EQ(workflowExitFromRawValue("secondBrain"), WorkflowExit::secondBrain);
  EXPECT_EQ(commitmentQueryScopeFromRawValue("allOpen"), CommitmentQuery::Scope::allOpen);
  EXPECT_EQ(commitmentQueryScopeFromRawValue("all"), std::nullopt);
}

TEST(WorkflowStepTest, OnlyChatExitsHaveAWebhookDestination) {
  for (WorkflowExit exit : kAllWorkflowExits) {
    // The loop runs over the whole list of exits, so an exit added there is expected to have no
    // destination until it gets its own line here.
    const auto expected = exit == WorkflowExit::slack     ? std::optional(WebhookDestination::slack)
                          : exit == WorkflowExit::discord ? std::optional(WebhookDestination::discord)
                                                          : std::nullopt;
    EXPECT_EQ(webhookDestination(exit), expected) << rawValue(exit);
  }
}

TEST(WorkflowStepTest, KindFollowsTheBody) {
  // The kind isn't passed to the builders; it follows from the body type alone, even for an exit
  // with no targets.
  EXPECT_EQ(writeStep("w").kind(), WorkflowStepKind::write);
  EXPECT_EQ(exitStep("e", {}).kind(), WorkflowStepKind::exit);
  EXPECT_EQ((Step{"f", Step::ForEach{}, {}}.kind()), WorkflowStepKind::forEach);
  EXPECT_EQ((Step{"n", Step::FindNotes{}, {}}.kind()), WorkflowStepKind::findNotes);
  EXPECT_EQ((Step{"r", Step::ReadConnector{}, {}}.kind()), WorkflowStepKind::readConnector);
  EXPECT_EQ((Step{"c", Step::FindCommitments{}, {}}.kind()), WorkflowStepKind::findCommitments);
}

TEST(WorkflowStepTest, ContainsExitLooksIntoLanesAtAnyDepth) {
  const std::vector<Step> steps = {
      writeStep("A"),
      branchStep("B", {{writeStep("C")},
                       {branchStep("D", {{exitStep("E", {WorkflowExit::mail})},
                                         {exitStep("F", {WorkflowExit::assistant, WorkflowExit::discord})}})}}),
  };
  // discord sits two branches deep and second in the exit list of F, so both the lanes and the
  // whole list have to be searched.
  EXPECT_TRUE(Step::containsExit(WorkflowExit::discord, steps));
  EXPECT_TRUE(Step::containsExit(WorkflowExit::mail, steps));
  EXPECT_FALSE(Step::containsExit(WorkflowExit::slack, steps));
  EXPECT_FALSE(Step::containsExit(WorkflowExit::mail, {}));
}

TEST(WorkflowStepTest, FlattenedIsDepthFirstAndKeepsEveryStep) {
  const std::vector<Step> steps = {writeStep("A"),
                                   branchStep("B", {{writeStep("C"), writeStep("D")}, {writeStep("E")}})};
  const auto flat = Step::flattened(steps);
  // A branch comes before the steps in its lanes, and one lane is finished before the next begins.
  EXPECT_EQ(ids(flat), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(flat[1], steps[1]);  // the branch keeps its lanes

  const std::vector<Step> nested = {branchStep("B", {{branchStep("B2", {{writeStep("X")}}), writeStep("Y")}}),
                                    writeStep("Z")};
  // All of B2, including X, comes before its neighbour Y, and Z follows once B is done.
  EXPECT_EQ(ids(Step::flattened(nested)), (std::vector<std::string>{"B", "B2", "X", "Y", "Z"}));
}

TEST(WorkflowStepTest, EqualityIsMemberwiseWithCanonicalTexts) {
  // The prompts use the composed and the decomposed form of é; they differ in bytes but are equal
  // as canonical text.
  Step a{"s1", Step::Decide{"Caf\u00e9?", {"yes", "no"}}, {{WebhookDestination::slack, "https://hooks.example/a"}}};
  Step b{"s1", Step::Decide{"Cafe\u0301?", {"yes", "no"}}, {{WebhookDestination::slack, "https://hooks.example/a"}}};
  EXPECT_EQ(a, b);
  b.webhooks[WebhookDestination::discord] = "https://hooks.example/b";
  EXPECT_NE(a, b);
  EXPECT_NE(a, (Step{"s1", Step::Write{"Caf\u00e9?"}, a.webhooks}));

  CommitmentQuery first{ActionOwner::me, {AssistantGroup::waiting, AssistantGroup::mine}, std::nullopt, std::nullopt};
  CommitmentQuery second{ActionOwner::me, {AssistantGroup::mine, AssistantGroup::waiting}, std::nullopt, std::nullopt};
  EXPECT_EQ(first, second);
  second.counterpart = "";
  // An empty text isn't the same as none.
  EXPECT_NE(first, second);
  EXPECT_NE(SessionQuery::Period::lastDays(7), SessionQuery::Period::lastDays(8));
  // Zero days isn't another way to write trigger.
  EXPECT_NE(SessionQuery::Period::lastDays(0), SessionQuery::Period::trigger());
}

}  // namespace
}  // namespace nuvaro::core
