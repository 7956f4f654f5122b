/*
 * Checks equality of deletion targets, which depends on the kind of target as well as its values,
 * and equality of record counts.
 */
#include "core/intelligence/deletion_targets.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(DeletionTargetTest, EqualityGoesByCaseAndPayload) {
  struct Case {
    DeletionTarget a;
    DeletionTarget b;
    bool equal;
  };
  // The mixed rows use payloads that look alike or empty, such as before(0) against the interval
  // from 0 to 0, so a comparison that ignored the kind would fail here. The interval rows change
  // one bound at a time, so both bounds must count.
  const Case cases[] = {
      {DeletionTarget::session("A"), DeletionTarget::session("A"), true},
      {DeletionTarget::session("A"), DeletionTarget::session("B"), false},
      {DeletionTarget::before(100), DeletionTarget::before(100), true},
      {DeletionTarget::before(100), DeletionTarget::before(101), false},
      {DeletionTarget::interval({1, 2}), DeletionTarget::interval({1, 2}), true},
      {DeletionTarget::interval({1, 2}), DeletionTarget::interval({1, 3}), false},
      {DeletionTarget::interval({0, 2}), DeletionTarget::interval({1, 2}), false},
      {DeletionTarget::all(), DeletionTarget::all(), true},
      {DeletionTarget::all(), DeletionTarget::before(-1e15), false},
      {DeletionTarget::before(0), DeletionTarget::interval({0, 0}), false},
      {DeletionTarget::session(""), DeletionTarget::all(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.value.index() << " vs " << c.b.value.index();
    // The swapped comparison checks that equality is symmetric.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(RecordCountTest, EqualityComparesBothCounts) {
  EXPECT_EQ((RecordCount{2, 5}), (RecordCount{2, 5}));
  // The same two numbers swapped are unequal, so each count is compared in its own position.
  EXPECT_NE((RecordCount{2, 5}), (RecordCount{5, 2}));
  EXPECT_NE((RecordCount{2, 5}), (RecordCount{2, 6}));
}

}  // namespace
}  // namespace nuvaro::core
