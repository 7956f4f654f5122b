/*
 * Tests the JSON forms of the answer types: turns, their messages, replies and the model choice,
 * and also the equality of delegated answers. Most cases decode a literal document or encode a
 * value, then compare the result as a value, as parsed JSON or as exact text.
 */
#include "worker/protocol/answer.h"

#include <gtest/gtest.h>

namespace nuvaro::worker {
namespace {

// Parses the output so that tests compare JSON values and not text. A failed encoding is recorded
// by the non-fatal check, and a null Json is returned so that the missing bytes are never
// dereferenced.
Json written(const WireResult<std::string>& bytes) {
  EXPECT_TRUE(bytes);
  return bytes ? Json::parse(*bytes) : Json();
}

// Deliberately lacks the closing brace, so each tail must supply it: "}" gives a turn without a
// language, and ,"language":null} gives one with an explicit null.
constexpr const char* kTurnWithout = R"({"id":"t","messages":[],"tools":[],"maxOutputTokens":512)";

// The code "fr" is neither of the two named languages, yet it reads and is written back unchanged.
TEST(AssistantTurnTest, LanguageDefaultsToJapaneseAndIsNeverChecked) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"}", "ja"}, {R"(,"language":null})", "ja"}, {R"(,"language":"en"})", "en"}, {R"(,"language":"fr"})", "fr"}};
  for (const auto& [tail, language] : cases) {
    const auto turn = AssistantTurn::decode(std::string(kTurnWithout) + tail);
    ASSERT_TRUE(turn) << tail;
    EXPECT_EQ(turn->language, language);
    EXPECT_EQ(written(turn->encoded())["language"], language);
  }
}

TEST(AssistantTurnTest, ToolsAreRequiredButMayBeEmpty) {
  EXPECT_FALSE(AssistantTurn::decode(R"({"id":"t","messages":[],"maxOutputTokens":1})"));
  const auto turn = AssistantTurn::decode(R"({"id":"t","messages":[],"tools":[],"maxOutputTokens":1})");
  ASSERT_TRUE(turn);
  EXPECT_TRUE(turn->tools.empty());
}

// Picks values that a lossy coder would disturb: empty content beside a tool call, JSON carried as
// a string, a negative token limit, and a tool result whose c1 matches the earlier call.
TEST(AssistantTurnTest, RoundTripsEveryField) {
  const AssistantTurn turn{"turn-1",
                           {{AssistantMessage::Role::system, "be brief", std::nullopt, {}, std::nullopt},
                            {AssistantMessage::Role::assistant, "", std::nullopt, {{"c1", "search", R"({"q":"x"})"}}, "[1]"},
                            {AssistantMessage::Role::tool, "result", "c1", {}, std::nullopt}},
                           {{"search", "Searches.", R"({"type":"object"})"}},
                           -3,
                           "en"};
  const auto decoded = AssistantTurn::decode(*turn.encoded());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, turn);
}

TEST(AssistantMessageTest, WritesOnlyTheKeysItHolds) {
  const AssistantTurn turn{"t", {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 1, "ja"};
  // An absent toolCallID leaves no key behind, but an empty toolCalls list is still written as an
  // array.
  EXPECT_EQ(written(turn.encoded())["messages"][0], Json::parse(R"({"role":"user","content":"hi","toolCalls":[]})"));
  const auto withNull = AssistantTurn::decode(
      R"({"id":"t","messages":[{"role":"tool","content":"r","toolCalls":[],"toolCallID":null}],"tools":[],"maxOutputTokens":1})");
  ASSERT_TRUE(withNull);
  EXPECT_EQ(withNull->messages.at(0).toolCallID, std::nullopt);
  const auto capital = AssistantTurn::decode(
      R"({"id":"t","messages":[{"role":"System","content":"r","toolCalls":[]}],"tools":[],"maxOutputTokens":1})");
  ASSERT_FALSE(capital);
  // Role texts are case-sensitive, and the error path leads to the exact element that was refused.
  EXPECT_EQ(capital.error().path, "messages[0].role");
}

// The case name is the single outer key and its payload sits under _0. The provider items are a
// sibling of _0, appear when given, and count in equality.
TEST(AssistantReplyTest, CasesAreOneKeyObjects) {
  const auto calls = AssistantReply::toolCalls({{"c1", "search", "{}"}});
  EXPECT_EQ(written(calls.encoded()), Json::parse(R"({"toolCalls":{"_0":[{"id":"c1","name":"search","argumentsJSON":"{}"}]}})"));
  EXPECT_EQ(AssistantReply::decode(*calls.encoded()), calls);
  const auto withItems = AssistantReply::toolCalls({{"c1", "search", "{}"}}, "[]");
  EXPECT_EQ(written(withItems.encoded())["toolCalls"]["providerItemsJSON"], "[]");
  EXPECT_NE(calls, withItems);
  EXPECT_EQ(*AssistantReply::answer("").encoded(), R"({"answer":{"_0":""}})");
}

// Only known case keys are counted. The three refused documents hold two, none and none; answer
// beside other holds one, so it reads.
TEST(AssistantReplyTest, ReadingNeedsExactlyOneCaseKey) {
  for (const char* text : {R"({"answer":{"_0":"a"},"toolCalls":{"_0":[]}})", R"({})", R"({"other":{"_0":"a"}})"}) {
    const auto reply = AssistantReply::decode(text);
    ASSERT_FALSE(reply) << text;
    EXPECT_EQ(reply.error().kind, WireErrorKind::typeMismatch);
    EXPECT_EQ(reply.error().description, kInvalidNumberOfKeys);
  }
  EXPECT_EQ(AssistantReply::decode(R"({"answer":{"_0":"a"},"other":1})"), AssistantReply::answer("a"));
  // With the case settled, its payload is still checked: an object without _0 and a bare string
  // are both refused.
  EXPECT_FALSE(AssistantReply::decode(R"({"answer":{}})"));
  EXPECT_FALSE(AssistantReply::decode(R"({"answer":"a"})"));
  EXPECT_EQ(AssistantReply::decode(R"({"toolCalls":{"_0":[],"providerItemsJSON":null}})"), AssistantReply::toolCalls({}));
}

// An empty string fails just as a missing key does. The path taken from the file URL keeps its
// trailing slash.
TEST(AnswerModelChoiceTest, DirectoryMustBeAURL) {
  EXPECT_FALSE(AnswerModelChoice::decode(R"({"id":"m","directory":""})"));
  EXPECT_FALSE(AnswerModelChoice::decode(R"({"id":"m"})"));
  const auto choice = AnswerModelChoice::decode(R"({"id":"m","directory":"file:///models/m/"})");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->directory.filePath(), "/models/m/");
}

// The two spellings differ in bytes, one precomposed character against e plus a combining accent,
// but are canonically equivalent, so a bytewise comparison would fail here.
TEST(DelegatedAnswerTest, ComparesTextCanonically) {
  EXPECT_EQ((DelegatedAnswer{"caf\u00e9", {"x"}}), (DelegatedAnswer{"cafe\u0301", {"x"}}));
  EXPECT_NE((DelegatedAnswer{"a", {"x"}}), (DelegatedAnswer{"a", {}}));
}

}  // namespace
}  // namespace nuvaro::worker
