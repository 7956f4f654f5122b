/*
 * Checks the ranking of memory items against a task, the sentence that explains a choice, and the
 * matching of given names to known ones. These work on plain values, so no store is needed. The
 * parts build on each other: text is normalised, then cut into character pairs, and the pairs
 * decide which items and names are alike.
 */
#include "retrieval/tools/brain_ranker.h"

#include <gtest/gtest.h>

#include "retrieval/tools/brain_item_records.h"

namespace nuvaro::retrieval {
namespace {

using core::BrainAppliesTo;
using store::BrainKnownName;

// Each item gets a fresh random id, so two items with the same text can still be told apart in the
// results.
core::BrainItem item(std::string statement, std::string topic = "話題",
                     BrainAppliesTo appliesTo = BrainAppliesTo::global) {
  core::BrainItem result;
  result.id = platform::UUID::random();
  result.statement = std::move(statement);
  result.topic = std::move(topic);
  result.scope.appliesTo = appliesTo;
  return result;
}

TEST(BrainRankerTest, MatchTextAndPairs) {
  // Full-width letters become plain ones, capitals become small, and spaces and punctuation go
  // away.
  EXPECT_EQ(BrainRanker::matchText("ＡＢＣ、 def！ 12"), "abcdef12");
  EXPECT_TRUE(BrainRanker::textPairs("、。 ！").empty());
  EXPECT_TRUE(BrainRanker::textPairs("ですます").empty());  // hiragana pairs never count
  // The text has three pairs: 見積, 積で and です. Only the last is all hiragana and dropped; 積で stays
  // because one of its characters is not.
  EXPECT_EQ(BrainRanker::textPairs("見積です"), (std::set<std::string>{"見積", "積で"}));
}

TEST(BrainRankerTest, KeepsByTopicOrRatioAndOrdersByScore) {
  const auto global = item("見積は税込で出す", "見積");
  const auto company = item("見積は税込で出す。", "見積", BrainAppliesTo::company);  // the same text
  // This item shares neither its topic nor a character pair with the task, so it is left out.
  const auto other = item("議事録は当日中", "議事録");
  const auto ranked = BrainRanker::rank({global, company, other}, "見積を送る", 10);
  ASSERT_EQ(ranked.size(), 1u);  // the company item wins; its twin is a duplicate
  EXPECT_EQ(ranked[0].item.id, company.id);
  EXPECT_TRUE(ranked[0].lexical.isTopicInTask);
  EXPECT_TRUE(BrainRanker::rank({global}, "   ", 3).empty());
}

TEST(BrainRankerTest, WhySelectedRoundsThePercentageHalfAwayFromZero) {
  // 0.375 is exact in binary, so the percentage is exactly 37.5. Rounding gives 38, where cutting
  // off the fraction would give 37.
  BrainRanker::Ranked ranked{item("a"), {false, 0.375}, 0};
  EXPECT_EQ(whySelectedText(ranked), "全体の方針。文の 38% が今の仕事と重なる。");
  // The item names no company, so the brackets in the sentence stay empty.
  ranked.item.scope.appliesTo = BrainAppliesTo::company;
  EXPECT_EQ(whySelectedText(ranked), "会社「」の方針。文の 38% が今の仕事と重なる。");
}

TEST(BrainRankerTest, SubjectResolution) {
  const std::vector<BrainKnownName> names{
      {BrainAppliesTo::company, "株式会社アルファ", std::nullopt},
      {BrainAppliesTo::company, "ベータ", std::nullopt},
      {BrainAppliesTo::counterpart, "田中", "株式会社アルファ"},
      {BrainAppliesTo::counterpart, "田中", "ベータ"},
      {BrainAppliesTo::project, "刷新", "ベータ"},
  };
  // The short form アルファ社 finds 株式会社アルファ, and the result carries the known name, not the one given.
  const auto resolved = BrainRanker::resolveSubject(std::string("アルファ社"), std::nullopt, std::nullopt,
                                                    std::nullopt, false, names);
  ASSERT_TRUE(resolved.resolved);
  EXPECT_EQ(resolved.resolved->companies, std::vector<std::string>{"株式会社アルファ"});

  // A company form with no name beside it must not match the companies that contain it.
  const auto empty = BrainRanker::resolveSubject(std::string("株式会社"), std::nullopt, std::nullopt, std::nullopt,
                                                 false, names);
  EXPECT_EQ(empty, BrainSubjectResolution::stopped(BrainStopReason::unknownSubject));

  // Two companies each have a 田中, so the name alone stops with both as candidates. Adding ベータ
  // below settles it.
  const auto ambiguous =
      BrainRanker::resolveSubject(std::nullopt, std::nullopt, std::string("田中"), std::nullopt, false, names);
  EXPECT_EQ(ambiguous.stopReason, BrainStopReason::ambiguous);
  EXPECT_EQ(ambiguous.candidates.size(), 2u);
  const auto one =
      BrainRanker::resolveSubject(std::nullopt, std::nullopt, std::string("田中"), std::string("ベータ"), false, names);
  ASSERT_TRUE(one.resolved);
  EXPECT_EQ(one.resolved->people, (std::vector<core::BrainPerson>{{"田中", "ベータ"}}));

  // An unknown project is suggested from the resolved company's projects only.
  const auto project = BrainRanker::resolveSubject(std::string("アルファ"), std::string("刷新"), std::nullopt,
                                                   std::nullopt, false, names);
  EXPECT_EQ(project, BrainSubjectResolution::stopped(BrainStopReason::unknownSubject));
}

TEST(BrainRankerTest, SimilarNamesScoreContainmentAndDice) {
  const std::vector<BrainKnownName> names{{BrainAppliesTo::company, "abcd", std::nullopt},
                                          {BrainAppliesTo::company, "abxy", std::nullopt}};
  // "abc" has the pairs ab and bc, both of which are in "abcd", and that name also contains it
  // whole.
  const auto similar = BrainRanker::similarKnownNames("abc", names);
  ASSERT_EQ(similar.size(), 1u);  // abxy shares one pair of 2 and 3: dice 0.4
  EXPECT_EQ(similar[0].name, "abcd");
}

}  // namespace
}  // namespace nuvaro::retrieval
