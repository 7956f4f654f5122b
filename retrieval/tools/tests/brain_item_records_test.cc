/*
 * Writes memory records to JSON, reads them back and compares them, with one item reused on its
 * own, inside a detail record and as the base of a damaged input.
 */
#include "retrieval/tools/brain_item_records.h"

#include <gtest/gtest.h>

namespace nuvaro::retrieval {
namespace {

TEST(BrainItemRecordsTest, JsonFormsRoundTrip) {
  BrainItemRecord item;
  item.brainItemID = platform::UUID::random();
  item.status = "pending_review";
  item.kind = "decision";
  item.statement = "見積は税込";
  item.appliesTo = "global";
  item.updatedAt = -1;
  item.saidBy = "self";
  auto written = toJson(item, RecordDateForm::secondsSince2001());
  ASSERT_TRUE(written.has_value());
  std::vector<std::string> keys;
  // The keys are compared in the order written, so moving a field fails the test. The item's
  // reviewReason was not set, and its key is absent instead of null.
  for (const auto& member : written->items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"brainItemID", "status", "kind", "statement", "appliesTo", "updatedAt",
                                            "saidBy"}));

  BrainItemDetailRecord detail;
  detail.item = item;
  detail.validUntil = 1.5;
  detail.sources = {{"codex", "x", 2, 3.0}};
  detail.replacementTargets = {{platform::UUID::random(), "前の方針"}};
  detail.forgetEffects = {std::string("戻る方針"), 2};
  auto object = toJson(detail, RecordDateForm::secondsSince2001());
  ASSERT_TRUE(object.has_value());
  // Going through text and a plain json value, which sorts its keys, shows that reading does not
  // depend on the order they were written in.
  const auto parsed = nlohmann::json::parse(object->dump());
  auto read = brainItemDetailRecordFromJson(parsed, RecordDateForm::secondsSince2001());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, detail);
  EXPECT_EQ(toJson(BrainForgetEffects{}, RecordDateForm::secondsSince2001())->dump(), "{\"alsoForgotten\":0}");

  // A missing saidBy makes the read fail instead of falling back to a default.
  nlohmann::json withoutSaidBy = nlohmann::json::parse(written->dump());
  withoutSaidBy.erase("saidBy");
  EXPECT_FALSE(brainItemRecordFromJson(withoutSaidBy, RecordDateForm::secondsSince2001()).has_value());
}

}  // namespace
}  // namespace nuvaro::retrieval
