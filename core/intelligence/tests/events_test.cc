/*
 * Checks that event and entity kinds are read from their exact raw texts, and that entities with
 * the same name but different kinds stay distinct.
 */
#include "core/intelligence/events.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(EventsTest, RawTextsAreExact) {
  EXPECT_EQ(eventKindFromRawValue("plan"), EventKind::plan);
  EXPECT_EQ(eventKindFromRawValue("Decision"), std::nullopt);
  EXPECT_EQ(eventKindFromRawValue(""), std::nullopt);
  for (const EntityKind kind : kAllEntityKinds) EXPECT_EQ(entityKindFromRawValue(rawValue(kind)), kind);
  EXPECT_EQ(entityKindFromRawValue("people"), std::nullopt);
  EXPECT_EQ(rawValue(EventKind::decision), "decision");
}

TEST(EventsTest, EntitiesDifferByKind) {
  const EventEntity person{EntityKind::person, "Acme"};
  const EventEntity company{EntityKind::company, "Acme"};
  EXPECT_NE(person, company);
  // The repeated person merges with the first; the company of the same name stays, leaving 2.
  std::unordered_set<EventEntity> set{person, company, person};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace nuvaro::core
