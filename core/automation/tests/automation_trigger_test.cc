/*
 * Pins the stored spelling of triggers and run statuses, which triggers count as session triggers,
 * and when two drafted triggers are equal. The round-trip loops run over the shared value tables,
 * so a value added to a table is covered without touching the loop.
 */
#include "core/automation/automation_trigger.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(AutomationTrigger, RawTextsAreExact) {
  for (const auto trigger : kAllAutomationTriggers) {
    EXPECT_EQ(automationTriggerFromRawValue(rawValue(trigger)), trigger);
    EXPECT_EQ(automationTriggerFromJson(toJson(trigger)), trigger);
  }
  for (const auto& [status, text] : kAutomationRunStatusRawValues) {
    EXPECT_EQ(automationRunStatusFromRawValue(text), status);
    EXPECT_EQ(automationRunStatusFromJson(toJson(status)), status);
  }
  // Matching is exact: letter case and surrounding spaces count. For the same bad text the raw
  // lookup gives nullopt, while the JSON one reports unknownValue.
  for (const std::string_view text : {"Ended", " ended", "ended ", "LIVE", ""}) {
    EXPECT_EQ(automationTriggerFromRawValue(text), std::nullopt) << text;
    EXPECT_EQ(automationTriggerFromJson(std::string(text)).error().kind, platform::JsonErrorKind::unknownValue);
  }
  EXPECT_EQ(automationRunStatusFromRawValue("Pending"), std::nullopt);
  EXPECT_EQ(automationRunStatusFromJson(" skipped").error().kind, platform::JsonErrorKind::unknownValue);
}

TEST(AutomationTrigger, OnlyEndedAndEnrichedAreSessionTriggers) {
  EXPECT_TRUE(isSessionTrigger(AutomationTrigger::ended));
  EXPECT_TRUE(isSessionTrigger(AutomationTrigger::enriched));
  EXPECT_FALSE(isSessionTrigger(AutomationTrigger::live));
  EXPECT_FALSE(isSessionTrigger(AutomationTrigger::scheduled));
  EXPECT_FALSE(isSessionTrigger(AutomationTrigger::manual));
}

TEST(DraftedTrigger, ComparesWeekdaysAsSets) {
  DraftedTrigger a{AutomationTrigger::scheduled, std::set<std::int64_t>{3, 1, 5}, 9, 0, "先週", std::nullopt};
  DraftedTrigger b{AutomationTrigger::scheduled, std::set<std::int64_t>{5, 3, 1}, 9, 0, "先週", std::nullopt};
  EXPECT_EQ(a, b);
  DraftedTrigger empty = a;
  // An empty weekday set and no set at all are two different drafts.
  empty.weekdays = std::set<std::int64_t>{};
  DraftedTrigger absent = a;
  absent.weekdays = std::nullopt;
  EXPECT_NE(empty, absent);
  DraftedTrigger decomposed = a;
  // Precomposed U+00E9 against e plus combining U+0301: the bytes differ, yet canonically
  // equivalent text must compare equal.
  a.counterpart = "caf\xc3\xa9";
  decomposed.counterpart = "cafe\xcc\x81";
  EXPECT_EQ(a, decomposed);
  decomposed.counterpart = std::nullopt;
  EXPECT_NE(a, decomposed);
}

TEST(NotesOrganizerAutomation, IdIsFixedUpperCaseText) {
  EXPECT_EQ(NotesOrganizerAutomation::id, "6F2C3E0A-4B1D-4C55-9A0E-3D7B8C1F0A42");
  // The id compares as plain text, so the lower-case form is a different id.
  EXPECT_NE(NotesOrganizerAutomation::id, "6f2c3e0a-4b1d-4c55-9a0e-3d7b8c1f0a42");
}

}  // namespace
}  // namespace nuvaro::core
