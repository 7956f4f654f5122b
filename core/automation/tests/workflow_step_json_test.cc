/*
 * Tests how workflow steps turn into JSON text and back, for single steps through
 * workflowStepFromJson and toJson and for whole lists through encodeWorkflowSteps and
 * decodeWorkflowSteps. The helpers parse a text, decode it and write it again in insertion order,
 * so the tests can compare literal strings. everyKind supplies a shared list of steps that two
 * tests use, one of them by index. The remaining tests feed hand-written texts to the decoders and
 * check what is ignored, what is kept and which kind, path and description an error carries.
 */
#include "core/automation/workflow_step_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;
using Step = WorkflowStep;

// Bad JSON marks the test as failed without stopping it; the caller then goes on with a null
// value, which keeps a typo in a test text from throwing here.
json parsed(std::string_view text) {
  auto value = platform::parseJson(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json());
}

// Key order is part of what the tests compare, so sorting is off and the order in which toJson
// inserted the keys shows through. Slashes stay plain to keep addresses readable in the expected
// texts.
std::string written(const nlohmann::ordered_json& value) {
  return platform::writeJson(value, {.sortedKeys = false, .escapeSlashes = false}).value();
}

// Reads a step and writes it back.
std::string rewritten(std::string_view text) {
  // A step that fails to decode yields an empty string, so the caller's comparison fails as well
  // and no value is taken from a failed result.
  auto step = workflowStepFromJson(parsed(text));
  EXPECT_TRUE(step.has_value()) << text;
  return step ? written(toJson(*step)) : std::string();
}

// The reverse of rewritten: a step that decodes counts as a failure, and a default error is
// returned so that error() is not called on a value.
DecodingError stepError(std::string_view text) {
  auto step = workflowStepFromJson(parsed(text));
  EXPECT_FALSE(step.has_value()) << text;
  return step ? DecodingError() : step.error();
}

// The error tests search messages and paths for the SECRET part of this text, so it has to stay
// in.
const std::string kSecretHook = "https://hooks.slack.com/services/T000/B000/XXXXSECRETXXXX";

// Covers all ten kinds, with filter twice: once with a match and once without.
// KeysComeInTheWritingOrder picks steps by position, for example 5 for f2 and 8 for x1, so a new
// step belongs at the end or the indexes there must move with it.
std::vector<Step> everyKind() {
  SessionQuery sessions{SessionQuery::Period::lastDays(7), "Acme", "Zoom", true};
  CommitmentQuery commitments{ActionOwner::them,
                              {AssistantGroup::waiting, AssistantGroup::needsAction},
                              "Acme",
                              CommitmentQuery::Scope::inputSessions};
  ConnectorRead read{
      {ConnectorFeed{"slack", "https://acme.slack.com", "U1", {ConnectorScope{"C1", "general"}}, "Acme"}}, "launch"};
  Step::Branch branch{
      Step::BranchCondition::choice("d1"),
      {Step::Lane{{Step{"w2", Step::Write{"draft a reply"}, {}}}},
       Step::Lane{{Step{"x2", Step::Exit{{WorkflowExit::slack}}, {{WebhookDestination::slack, kSecretHook}}}}}}};
  return {
      Step{"s1", Step::FindSessions{sessions}, {}},
      Step{"c1", Step::FindCommitments{commitments}, {}},
      Step{"d1", Step::Decide{"Worth a reply?", {"yes", "no"}}, {}},
      Step{"w1", Step::Write{"Summarise / shorten"}, {}},
      Step{"f1", Step::Filter{Step::FilterMatch::commitments(commitments), true}, {}},
      Step{"f2", Step::Filter{std::nullopt, false}, {}},
      Step{"b1", branch, {}},
      Step{"e1", Step::ForEach{}, {}},
      Step{"x1",
           Step::Exit{{WorkflowExit::mail, WorkflowExit::discord}},
           {{WebhookDestination::discord, "https://discord.com/api/webhooks/1/abc"},
            {WebhookDestination::slack, kSecretHook}}},
      Step{"n1", Step::FindNotes{}, {}},
      Step{"r1", Step::ReadConnector{read}, {}},
  };
}

TEST(WorkflowStepJsonTest, EveryKindRoundTripsThroughText) {
  const std::vector<Step> steps = everyKind();
  auto text = encodeWorkflowSteps(steps);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(decodeWorkflowSteps(*text), steps);
  EXPECT_NE(text->find(R"(Summarise \/ shorten)"), std::string::npos);  // slashes escaped in stored text
}

TEST(WorkflowStepJsonTest, KeysComeInTheWritingOrder) {
  const std::vector<Step> steps = everyKind();
  const struct {
    std::size_t index;
    std::string_view text;
  } cases[] = {
      {0, R"({"id":"s1","kind":"findSessions","query":{"period":{"lastDays":7},"counterpart":"Acme",)"
          R"("appName":"Zoom","onlyWithMe":true}})"},
      {1, R"({"id":"c1","kind":"findCommitments","query":{"owner":"them","groups":["needsAction","waiting"],)"
          R"("counterpart":"Acme","scope":"inputSessions"}})"},
      {2, R"({"id":"d1","kind":"decide","prompt":"Worth a reply?","options":["yes","no"]})"},
      {5, R"({"id":"f2","kind":"filter","stopsWhenEmpty":false})"},
      {7, R"({"id":"e1","kind":"forEach"})"},
      {9, R"({"id":"n1","kind":"findNotes"})"},
      {10, R"({"id":"r1","kind":"readConnector","connector":{"feeds":[{"connectorID":"slack",)"
           R"("accountLink":"https://acme.slack.com","selfAccount":"U1","scopes":[{"id":"C1","name":"general"}],)"
           R"("accountName":"Acme"}],"focus":"launch"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(toJson(steps[c.index])), c.text) << c.index;
  }
  // Steps 6 and 8 stay out of the table because their texts are joined at run time from
  // kSecretHook: the table holds string_view, which would dangle once the joined string is gone.
  EXPECT_EQ(written(toJson(steps[6])),
            R"({"id":"b1","kind":"branch","condition":{"choice":"d1"},"lanes":[{"steps":[{"id":"w2","kind":"write",)"
            R"("prompt":"draft a reply"}]},{"steps":[{"id":"x2","kind":"exit","exits":["slack"],"slack":{"webhook":")" +
                kSecretHook + R"("}}]}]})");
  // Webhooks follow the body, slack before discord.
  EXPECT_EQ(written(toJson(steps[8])), R"({"id":"x1","kind":"exit","exits":["mail","discord"],"slack":{"webhook":")" +
                                           kSecretHook +
                                           R"("},"discord":{"webhook":"https://discord.com/api/webhooks/1/abc"}})");
}

TEST(WorkflowStepJsonTest, ReadsOnlyTheKeysOfItsKind) {
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"forEach"})"), R"({"id":"a","kind":"forEach"})");
  // Of the extra keys, prompt and options belong to other kinds and color to none; all three are
  // dropped, even though options holds a number instead of a text. Query keys that were absent
  // stay absent when written.
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"findSessions","query":{"onlyWithMe":false},"prompt":"p","options":[1],)"
                      R"("color":"red"})"),
            R"({"id":"a","kind":"findSessions","query":{"onlyWithMe":false}})");
  // Keys of other kinds are ignored whatever they hold.
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"write","prompt":"p","match":{"both":1,"keys":2},"condition":"nope"})"),
            R"({"id":"a","kind":"write","prompt":"p"})");
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"filter","stopsWhenEmpty":true})"),
            R"({"id":"a","kind":"filter","stopsWhenEmpty":true})");
  // A null match reads like a missing one and is not written back, so both filters end up as the
  // same text.
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"filter","match":null,"stopsWhenEmpty":true})"),
            R"({"id":"a","kind":"filter","stopsWhenEmpty":true})");
  // An empty list is still a value: it is read and written as [], whereas a missing options key is
  // an error.
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"decide","prompt":"p","options":[]})"),
            R"({"id":"a","kind":"decide","prompt":"p","options":[]})");
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"exit","exits":[]})"), R"({"id":"a","kind":"exit","exits":[]})");
}

TEST(WorkflowStepJsonTest, PeriodsAndConditions) {
  // The second argument is the root path, which is why the errors below are reported at "period"
  // itself.
  auto period = [](std::string_view text) { return sessionQueryPeriodFromJson(parsed(text), "period"); };
  EXPECT_EQ(period(R"("trigger")"), SessionQuery::Period::trigger());
  EXPECT_EQ(period(R"({"lastDays":7})"), SessionQuery::Period::lastDays(7));
  // Zero and negative day counts decode unchanged, so code that uses a period can't take a
  // positive number for granted.
  EXPECT_EQ(period(R"({"lastDays":0})"), SessionQuery::Period::lastDays(0));
  EXPECT_EQ(period(R"({"lastDays":-3})"), SessionQuery::Period::lastDays(-3));
  EXPECT_EQ(period(R"("yesterday")").error(),
            DecodingError(DecodingErrorKind::dataCorrupted, "period", "unknown value yesterday"));
  // An object form must hold exactly one key and it must be known: the first text has one too
  // many, the second none, the third a wrong one.
  for (std::string_view broken : {R"({"lastDays":7,"unit":"d"})", R"({})", R"({"days":7})"}) {
    EXPECT_EQ(period(broken).error(),
              DecodingError(DecodingErrorKind::dataCorrupted, "period", "expected one known key"))
        << broken;
  }
  EXPECT_EQ(period(R"({"lastDays":"7"})").error().kind, DecodingErrorKind::typeMismatch);
  // 1.5 is a number, so the type is right and the value is what is refused; the text "7" above is
  // a type mismatch.
  EXPECT_EQ(period(R"({"lastDays":1.5})").error().kind, DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(period("7").error().kind, DecodingErrorKind::typeMismatch);

  auto query = [](std::string_view text) { return sessionQueryFromJson(parsed(text)); };
  EXPECT_EQ(query(R"({"period":null,"onlyWithMe":false})"), (SessionQuery{}));
  EXPECT_EQ(query(R"({"onlyWithMe":false})"), (SessionQuery{}));
  EXPECT_EQ(query(R"({"period":"trigger"})").error().kind, DecodingErrorKind::keyNotFound);

  auto condition = [](std::string_view text) { return branchConditionFromJson(parsed(text), "condition"); };
  EXPECT_EQ(condition(R"("isEmpty")"), Step::BranchCondition::isEmpty());
  EXPECT_EQ(condition(R"({"choice":"d1"})"), Step::BranchCondition::choice("d1"));
  // A case that carries a value isn't accepted as a bare text, so "choice" is as unknown here as
  // any other word.
  EXPECT_EQ(condition(R"("choice")").error(),
            DecodingError(DecodingErrorKind::dataCorrupted, "condition", "unknown value choice"));
  EXPECT_EQ(condition(R"({"choice":"d1","else":"x"})").error().description, "expected one known key");
  EXPECT_EQ(condition(R"({"choice":3})").error().kind, DecodingErrorKind::typeMismatch);
}

TEST(WorkflowStepJsonTest, CommitmentGroupsAreASet) {
  auto query = commitmentQueryFromJson(parsed(R"({"groups":["waiting","needsAction","waiting"]})"));
  ASSERT_TRUE(query.has_value());
  // Three entries with one repeated give a set of two; the duplicate is no error.
  EXPECT_EQ(query->groups, (std::set<AssistantGroup>{AssistantGroup::waiting, AssistantGroup::needsAction}));
  EXPECT_EQ(written(toJson(*query)), R"({"groups":["needsAction","waiting"]})");

  CommitmentQuery all;
  all.groups = std::set<AssistantGroup>(kAllAssistantGroups.begin(), kAllAssistantGroups.end());
  // The groups come out in alphabetical order of their texts, so the same set gives the same text
  // whatever order it was read in.
  EXPECT_EQ(written(toJson(all)),
            R"({"groups":["closed","mine","needsAction","notices","question","snoozed","waiting"]})");
  // An empty list is accepted, unlike a missing groups key.
  EXPECT_EQ(commitmentQueryFromJson(parsed(R"({"groups":[]})"))->groups.size(), 0u);
}

TEST(WorkflowStepJsonTest, BrokenStepsFailWithTypedErrors) {
  const struct {
    std::string_view name;
    std::string_view text;
    DecodingErrorKind kind;
    // A missing key is reported at the path it would have had, such as query.onlyWithMe. List
    // positions count from zero, so lanes[1].steps[0].exits[0] is the first exit of the first step
    // in the second lane.
    std::string_view path;
    std::string_view description;  // checked when not empty
  } cases[] = {
      {"no id", R"({"kind":"forEach"})", DecodingErrorKind::keyNotFound, "id", ""},
      {"unknown kind", R"({"id":"a","kind":"loop"})", DecodingErrorKind::dataCorrupted, "kind", ""},
      {"filter without stopsWhenEmpty", R"({"id":"a","kind":"filter"})", DecodingErrorKind::keyNotFound,
       "stopsWhenEmpty", ""},
      {"decide without options", R"({"id":"a","kind":"decide","prompt":"p"})", DecodingErrorKind::keyNotFound,
       "options", ""},
      {"write with a number prompt", R"({"id":"a","kind":"write","prompt":3})", DecodingErrorKind::typeMismatch,
       "prompt", ""},
      {"query without onlyWithMe", R"({"id":"a","kind":"findSessions","query":{}})", DecodingErrorKind::keyNotFound,
       "query.onlyWithMe", ""},
      {"commitments without groups", R"({"id":"a","kind":"findCommitments","query":{"owner":"me"}})",
       DecodingErrorKind::keyNotFound, "query.groups", ""},
      {"unknown owner", R"({"id":"a","kind":"findCommitments","query":{"owner":"us","groups":[]}})",
       DecodingErrorKind::dataCorrupted, "query.owner", ""},
      {"unknown group", R"({"id":"a","kind":"findCommitments","query":{"groups":["Mine"]}})",
       DecodingErrorKind::dataCorrupted, "query.groups[0]", ""},
      {"unknown scope", R"({"id":"a","kind":"findCommitments","query":{"groups":[],"scope":"all"}})",
       DecodingErrorKind::dataCorrupted, "query.scope", ""},
      {"match with both keys",
       R"({"id":"a","kind":"filter","stopsWhenEmpty":true,"match":{"sessions":{"onlyWithMe":true},"commitments":{"groups":[]}}})",
       DecodingErrorKind::dataCorrupted, "match", "expected one known key"},
      {"match with another key", R"({"id":"a","kind":"filter","stopsWhenEmpty":true,"match":{"notes":{}}})",
       DecodingErrorKind::dataCorrupted, "match", "expected one known key"},
      {"branch without lanes", R"({"id":"a","kind":"branch","condition":"isEmpty"})", DecodingErrorKind::keyNotFound,
       "lanes", ""},
      {"branch without condition", R"({"id":"a","kind":"branch","lanes":[]})", DecodingErrorKind::keyNotFound,
       "condition", ""},
      {"lane without steps", R"({"id":"a","kind":"branch","condition":"isEmpty","lanes":[{}]})",
       DecodingErrorKind::keyNotFound, "lanes[0].steps", ""},
      {"broken step deep in a lane",
       R"({"id":"a","kind":"branch","condition":"isEmpty","lanes":[{"steps":[]},{"steps":[{"id":"b","kind":"exit","exits":["fax"]}]}]})",
       DecodingErrorKind::dataCorrupted, "lanes[1].steps[0].exits[0]", ""},
      {"connector with an unknown key", R"({"id":"a","kind":"readConnector","connector":{"feeds":[],"since":1}})",
       DecodingErrorKind::dataCorrupted, "connector", "unknown key since"},
      {"connector missing", R"({"id":"a","kind":"readConnector"})", DecodingErrorKind::keyNotFound, "connector", ""},
      {"slack webhook without address", R"({"id":"a","kind":"forEach","slack":{}})", DecodingErrorKind::keyNotFound,
       "slack.webhook", ""},
      {"discord webhook a text", R"({"id":"a","kind":"forEach","discord":"https://discord.com/api/webhooks/9/zz"})",
       DecodingErrorKind::typeMismatch, "discord", ""},
  };
  for (const auto& c : cases) {
    const DecodingError error = stepError(c.text);
    EXPECT_EQ(error.kind, c.kind) << c.name;
    EXPECT_EQ(error.path, c.path) << c.name;
    if (!c.description.empty()) {
      EXPECT_EQ(error.description, c.description) << c.name;
    }
  }
}

TEST(WorkflowStepJsonTest, WebhookKeysReadOnAnyKindAndStaySecret) {
  EXPECT_EQ(rewritten(R"({"id":"a","kind":"write","prompt":"p","slack":{"webhook":"https://h.example/1"}})"),
            R"({"id":"a","kind":"write","prompt":"p","slack":{"webhook":"https://h.example/1"}})");
  // A null webhook object counts as no webhook rather than as a broken one.
  auto nullSlack = workflowStepFromJson(parsed(R"({"id":"a","kind":"forEach","slack":null})"));
  ASSERT_TRUE(nullSlack.has_value());
  EXPECT_TRUE(nullSlack->webhooks.empty());

  // A step that fails elsewhere never names its address in the error.
  const std::string text =
      R"({"id":"a","kind":"decide","prompt":"p","slack":{"webhook":")" + kSecretHook + R"("},"discord":{"webhook":5}})";
  // Two things are wrong in this text, the missing options and the number as discord webhook.
  // Getting "options" shows that the body's error is reported ahead of the webhook's.
  const DecodingError error = stepError(text);
  EXPECT_EQ(error.path, "options");
  EXPECT_EQ(error.description.find("SECRET"), std::string::npos);
  EXPECT_EQ(error.path.find("SECRET"), std::string::npos);
  // Here the body is complete and only the discord value is wrong, so the error arises in the
  // webhook part, next to the valid slack address.
  const DecodingError badDiscord =
      stepError(R"({"id":"a","kind":"forEach","slack":{"webhook":")" + kSecretHook + R"("},"discord":{"webhook":5}})");
  EXPECT_EQ(badDiscord.path, "discord.webhook");
  EXPECT_EQ(badDiscord.description.find("SECRET"), std::string::npos);
}

TEST(WorkflowStepJsonTest, WorkflowTextMustBeAnArrayOfSteps) {
  EXPECT_EQ(decodeWorkflowSteps("[]"), std::vector<Step>());
  EXPECT_EQ(decodeWorkflowSteps("{").error().kind, DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(decodeWorkflowSteps(R"({"id":"a","kind":"forEach"})").error().kind, DecodingErrorKind::typeMismatch);
  // The list is the root and has no name, so the path starts with the index; the second step lacks
  // its kind.
  EXPECT_EQ(decodeWorkflowSteps(R"([{"id":"a","kind":"forEach"},{"id":"b"}])").error().path, "[1].kind");
}

}  // namespace
}  // namespace nuvaro::core
