/*
 * Checks how FoundationModelsEngine decides which earlier events a new event replaces. For an
 * event that shares a name with earlier ones, the engine first asks which of them changed, then
 * has the chosen pair confirmed by a second call. ScriptedLanguageModel supplies both answers and
 * records the calls, so the tests can check prompts, order and count as well as the resulting
 * pairs. A call with nothing scripted for it fails, which makes a wrong prompt visible.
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
using Item = SupersedeRequest::Item;
using Pair = GeneratedSupersedes::Pair;

SupersedeRequest twoEventsThreeCandidates() {
  // Event 1 shares no name with any candidate. Event 2 shares 案件P with the first candidate and B社
  // with the third, so the second, with C社, is left out of its question.
  return {{{"9/30", "担当は木村さん", {"X社"}}, {"10/1", "納期は6月中旬", {"B社", "案件P"}}},
          {{"9/1", "納期は5月末", {"案件P"}}, {"9/2", "会費", {"C社"}}, {"9/3", "見積もり", {"B社"}}},
          "ja"};
}

TEST(SupersedeJudgingTest, PairNumbersContinueOverTheCandidates) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  std::string question =
      "新しい出来事: (10/1) 納期は6月中旬（B社、案件P）\n\n前の出来事:\n[1] (9/1) 納期は5月末（案件P）\n[2] (9/3) 見積もり（B社）";
  std::string pairQuestion = "前の出来事: (9/3) 見積もり（B社）\n新しい出来事: (10/1) 納期は6月中旬（B社、案件P）";
  // The answer 2 is a position in the filtered list, where [2] is the third candidate. In the
  // result, candidates are numbered after the two events, so it becomes 2 + 3 = 5.
  model->scriptValue(question, ChangeOutput{2});
  // Both answers are tied to the exact prompt and no default exists, so any difference in wording
  // would end in a decoding failure.
  model->scriptValue(pairQuestion, ChangeCheckOutput{true});
  FoundationModelsEngine engine(5s, 5s, model);
  auto result = engine.judgeSupersede(twoEventsThreeCandidates());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pairs, (std::vector<Pair>{{2, 5}}));
  auto calls = model->calls();
  ASSERT_EQ(calls.size(), 2u);  // event 1 shares no name: no call
  EXPECT_EQ(calls[0].instructions, Prompts::forLanguage("ja").changes);
  EXPECT_EQ(calls[1].instructions, Prompts::forLanguage("ja").changeCheck);
}

TEST(SupersedeJudgingTest, AnswersOutsideTheCandidatesOrNoChangeGiveNoPair) {
  // The question lists two candidates, so 0, 3 and -1 all point at none. The check would say yes,
  // and the count of one call shows that it is never asked.
  for (std::int64_t older : {0, 3, -1}) {
    auto model = std::make_shared<ScriptedLanguageModel>();
    model->scriptValue(ChangeOutput{older});
    model->scriptValue(ChangeCheckOutput{true});
    auto result = FoundationModelsEngine(5s, 5s, model).judgeSupersede(twoEventsThreeCandidates());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->pairs.empty()) << older;
    EXPECT_EQ(model->calls().size(), 1u) << older;
  }
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(ChangeOutput{1});
  // A valid choice is still dropped when the second call does not confirm it.
  model->scriptValue(ChangeCheckOutput{false});
  EXPECT_TRUE(FoundationModelsEngine(5s, 5s, model).judgeSupersede(twoEventsThreeCandidates())->pairs.empty());
}

TEST(SupersedeJudgingTest, NoEventsNoNamesNoCandidatesNoCalls) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  FoundationModelsEngine engine(5s, 5s, model);
  EXPECT_TRUE(engine.judgeSupersede({{}, {{"d", "t", {"A"}}}, "ja"})->pairs.empty());
  EXPECT_TRUE(engine.judgeSupersede({{{"d", "t", {}}}, {{"d", "t", {}}}, "ja"})->pairs.empty());
  // Name matching is case-sensitive, so "A" and "a" share nothing.
  EXPECT_TRUE(engine.judgeSupersede({{{"d", "t", {"A"}}}, {{"d", "t", {"a"}}}, "ja"})->pairs.empty());  // no case folding
  EXPECT_TRUE(model->calls().empty());
}

TEST(SupersedeJudgingTest, NamesMatchByCanonicalEquivalence) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptValue(ChangeOutputEN{1});
  model->scriptValue(ChangeCheckOutputEN{true});
  // The names differ in bytes but are canonically equivalent. The pair is {1, 2} because the
  // single candidate is numbered after the single event.
  auto result = FoundationModelsEngine(5s, 5s, model)
                    .judgeSupersede({{{"d", "new", {"Caf\u00e9"}}}, {{"e", "old", {"Cafe\u0301"}}}, "en"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->pairs, (std::vector<Pair>{{1, 2}}));
  // Matching does not rewrite the names: each keeps its own spelling in the prompts. The
  // full-width brackets around them stay in English too.
  EXPECT_EQ(model->calls().at(0).prompt, "New event: (d) new（Caf\u00e9）\n\nEarlier events:\n[1] (e) old（Cafe\u0301）");
  EXPECT_EQ(model->calls().at(1).prompt, "Earlier event: (e) old（Cafe\u0301）\nNew event: (d) new（Caf\u00e9）");
  EXPECT_EQ(model->calls().at(1).typeName, "ChangeCheckOutputEN");
}

TEST(SupersedeJudgingTest, FailuresEndTheCall) {
  auto model = std::make_shared<ScriptedLanguageModel>();
  model->scriptType("ChangeOutput", {ModelFailure::generation(GenerationError::exceededContextWindowSize)});
  EXPECT_EQ(FoundationModelsEngine(5s, 5s, model).judgeSupersede(twoEventsThreeCandidates()).error(),
            EnrichmentFailure::contextExceeded);
  // Replaces the failure scripted for this type above, now with a 30 s delay.
  model->scriptValue(ChangeOutput{1}, 30s);
  // The second duration, 30 ms, is the one that cuts this call short. The model then reports the
  // general failure other(), yet the engine must return timeout.
  EXPECT_EQ(FoundationModelsEngine(30s, 30ms, model).judgeSupersede(twoEventsThreeCandidates()).error(),
            EnrichmentFailure::timeout);
}

}  // namespace
}  // namespace nuvaro::worker
