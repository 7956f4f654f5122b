// What started an automation run, where a run stands, the built-in notes
// organizer's automation id, and a trigger as the host drafts it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class AutomationTrigger { ended, enriched, scheduled, manual, live };

inline constexpr platform::RawValueTable<AutomationTrigger, 5> kAutomationTriggerRawValues{{
    {AutomationTrigger::ended, "ended"},
    {AutomationTrigger::enriched, "enriched"},
    {AutomationTrigger::scheduled, "scheduled"},
    {AutomationTrigger::manual, "manual"},
    {AutomationTrigger::live, "live"},
}};

inline constexpr std::array<AutomationTrigger, 5> kAllAutomationTriggers{
    AutomationTrigger::ended, AutomationTrigger::enriched, AutomationTrigger::scheduled, AutomationTrigger::manual,
    AutomationTrigger::live};

std::string_view rawValue(AutomationTrigger trigger);
// The trigger whose raw text is exactly `text`; none for any other text.
std::optional<AutomationTrigger> automationTriggerFromRawValue(std::string_view text);
// True for ended and enriched: triggers queued with the sessions they are
// about (a live run, although started with a session, is not one).
bool isSessionTrigger(AutomationTrigger trigger);

enum class AutomationRunStatus { pending, running, completed, failed, timeout, skipped };

inline constexpr platform::RawValueTable<AutomationRunStatus, 6> kAutomationRunStatusRawValues{{
    {AutomationRunStatus::pending, "pending"},
    {AutomationRunStatus::running, "running"},
    {AutomationRunStatus::completed, "completed"},
    {AutomationRunStatus::failed, "failed"},
    {AutomationRunStatus::timeout, "timeout"},
    {AutomationRunStatus::skipped, "skipped"},
}};

std::string_view rawValue(AutomationRunStatus status);
std::optional<AutomationRunStatus> automationRunStatusFromRawValue(std::string_view text);

// Both enumerations in JSON: the raw text as a string; another value fails
// with `wrongType`, an unknown text with `unknownValue`.
nlohmann::json toJson(AutomationTrigger trigger);
nlohmann::json toJson(AutomationRunStatus status);
std::expected<AutomationTrigger, platform::JsonError> automationTriggerFromJson(const nlohmann::json& value,
                                                                                std::string_view path = {});
std::expected<AutomationRunStatus, platform::JsonError> automationRunStatusFromJson(const nlohmann::json& value,
                                                                                    std::string_view path = {});

// The built-in notes organizer. Its runs are stored under this automation id,
// compared as text, so the value never changes.
namespace NotesOrganizerAutomation {
inline constexpr std::string_view id = "6F2C3E0A-4B1D-4C55-9A0E-3D7B8C1F0A42";
}

// The trigger of an automation as the host drafts it before saving. The
// numbers and texts are the host's; nothing here checks them. The weekdays
// are a set, so their insertion order never matters; an empty set differs
// from an absent one.
struct DraftedTrigger {
  AutomationTrigger trigger = AutomationTrigger::manual;
  std::optional<std::set<std::int64_t>> weekdays;
  std::optional<std::int64_t> hour;
  std::optional<std::int64_t> minute;
  std::optional<std::string> period;
  std::optional<std::string> counterpart;
  // Field by field; the texts by canonical equivalence.
  bool operator==(const DraftedTrigger& other) const;
};

}  // namespace nuvaro::core

// Both enumerations hash their raw text.
template <>
struct std::hash<nuvaro::core::AutomationTrigger> {
  std::size_t operator()(nuvaro::core::AutomationTrigger trigger) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(trigger));
  }
};

template <>
struct std::hash<nuvaro::core::AutomationRunStatus> {
  std::size_t operator()(nuvaro::core::AutomationRunStatus status) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(status));
  }
};
