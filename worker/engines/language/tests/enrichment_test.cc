/*
 * Runs `enrich` on small transcripts against a scripted model and checks which calls are made, in
 * which order, with which prompts, and how the answers become the result. A transcript above the
 * character budget is first reduced through key lines; then come summary, action items, the other
 * side's commitments, events and speaker names. Tests start from `emptyAnswers` and script single
 * types or prompts on top, so they rely on the later script winning over the earlier one. Lines
 * are numbered from 1 in the prompts, and answers refer to them by that number.
 */
#include <gtest/gtest.h>

#include "worker/engines/language/enrichment_output_types.h"
#include "worker/engines/language/foundation_models_engine.h"
#include "worker/engines/language/prompts.h"
#include "worker/engines/language/tests/scripted_language_model.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLanguageModel;
using Line = EnrichmentRequest::Line;

// A model that answers every call of every type with an empty record.
std::shared_ptr<ScriptedLanguageModel> emptyAnswers() {
  // Both languages are scripted, so a wrong choice of language shows up in the recorded type names
  // and not as a missing answer. The key line answers are empty, so tests with a transcript above
  // the budget script their own.
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(SummaryOutput{"title", {}, {}, ""});
  model->scriptValue(SummaryOutputEN{"title", {}, {}, ""});
  model->scriptValue(KeyLineNumbers{});
  model->scriptValue(ActionItemsOutput{});
  model->scriptValue(TheirCommitmentsOutput{});
  model->scriptValue(EventsOutput{});
  model->scriptValue(SpeakerNamesOutput{});
  model->scriptValue(KeyLineNumbersEN{});
  model->scriptValue(ActionItemsOutputEN{});
  model->scriptValue(TheirCommitmentsOutputEN{});
  model->scriptValue(EventsOutputEN{});
  model->scriptValue(SpeakerNamesOutputEN{});
  return model;
}

// Keeps the order in which the model recorded the calls, so comparing the whole vector checks both
// which steps ran and their sequence.
std::vector<std::string> typesCalled(const ScriptedLanguageModel& model) {
  std::vector<std::string> types;
  for (const auto& call : model.calls()) types.push_back(call.typeName);
  return types;
}

// A line whose prompt has `characters` characters, when its number has one
// digit ("[n] 相手A: " and "[n] 自分A: " take 9).
Line lineWithPrompt(std::int64_t characters, bool isUser = false) {
  // For 1000 characters the text is 991 times 'x'. `characters` must be at least 9, since a
  // negative difference would turn into a huge size in the cast.
  return {isUser, isUser ? "自分A" : "相手A", std::string(static_cast<std::size_t>(characters - 9), 'x')};
}

// 10 s for one call and 30 s for the whole enrichment: far more than scripts without a delay need,
// so no step is skipped for lack of time.
FoundationModelsEngine engineOver(std::shared_ptr<ScriptedLanguageModel> model) {
  return FoundationModelsEngine(10s, 30s, std::move(model));
}

// 1000 + 1000 characters just meet the budget of 2000. The newline between the lines is not
// counted, or the joined prompt of 2001 characters would take the key line path. No line is the
// user's, so no action items call appears.
TEST(EnrichmentTest, TwoThousandCharactersGoInOneSummaryCall) {
  auto model = emptyAnswers();
  auto result = engineOver(model).enrich({{lineWithPrompt(1000), lineWithPrompt(1000)}, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(typesCalled(*model),
            (std::vector<std::string>{"SummaryOutput", "TheirCommitmentsOutput", "EventsOutput", "SpeakerNamesOutput"}));
  EXPECT_EQ(model->calls()[0].instructions, Prompts::forLanguage("ja").summary);
  EXPECT_EQ(model->calls()[0].prompt, "[1] 相手A: " + std::string(991, 'x') + "\n[2] 相手A: " + std::string(991, 'x'));
}

// One character more than the budget: the two lines no longer fit together, and each becomes a
// chunk with its own key line call.
TEST(EnrichmentTest, TwoThousandAndOneCharactersGoThroughKeyLines) {
  auto model = emptyAnswers();
  std::vector<Line> lines{lineWithPrompt(1000), lineWithPrompt(1001)};
  std::string first = "[1] 相手A: " + std::string(991, 'x');
  std::string second = "[2] 相手A: " + std::string(992, 'x');
  model->scriptValue(first, KeyLineNumbers{{1}});
  model->scriptValue(second, KeyLineNumbers{{2, 1}});
  auto result = engineOver(model).enrich({lines, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(typesCalled(*model), (std::vector<std::string>{"KeyLineNumbers", "KeyLineNumbers", "SummaryOutput",
                                                           "TheirCommitmentsOutput", "EventsOutput", "SpeakerNamesOutput"}));
  EXPECT_EQ(model->prompts("KeyLineNumbers"), (std::vector<std::string>{first, second}));
  EXPECT_EQ(model->calls()[0].instructions, Prompts::forLanguage("ja").keyLines);
  // Both chosen lines reach the summary, 2001 characters in all, so the reduced text may itself
  // pass the budget.
  EXPECT_EQ(model->prompts("SummaryOutput"), std::vector<std::string>{first + "\n" + second});
}

TEST(EnrichmentTest, KeyLinesNamingNoLineAreInvalidOutput) {
  auto model = emptyAnswers();
  // Scripted for the type, so both chunks get it. With two lines, 42 matches nothing, and the run
  // fails before a summary is requested.
  model->scriptValue(KeyLineNumbers{{42}});
  auto result = engineOver(model).enrich({{lineWithPrompt(1500), lineWithPrompt(1500)}, {}, "ja"});
  EXPECT_EQ(result.error(), EnrichmentFailure::invalidOutput);
  EXPECT_TRUE(model->prompts("SummaryOutput").empty());
}

TEST(EnrichmentTest, OptionalStepsAreSkippedNearTheDeadline) {
  auto model = emptyAnswers();
  // The summary uses 150 ms of the 300 ms total. What remains is less than the 200 ms a single
  // call may take, yet the action items still run; the three optional steps are skipped.
  model->scriptValue(SummaryOutput{"t", {}, {}, "A社"}, 150ms);
  FoundationModelsEngine engine(200ms, 300ms, model);
  auto result = engine.enrich({{{false, "相手A", "こんにちは"}, {true, "自分", "はい"}}, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(typesCalled(*model), (std::vector<std::string>{"SummaryOutput", "ActionItemsOutput"}));
  EXPECT_EQ(result->counterpart, "A社");
  // Absent means the step gave no result; a step that ran and found nothing gives an empty list
  // instead.
  EXPECT_FALSE(result->theirActionItems.has_value());
  EXPECT_FALSE(result->events.has_value());
  EXPECT_FALSE(result->speakerNames.has_value());
}

TEST(EnrichmentTest, ContextExceededRerunsOnceWithHalfTheBudget) {
  auto model = emptyAnswers();
  // 2,000 characters: one summary call and one batch at 2,000; two chunks and two batches at 1,000.
  std::vector<Line> lines{lineWithPrompt(500), lineWithPrompt(500, true), lineWithPrompt(500), lineWithPrompt(500, true)};
  std::vector<std::string> prompts;
  // The number is computed before the push, so the first line gets [1].
  for (const auto& line : lines) prompts.push_back("[" + std::to_string(prompts.size() + 1) + "] " + line.speaker + ": " + line.text);
  std::string firstHalf = prompts[0] + "\n" + prompts[1];
  std::string secondHalf = prompts[2] + "\n" + prompts[3];
  // Only the prompt with all four lines fails, so the first attempt stops at the action items and
  // the rerun, with its shorter prompts, gets through. The rerun starts over from the key lines,
  // which is why a second summary call follows.
  model->script("ActionItemsOutput", firstHalf + "\n" + secondHalf,
                {ModelFailure::generation(GenerationError::exceededContextWindowSize)});
  // Both chunks get the same four numbers, though each shows only two of the lines.
  model->scriptValue(KeyLineNumbers{{1, 2, 3, 4}});
  auto result = engineOver(model).enrich({lines, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(typesCalled(*model),
            (std::vector<std::string>{"SummaryOutput", "ActionItemsOutput", "KeyLineNumbers", "KeyLineNumbers", "SummaryOutput",
                                      "ActionItemsOutput", "ActionItemsOutput", "TheirCommitmentsOutput", "EventsOutput",
                                      "SpeakerNamesOutput"}));
  EXPECT_EQ(model->prompts("KeyLineNumbers"), (std::vector<std::string>{firstHalf, secondHalf}));
  // Each chunk keeps what fits its 500-character share: its first line.
  EXPECT_EQ(model->prompts("SummaryOutput").at(1), prompts[0] + "\n" + prompts[2]);
  // Index 0 is already the rerun, because the first attempt ended before this step. It gets the
  // same reduced text as the summary, while the action items below go through all four lines in
  // two batches of 1000 characters.
  EXPECT_EQ(model->prompts("TheirCommitmentsOutput").at(0), prompts[0] + "\n" + prompts[2]);
  EXPECT_EQ(model->prompts("ActionItemsOutput"),
            (std::vector<std::string>{firstHalf + "\n" + secondHalf, firstHalf, secondHalf}));
}

TEST(EnrichmentTest, SecondContextExceededIsFinal) {
  auto model = emptyAnswers();
  // Scripted for the type and not for one prompt, so the rerun fails as well. Two summary and two
  // action item calls show that there is no third attempt.
  model->scriptType("ActionItemsOutput", {ModelFailure::generation(GenerationError::exceededContextWindowSize)});
  auto result = engineOver(model).enrich({{{true, "自分", "送ります"}}, {}, "ja"});
  EXPECT_EQ(result.error(), EnrichmentFailure::contextExceeded);
  EXPECT_EQ(model->prompts("SummaryOutput").size(), 2u);
  EXPECT_EQ(model->prompts("ActionItemsOutput").size(), 2u);
}

TEST(EnrichmentTest, OptionalStepFailuresLeaveFieldsAbsentExceptUnavailable) {
  auto model = emptyAnswers();
  // The same failure that makes the action items start a rerun only leaves the field absent here:
  // speaker names are still asked for, and just once.
  model->scriptType("EventsOutput", {ModelFailure::generation(GenerationError::exceededContextWindowSize)});
  model->scriptType("TheirCommitmentsOutput", {ModelFailure::generation(GenerationError::refusal)});
  auto result = engineOver(model).enrich({{{false, "相手A", "はい"}}, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->events.has_value());
  EXPECT_FALSE(result->theirActionItems.has_value());
  EXPECT_EQ(result->speakerNames, std::vector<GeneratedSpeakerName>{});
  EXPECT_EQ(model->prompts("SpeakerNamesOutput").size(), 1u);

  // Missing assets are the exception: even in an optional step they fail the whole enrichment.
  model->scriptType("TheirCommitmentsOutput", {ModelFailure::generation(GenerationError::assetsUnavailable)});
  EXPECT_EQ(engineOver(model).enrich({{{false, "相手A", "はい"}}, {}, "ja"}).error(), EnrichmentFailure::unavailable);
}

// At 1500 characters each, the lines cannot share a batch of 2000, so each gets its own action
// items call and the two answers have to be merged.
TEST(EnrichmentTest, CommitmentsAreDeduplicatedAcrossBatchesOnly) {
  auto model = emptyAnswers();
  std::vector<Line> lines{lineWithPrompt(1500, true), lineWithPrompt(1500, true)};
  lines[1].text.back() = 'b';
  std::string first = "[1] 自分A: " + std::string(1491, 'x');
  std::string second = "[2] 自分A: " + std::string(1490, 'x') + "b";
  model->scriptValue(KeyLineNumbers{{1, 2}});
  // Both entries with the same text stay, because they come from one batch.
  model->scriptValue(first, ActionItemsOutput{{{"資料を送る", {1}, ""}, {"資料を送る", {1}, "金曜"}, {"Cafe\u0301に行く", {1}, ""}}});
  model->scriptValue(second, ActionItemsOutput{{{"資料を送る", {2}, ""}, {"Caf\u00e9に行く", {2}, ""}, {"見積もりを作る", {2}, ""}}});
  auto result = engineOver(model).enrich({lines, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(model->prompts("ActionItemsOutput"), (std::vector<std::string>{first, second}));
  using Commitment = GeneratedEnrichment::Commitment;
  EXPECT_EQ(result->actionItems, (std::vector<Commitment>{{"資料を送る", {1}, ""},
                                                          {"資料を送る", {1}, "金曜"},
                                                          {"Cafe\u0301に行く", {1}, ""},
                                                          {"見積もりを作る", {2}, ""}}));
}

// A step with nobody to ask about makes no call. Without a user line the action items are empty;
// with only user lines the speaker names are present but empty, not absent.
TEST(EnrichmentTest, NoUserLineAndOnlyUserLines) {
  auto model = emptyAnswers();
  auto noUser = engineOver(model).enrich({{{false, "相手A", "はい"}}, {}, "ja"});
  ASSERT_TRUE(noUser.has_value());
  EXPECT_TRUE(noUser->actionItems.empty());
  EXPECT_TRUE(model->prompts("ActionItemsOutput").empty());

  auto onlyUser = emptyAnswers();
  auto result = engineOver(onlyUser).enrich({{{true, "自分", "はい"}}, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->speakerNames, std::vector<GeneratedSpeakerName>{});
  EXPECT_TRUE(onlyUser->prompts("SpeakerNamesOutput").empty());
}

TEST(EnrichmentTest, EmptyTranscript) {
  auto model = emptyAnswers();
  // An empty transcript still goes to the model. The known counterpart does not occur in it, so no
  // note is added and the prompts are empty strings.
  auto result = engineOver(model).enrich({{}, {"A社"}, "ja"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(typesCalled(*model), (std::vector<std::string>{"SummaryOutput", "TheirCommitmentsOutput", "EventsOutput"}));
  for (const auto& call : model->calls()) EXPECT_EQ(call.prompt, "");
  EXPECT_TRUE(result->actionItems.empty());
  EXPECT_EQ(result->speakerNames, std::vector<GeneratedSpeakerName>{});
}

// Of the two known names only the one found in the transcript enters the note, and the note goes
// to the summary prompt but not to the events prompt.
TEST(EnrichmentTest, CounterpartNoteNamesTheCounterpartsFound) {
  auto model = emptyAnswers();
  std::vector<Line> lines{{false, "相手A", "B社の田中です"}};
  ASSERT_TRUE(engineOver(model).enrich({lines, {"A社", "B社"}, "ja"}).has_value());
  EXPECT_EQ(model->prompts("SummaryOutput").at(0), "[1] 相手A: B社の田中です\n\n（これまでの相手の名前: B社。同じ相手ならこの名前を使う）");
  EXPECT_EQ(model->prompts("EventsOutput").at(0), "[1] 相手A: B社の田中です");
}

TEST(EnrichmentTest, AnswersAreMappedOntoTheLinesShown) {
  auto model = emptyAnswers();
  std::vector<Line> lines{{false, "相手A", "鈴木さん、どうですか"}, {true, "自分", "金曜までに送ります"}, {false, "相手B", "鈴木です"}};
  // With three lines, 9 and 7 do not exist and are removed: {2, 9} becomes {2}, and {7} becomes an
  // empty list while its sentence stays.
  model->scriptValue(SummaryOutput{"見積もり", {{"送る", {2, 9}}, {"何も", {7}}}, {"見積もり"}, "A社"});
  model->scriptValue(ActionItemsOutput{{{"見積もりを送る", {1}, "金曜まで"}}});
  model->scriptValue(TheirCommitmentsOutput{{{"確認する", {3, 1, 8}, ""}}});
  model->scriptValue(EventsOutput{{{"送付が決まった", "決定", {2, 5}, "金曜", {"鈴木"}, {}, {}}, {"x", "meeting", {}, "", {}, {}, {}}}});
  // The second entry has a speaker who is not in the transcript and a line that does not exist, so
  // only the first survives.
  model->scriptValue(SpeakerNamesOutput{{{"相手B", "鈴木", 3}, {"相手C", "佐藤", 9}}});
  auto result = engineOver(model).enrich({lines, {}, "ja"});
  ASSERT_TRUE(result.has_value());
  using Commitment = GeneratedEnrichment::Commitment;
  EXPECT_EQ(result->title, "見積もり");
  EXPECT_EQ(result->summarySentences,
            (std::vector<GeneratedEnrichment::DraftText>{{"送る", {2}}, {"何も", {}}}));
  EXPECT_EQ(result->actionItems, (std::vector<Commitment>{{"見積もりを送る", {2}, "金曜まで"}}));
  EXPECT_EQ(result->theirActionItems, (std::vector<Commitment>{{"確認する", {3, 1}, ""}}));
  ASSERT_TRUE(result->events.has_value());
  EXPECT_EQ(result->events->at(0), (GeneratedEvent{"送付が決まった", "decision", {2}, "金曜", {"鈴木"}, {}, {}}));
  EXPECT_EQ(result->events->at(1).kind, "meeting");
  EXPECT_EQ(result->speakerNames, (std::vector<GeneratedSpeakerName>{{"相手B", "鈴木", 3}}));
  EXPECT_EQ(result->counterpart, "A社");
  EXPECT_EQ(model->prompts("ActionItemsOutput").at(0), "[1] 相手A: 鈴木さん、どうですか\n[2] 自分: 金曜までに送ります");
}

TEST(EnrichmentTest, EnglishUsesTheEnglishTwinsAndInstructions) {
  auto model = emptyAnswers();
  ASSERT_TRUE(engineOver(model).enrich({{{true, "自分", "ok"}, {false, "相手A", "ok"}}, {}, "en"}).has_value());
  EXPECT_EQ(typesCalled(*model), (std::vector<std::string>{"SummaryOutputEN", "ActionItemsOutputEN", "TheirCommitmentsOutputEN",
                                                           "EventsOutputEN", "SpeakerNamesOutputEN"}));
  EXPECT_EQ(model->calls()[1].instructions, Prompts::forLanguage("en").actionItems);
  auto japanese = emptyAnswers();
  // The language code is matched case-sensitively: "EN" is not "en" and gets the Japanese types.
  ASSERT_TRUE(engineOver(japanese).enrich({{{true, "自分", "ok"}}, {}, "EN"}).has_value());
  EXPECT_EQ(typesCalled(*japanese).at(0), "SummaryOutput");
}

TEST(EnrichmentTest, TotalTimeOutEndsTheCall) {
  auto model = emptyAnswers();
  model->scriptValue(SummaryOutput{"t", {}, {}, ""}, 30s);
  // The limit for one call is 30 s, so only the total of 50 ms can end this run. The recorded flag
  // shows that the running call was cancelled.
  FoundationModelsEngine engine(30s, 50ms, model);
  EXPECT_EQ(engine.enrich({{{true, "自分", "はい"}}, {}, "ja"}).error(), EnrichmentFailure::timeout);
  EXPECT_TRUE(model->calls().at(0).cancelled);
}

}  // namespace
}  // namespace nuvaro::worker
