/*
 * Pins how effectiveStatus turns a stored status, an optional end date, the time of the last
 * evidence and a replaced flag into the status shown at a fixed moment. It also holds both status
 * enums to their exact raw texts and checks that item equality notices a change in a single count.
 */
#include "core/memory/brain_item.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

constexpr platform::Date kNow = 800000000;
constexpr double kDays90 = 7776000;

TEST(BrainEffectiveStatus, Rule) {
  using S = BrainStatus;
  using E = BrainEffectiveStatus;
  // Both limits are inclusive: evidence exactly 7,776,000 seconds old keeps an example or pending
  // item as it is, and one second more expires it. An active item still holds at validUntil
  // itself. Expiry wins over replacement, so an active item that is both shows as expired.
  const struct {
    const char* name;
    S status;
    std::optional<platform::Date> validUntil;
    platform::Date lastEvidenceAt;
    bool isReplaced;
    E shown;
  } cases[] = {
      {"example at exactly 90 days", S::example, {}, kNow - kDays90, false, E::example},
      {"example one second past", S::example, {}, kNow - kDays90 - 1, false, E::expired},
      {"pending at exactly 90 days", S::pendingReview, {}, kNow - kDays90, false, E::pendingReview},
      {"pending one second past", S::pendingReview, {}, kNow - kDays90 - 1, false, E::expired},
      {"pending ignores validUntil", S::pendingReview, kNow - 100, kNow - 10, true, E::pendingReview},
      {"evidence in the future", S::example, {}, kNow + 1000, false, E::example},
      {"active until now", S::active, kNow, kNow, false, E::active},
      {"active until a second ago, replaced", S::active, kNow - 1, kNow, true, E::expired},
      {"active replaced", S::active, {}, kNow, true, E::superseded},
      {"active replaced, valid later", S::active, kNow + 1, kNow, true, E::superseded},
      {"active with old evidence", S::active, {}, kNow - 10 * kDays90, false, E::active},
      {"reference years old", S::reference, {}, kNow - 100 * kDays90, true, E::reference},
      {"forgotten", S::forgotten, kNow - 1, kNow - 100 * kDays90, true, E::forgotten},
      {"superseded", S::superseded, {}, kNow, false, E::superseded},
  };
  for (const auto& c : cases) EXPECT_EQ(effectiveStatus(c.status, c.validUntil, c.lastEvidenceAt, c.isReplaced, kNow), c.shown) << c.name;
}

TEST(BrainEffectiveStatus, RawTexts) {
  EXPECT_EQ(brainStatusFromRawValue("pending_review"), BrainStatus::pendingReview);
  EXPECT_EQ(rawValue(BrainStatus::pendingReview), "pending_review");
  EXPECT_EQ(brainEffectiveStatusFromRawValue("expired"), BrainEffectiveStatus::expired);
  // Expired is a shown status only, so the parser for stored statuses has to reject it.
  EXPECT_FALSE(brainStatusFromRawValue("expired"));
  EXPECT_FALSE(brainStatusFromRawValue("Active"));
  EXPECT_FALSE(brainEffectiveStatusFromRawValue("Active"));
  // A stored status added without a shown counterpart of the same text fails here.
  for (const auto& [status, text] : kBrainStatusRawValues) EXPECT_EQ(brainEffectiveStatusFromRawValue(text).has_value(), true) << text;
}

TEST(BrainItem, EveryFieldCounts) {
  BrainItem a;
  a.statement = "x";
  BrainItem b = a;
  EXPECT_EQ(a, b);
  b.moreSources = 1;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nuvaro::core
