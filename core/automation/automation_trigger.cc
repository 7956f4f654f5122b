/*
 * Converts the trigger and run status enumerations to and from their stored texts, and compares
 * drafted triggers. Plain text and JSON conversions read the same two tables from the header, so a
 * new case needs its row there and nothing here. The hashes in the header also go through
 * rawValue, so changing a text changes the hash.
 */
#include "core/automation/automation_trigger.h"

#include "core/common/raw_value_json.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

std::string_view rawValue(AutomationTrigger trigger) { return platform::rawValue(kAutomationTriggerRawValues, trigger); }

std::optional<AutomationTrigger> automationTriggerFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAutomationTriggerRawValues, text);
}

bool isSessionTrigger(AutomationTrigger trigger) {
  return trigger == AutomationTrigger::ended || trigger == AutomationTrigger::enriched;
}

std::string_view rawValue(AutomationRunStatus status) {
  return platform::rawValue(kAutomationRunStatusRawValues, status);
}

std::optional<AutomationRunStatus> automationRunStatusFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAutomationRunStatusRawValues, text);
}

nlohmann::json toJson(AutomationTrigger trigger) { return std::string(rawValue(trigger)); }

nlohmann::json toJson(AutomationRunStatus status) { return std::string(rawValue(status)); }

std::expected<AutomationTrigger, platform::JsonError> automationTriggerFromJson(const nlohmann::json& value,
                                                                                std::string_view path) {
  return rawValueFromJson(kAutomationTriggerRawValues, value, path);
}

std::expected<AutomationRunStatus, platform::JsonError> automationRunStatusFromJson(const nlohmann::json& value,
                                                                                    std::string_view path) {
  return rawValueFromJson(kAutomationRunStatusRawValues, value, path);
}

namespace {

// If either side is absent, the result is true only when both are; past that line both hold a
// value. Absent against an empty text is therefore false.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return platform::canonicallyEqual(*a, *b);
}

}  // namespace

// Written out because a defaulted comparison would compare the two texts byte by byte and tell a
// precomposed accent from its decomposed spelling.
bool DraftedTrigger::operator==(const DraftedTrigger& other) const {
  return trigger == other.trigger && weekdays == other.weekdays && hour == other.hour && minute == other.minute &&
         sameOptionalText(period, other.period) && sameOptionalText(counterpart, other.counterpart);
}

}  // namespace nuvaro::core
