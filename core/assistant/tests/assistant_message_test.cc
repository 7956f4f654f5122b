/*
 * Pins the stored JSON of an assistant message body, a variant whose case name is the single key
 * of the outer object. Unnamed payloads sit under "_0", named ones under their own names, and a
 * case without payload is written as an empty object. The tests run bodies through jsonText() and
 * fromJsonText(), then cover equality, refused numbers and the small queries on a body. Reading is
 * looser than writing: extra keys are tolerated and lost on the next write, but a missing or
 * mistyped required member gives nullopt. The last tests check the raw texts of the enums used
 * inside the payloads.
 */
#include "core/assistant/assistant_message.h"

#include <gtest/gtest.h>

#include <limits>

namespace nuvaro::core {
namespace {

using Body = AssistantMessageBody;

// Reports a failed write and returns an empty string, so the caller's comparison fails as well and
// the remaining cases still run.
std::string textOf(const Body& body) {
  auto text = body.jsonText();
  EXPECT_TRUE(text);
  return text.value_or("");
}

// Every case with its exact stored text; each reads back equal.
TEST(AssistantMessageBody, WritesEveryCaseExactly) {
  // The slash in the answer must come out as "\/", while the Japanese characters stay unescaped in
  // the stored text.
  const StoredAnswer answer{"答え/1", {StoredCitation{1, "seg-1", "ses-1"}}, "model"};
  // One period, an empty counterparts list and filled lists beside it show that an empty list is
  // written as [], not left out as an absent optional is.
  const StoredNotFound notFound{{StoredDateInterval{0, 86400}}, {"予算"}, {}, {"Sato"}};
  // Members follow a fixed order that is not alphabetical: "snoozedTo" precedes "previousStatus"
  // in a change. Absent optionals are omitted, so an iteration of nullopt leaves no key, while an
  // iteration of 0 is written. Whole-valued doubles print without a fraction, 100 and not 100.0,
  // and 7.25 keeps its digits.
  const struct {
    Body body;
    std::string_view text;
  } cases[] = {
      {{Body::UserText{"こんにちは \"you\""}}, R"({"userText":{"_0":"こんにちは \"you\""}})"},
      {{Body::Post{AssistantPostReason::dueToday()}}, R"({"post":{"_0":{"dueToday":{}}}})"},
      {{Body::Post{AssistantPostReason::snoozeEnded(1.5)}}, R"({"post":{"_0":{"snoozeEnded":{"_0":1.5}}}})"},
      {{Body::Changed{AssistantChange{AssistantChange::Action::snooze, 100, ActionStatus::open, std::nullopt, 3}}},
       R"({"changed":{"_0":{"action":"snooze","snoozedTo":100,"previousStatus":"open","revision":3}}})"},
      {{Body::Changed{AssistantChange{AssistantChange::Action::undo, std::nullopt, ActionStatus::done, 7.25, 4}}},
       R"({"changed":{"_0":{"action":"undo","previousStatus":"done","previousSnoozedUntil":7.25,"revision":4}}})"},
      {{Body::AskDay{{0}}}, R"({"askDay":{"_0":[0]}})"},
      {{Body::AskDay{{}}}, R"({"askDay":{"_0":[]}})"},
      {{Body::Notice{AssistantNotice::keptOpen}}, R"({"notice":{"_0":"keptOpen"}})"},
      {{Body::Brief{BriefCounts{1, 2, 3, 4}, {}}},
       R"({"brief":{"_0":{"overdue":1,"dueToday":2,"otherNeedsAction":3,"waiting":4},"itemIDs":[]}})"},
      {{Body::Answer{answer}},
       R"({"answer":{"_0":{"text":"答え\/1","citations":[{"number":1,"segmentID":"seg-1","sessionID":"ses-1"}],"modelName":"model"}}})"},
      {{Body::NotFound{notFound}},
       R"({"notFound":{"_0":{"periods":[{"start":0,"duration":86400}],"terms":["予算"],"counterparts":[],"speakerNames":["Sato"]}}})"},
      {{Body::AnswerFailed{AnswerFailureKind::cliFailed}}, R"({"answerFailed":{"_0":"cliFailed"}})"},
      {{Body::NudgeDraft{"draft"}}, R"({"nudgeDraft":{"_0":"draft"}})"},
      {{Body::SeemsDone{"S1", {"a", "b"}}}, R"({"seemsDone":{"sessionID":"S1","segmentIDs":["a","b"]}})"},
      {{Body::EventChanged{}}, R"({"eventChanged":{}})"},
      {{Body::WorkflowResult{"s1", std::nullopt}}, R"({"workflowResult":{"stepID":"s1"}})"},
      {{Body::WorkflowResult{"s1", 2}}, R"({"workflowResult":{"stepID":"s1","iteration":2}})"},
      {{Body::WorkflowMailDraft{"s2", 0}}, R"({"workflowMailDraft":{"stepID":"s2","iteration":0}})"},
      {{Body::WorkflowOrganized{}}, R"({"workflowOrganized":{}})"},
  };
  // Both directions use the same literal, so a change in key order or number format fails here
  // even if the new form would still read back.
  for (const auto& c : cases) {
    EXPECT_EQ(textOf(c.body), c.text);
    EXPECT_EQ(Body::fromJsonText(c.text), c.body) << c.text;
  }
}

// Exactly one known case key must be present: unknown neighbours are ignored, but two known keys
// or none refuse the text. The same rule applies to the post reason nested under "_0". The value
// of the case key must be an object, and for eventChanged its content is not looked at.
TEST(AssistantMessageBody, ReadsByTheOneCaseKeyRule) {
  // An iteration may be spelled 2.0, since it is a whole number, but 2.5 is refused, and so is
  // 1e19, which exceeds the signed 64-bit limit of about 9.2e18. An unknown failure text such as
  // "melted" falls back to AnswerFailureKind::failed, though a number there is refused. Notices
  // have no such fallback. An interval with duration -1 is refused too.
  const struct {
    std::string_view text;
    std::optional<Body> expected;
  } cases[] = {
      {R"({"eventChanged":{"anything":[1]}})", Body{Body::EventChanged{}}},
      {R"({"workflowResult":{"stepID":"s1","iteration":null}})", Body{Body::WorkflowResult{"s1", std::nullopt}}},
      {R"({"workflowResult":{"stepID":"s1","iteration":2.0}})", Body{Body::WorkflowResult{"s1", 2}}},
      {R"({"workflowResult":{"stepID":"s1","iteration":2.5}})", std::nullopt},
      {R"({"workflowResult":{"stepID":"s1","iteration":1e19}})", std::nullopt},
      {R"({"userText":{"_0":"hi"},"extra":1})", Body{Body::UserText{"hi"}}},
      {R"({"userText":{"_0":"hi"},"nudgeDraft":{"_0":"x"}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"UserText":{"_0":"hi"}})", std::nullopt},
      {R"({"userText":"hi"})", std::nullopt},
      {R"({"userText":null})", std::nullopt},
      {R"({"userText":[]})", std::nullopt},
      {R"({"userText":{"_0":null}})", std::nullopt},
      {R"({"userText":{"_0":5}})", std::nullopt},
      {R"({"brief":{"_0":{"overdue":1,"dueToday":2,"otherNeedsAction":3,"waiting":4}}})", std::nullopt},
      {R"({"answerFailed":{"_0":"melted"}})", Body{Body::AnswerFailed{AnswerFailureKind::failed}}},
      {R"({"answerFailed":{"_0":3}})", std::nullopt},
      {R"({"notice":{"_0":"KeptOpen"}})", std::nullopt},
      {R"({"askDay":{"_0":[0,true]}})", std::nullopt},
      {R"({"post":{"_0":{"overdue":{},"note":1}}})", Body{Body::Post{AssistantPostReason::overdue()}}},
      {R"({"post":{"_0":{"overdue":{},"dueToday":{}}}})", std::nullopt},
      {R"({"post":{"_0":{}}})", std::nullopt},
      {R"({"post":{"_0":{"snoozeEnded":{}}}})", std::nullopt},
      {R"({"post":{"_0":{"snoozeEnded":{"_0":0}}}})", Body{Body::Post{AssistantPostReason::snoozeEnded(0)}}},
      {R"({"changed":{"_0":{"action":"complete","previousStatus":"open"}}})", std::nullopt},
      {R"({"changed":{"_0":{"action":"complete","previousStatus":"open","revision":1,"snoozedTo":null}}})",
       Body{Body::Changed{AssistantChange{AssistantChange::Action::complete, std::nullopt, ActionStatus::open,
                                          std::nullopt, 1}}}},
      {R"({"answer":{"_0":{"text":"t","citations":[]}}})", std::nullopt},
      {R"({"answer":{"_0":{"text":"t","citations":[],"modelName":"m","extra":1}}})",
       Body{Body::Answer{StoredAnswer{"t", {}, "m"}}}},
      {R"({"notFound":{"_0":{"periods":[{"start":0,"duration":-1}],"terms":[],"counterparts":[],"speakerNames":[]}}})",
       std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Body::fromJsonText(c.text), c.expected) << c.text;
}

// Reading keeps no trace of unknown members, so reading a text and writing it back can shorten it.
// Here both the inner "extra" and the outer "x" disappear.
TEST(AssistantMessageBody, ExtraKeysAreDroppedOnTheNextWrite) {
  const auto body = Body::fromJsonText(R"({"answer":{"_0":{"text":"t","citations":[],"modelName":"m","extra":1}},"x":2})");
  ASSERT_TRUE(body);
  EXPECT_EQ(textOf(*body), R"({"answer":{"_0":{"text":"t","citations":[],"modelName":"m"}}})");
}

// Two spellings of the same character under Unicode canonical equivalence compare equal, also
// inside lists and nested records. Hashing or comparing the raw bytes elsewhere would therefore
// disagree with ==.
TEST(AssistantMessageBody, EqualityComparesTextsCanonically) {
  const Body composed{Body::UserText{"caf\xc3\xa9"}};     // é precomposed
  const Body decomposed{Body::UserText{"cafe\xcc\x81"}};  // e + combining acute
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ((Body{Body::SeemsDone{"S", {"caf\xc3\xa9"}}}), (Body{Body::SeemsDone{"S", {"cafe\xcc\x81"}}}));
  // List length, an iteration of 0 against none, and the case itself all count: UserText and
  // NudgeDraft differ even when both hold "x".
  EXPECT_NE((Body{Body::SeemsDone{"S", {"a"}}}), (Body{Body::SeemsDone{"S", {"a", "a"}}}));
  EXPECT_NE((Body{Body::WorkflowResult{"s1", 0}}), (Body{Body::WorkflowResult{"s1", std::nullopt}}));
  EXPECT_NE((Body{Body::UserText{"x"}}), (Body{Body::NudgeDraft{"x"}}));
  EXPECT_EQ((Body{Body::Answer{StoredAnswer{"caf\xc3\xa9", {}, "m"}}}),
            (Body{Body::Answer{StoredAnswer{"cafe\xcc\x81", {}, "m"}}}));
}

// JSON has no form for NaN or infinity, so jsonText() returns an error instead of text. The bad
// number is placed after a valid 0 in a list, in a nested interval and in a post reason, to show
// that the check reaches each of these depths.
TEST(AssistantMessageBody, NonFiniteNumbersAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ((Body{Body::AskDay{{0, std::nan("")}}}).jsonText().error(), platform::JsonWriteError::nonFiniteNumber);
  EXPECT_EQ((Body{Body::NotFound{StoredNotFound{{StoredDateInterval{0, inf}}, {}, {}, {}}}}).jsonText().error(),
            platform::JsonWriteError::nonFiniteNumber);
  EXPECT_EQ((Body{Body::Post{AssistantPostReason::snoozeEnded(-inf)}}).jsonText().error(),
            platform::JsonWriteError::nonFiniteNumber);
}

// A body without message text of its own gives an empty string, even a brief that carries an item
// id. asksUser() depends on the case and not on its content: AskDay and SeemsDone ask even when
// their lists are empty.
TEST(AssistantMessageBody, PlainTextAndAsksUser) {
  EXPECT_EQ((Body{Body::UserText{"u"}}).plainText(), "u");
  EXPECT_EQ((Body{Body::NudgeDraft{"n"}}).plainText(), "n");
  EXPECT_EQ((Body{Body::Answer{StoredAnswer{"a", {}, "m"}}}).plainText(), "a");
  EXPECT_EQ((Body{Body::Notice{AssistantNotice::aiUnavailable}}).plainText(), "");
  EXPECT_EQ((Body{Body::Brief{BriefCounts{}, {"x"}}}).plainText(), "");
  EXPECT_EQ((Body{Body::SeemsDone{"S", {}}}).plainText(), "");
  EXPECT_TRUE((Body{Body::AskDay{{}}}).asksUser());
  EXPECT_TRUE((Body{Body::SeemsDone{"S", {}}}).asksUser());
  EXPECT_FALSE((Body{Body::UserText{"u"}}).asksUser());
  EXPECT_FALSE((Body{Body::EventChanged{}}).asksUser());
}

// Matching is case-sensitive, and the non-user role is stored as "nuvaro", so the common chat role
// name "assistant" is not recognised.
TEST(AssistantMessageRole, RawTextsAreExact) {
  EXPECT_EQ(assistantMessageRoleFromRawValue("nuvaro"), AssistantMessageRole::nuvaro);
  EXPECT_EQ(assistantMessageRoleFromRawValue("user"), AssistantMessageRole::user);
  EXPECT_EQ(assistantMessageRoleFromRawValue("User"), std::nullopt);
  EXPECT_EQ(assistantMessageRoleFromRawValue("assistant"), std::nullopt);
}

// The plain lookup returns nullopt for "melted"; the fallback to failed belongs to reading a whole
// message body. An empty object as post reason names no case and is reported as wrongType.
TEST(AssistantPayloads, RawTextsAreExact) {
  EXPECT_EQ(assistantThreadKindFromRawValue("eventChange"), AssistantThreadKind::eventChange);
  EXPECT_EQ(assistantThreadKindFromRawValue("eventchange"), std::nullopt);
  EXPECT_EQ(assistantChangeActionFromRawValue("nudge"), AssistantChange::Action::nudge);
  EXPECT_EQ(answerFailureKindFromRawValue("melted"), std::nullopt);
  EXPECT_EQ(assistantNoticeFromRawValue("cannotAnswer"), AssistantNotice::cannotAnswer);
  EXPECT_EQ(assistantPostReasonFromJson(nlohmann::json::object()).error().kind, platform::JsonErrorKind::wrongType);
}

}  // namespace
}  // namespace nuvaro::core
