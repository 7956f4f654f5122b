/*
 * Checks the small value types around an enrichment result: the text and JSON forms of action
 * items and grounded text, the joined summary, the length test, and the state and messages derived
 * from an AI status. The tests share no fixture and build their own values, so their order does
 * not matter. JSON failures are compared by kind and, for grounded text, by path as well, which
 * makes the path part of what callers may rely on.
 */
#include "core/intelligence/enrichment.h"

#include <gtest/gtest.h>

#include "core/intelligence/action_item.h"
#include "core/intelligence/ai_status.h"
#include "core/localization/localized_text.h"
#include "platform/json/reader.h"

namespace nuvaro::core {
namespace {

TEST(ActionItemTest, RawTextsAndJson) {
  EXPECT_EQ(actionStatusFromRawValue("dismissed"), ActionStatus::dismissed);
  // Matching is case-sensitive, so "Open" gives nullopt. The JSON readers split failure in two: a
  // string outside the set is unknownValue, a value that is not a string is wrongType.
  EXPECT_EQ(actionStatusFromRawValue("Open"), std::nullopt);
  EXPECT_EQ(actionOwnerFromRawValue(""), std::nullopt);
  EXPECT_EQ(actionOwnerFromRawValue("them"), ActionOwner::them);
  EXPECT_EQ(toJson(ActionOwner::me), nlohmann::json("me"));
  EXPECT_EQ(actionStatusFromJson(nlohmann::json("done")), ActionStatus::done);
  EXPECT_EQ(actionStatusFromJson(nlohmann::json("closed")).error().kind, platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(actionOwnerFromJson(nlohmann::json(1)).error().kind, platform::JsonErrorKind::wrongType);
}

TEST(EnrichmentTest, GroundedTextJson) {
  const GroundedText text{"予算を承認した", {"s1", "s2"}};
  EXPECT_EQ(groundedTextFromJson(toJson(text)), text);
  const auto missing = groundedTextFromJson(nlohmann::json{{"text", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (platform::JsonError{platform::JsonErrorKind::missingMember, "segmentIDs"}));
  // The last argument is put in front of the member name, and indexes count from zero: the number
  // 2 is the second ID, hence summary[0].segmentIDs[1].
  const auto badID = groundedTextFromJson(nlohmann::json{{"text", "x"}, {"segmentIDs", {"a", 2}}}, "summary[0]");
  ASSERT_FALSE(badID);
  EXPECT_EQ(badID.error(), (platform::JsonError{platform::JsonErrorKind::wrongType, "summary[0].segmentIDs[1]"}));
}

TEST(EnrichmentTest, SummaryTextSpacesOnlyBetweenAsciiSentences) {
  // A space goes in when the characters on both sides of the join are ASCII and the left one is
  // not already a space.
  auto joined = [](std::vector<std::string> texts) {
    EnrichmentResult result;
    for (auto& t : texts) result.summarySentences.push_back({std::move(t), {"s1"}});
    return result.summaryText();
  };
  EXPECT_EQ(joined({"Budget agreed.", "Next call Monday."}), "Budget agreed. Next call Monday.");
  EXPECT_EQ(joined({"Budget agreed.", "次回は月曜。"}), "Budget agreed.次回は月曜。");
  EXPECT_EQ(joined({"予算を承認。", "次回は月曜。"}), "予算を承認。次回は月曜。");
  // An empty sentence adds no second space, and an empty first one leaves no leading space.
  EXPECT_EQ(joined({"A", "", "B"}), "A B");
  EXPECT_EQ(joined({"", "A"}), "A");
  EXPECT_EQ(joined({"A ", "B"}), "A B");
  // Here the left side ends in "e" with a combining accent, one character outside ASCII, so no
  // space is added.
  EXPECT_EQ(joined({"e\u0301", "B"}), "e\u0301B");
}

TEST(EnrichmentTest, TooShortForEnrichment) {
  // Falling short on one measure is enough: 2 fails despite 500, and 39 fails despite 10. The
  // limits themselves, 3 and 40, pass.
  EXPECT_TRUE(isTooShortForEnrichment(2, 500));
  EXPECT_TRUE(isTooShortForEnrichment(10, 39));
  EXPECT_FALSE(isTooShortForEnrichment(3, 40));
}

TEST(AIStatusTest, EnrichmentStateOfASession) {
  Session session;
  // The presence of a summary decides, not its content. An empty one still means completed, ahead
  // of both the failure flag and the AI status; the failure flag in turn comes before the status.
  session.summary = "";
  session.hasEnrichmentFailed = true;
  EXPECT_EQ(enrichmentState(session, AIStatus::unavailable(AIUnavailableReason::other)), EnrichmentState::completed());
  session.summary.reset();
  EXPECT_EQ(enrichmentState(session, AIStatus::available()), EnrichmentState::failed());
  session.hasEnrichmentFailed = false;
  EXPECT_EQ(enrichmentState(session, AIStatus::unknown()), EnrichmentState::pending());
  EXPECT_EQ(enrichmentState(session, AIStatus::unavailable(AIUnavailableReason::modelNotReady)),
            EnrichmentState::unavailable(AIUnavailableReason::modelNotReady));
  EXPECT_NE(AIStatus::unavailable(AIUnavailableReason::other), AIStatus::unavailable(AIUnavailableReason::modelNotReady));
  EXPECT_NE(AIStatus::unavailable(AIUnavailableReason::other), AIStatus::unknown());
}

TEST(AIStatusTest, MessagesAreTranslated) {
  for (const auto reason : {AIUnavailableReason::appleIntelligenceOff, AIUnavailableReason::deviceNotEligible,
                            AIUnavailableReason::modelNotReady, AIUnavailableReason::other}) {
    EXPECT_TRUE(hasTranslation(message(reason)));
    // The one-argument form gives the Japanese text, so a lookup that fell back to it for English
    // would fail here.
    EXPECT_NE(message(reason, NuvaroLanguage::en), message(reason));
  }
  EXPECT_EQ(message(AIUnavailableReason::other), "このMacのAIはいま使えません");
}

}  // namespace
}  // namespace nuvaro::core
