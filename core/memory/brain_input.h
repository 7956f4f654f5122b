// The automatic feeds of memory sources (recorded meetings and the
// conversation logs of two outside agent tools) with their fixed names, and
// the memory day that starts at 03:00 local time.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/assistant/cloud_choices.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::core {

enum class BrainInput { meetings, claudeCode, codex };

inline constexpr platform::RawValueTable<BrainInput, 3> kBrainInputRawValues{{
    {BrainInput::meetings, "meetings"},
    {BrainInput::claudeCode, "claude_code"},
    {BrainInput::codex, "codex"},
}};

// The three feeds in declaration order.
inline constexpr std::array<BrainInput, 3> kAllBrainInputs{BrainInput::meetings, BrainInput::claudeCode,
                                                           BrainInput::codex};

// The local hour at which a memory day begins.
inline constexpr int kBrainDayStartHour = 3;

std::string_view rawValue(BrainInput input);
// The feed whose raw text is exactly `text`; none otherwise.
std::optional<BrainInput> brainInputFromRawValue(std::string_view text);

// The service every source of the feed carries: "nuvaro-meeting",
// "claude-code", "codex".
std::string_view serviceName(BrainInput input);
// "会議", "Claude Code の会話", "Codex の会話" (fixed, not translated).
std::string_view displayName(BrainInput input);
// "brain_input_<raw text>_enabled".
std::string_view settingsKey(BrainInput input);
// The agent tool's AI vendor; none for meetings.
std::optional<CloudProvider> provider(BrainInput input);
// The agent tool's lower-case word ("claude", "codex"); none for meetings.
std::optional<std::string_view> toolName(BrainInput input);

// The raw text as a JSON string; another string is `unknownValue`.
nlohmann::json toJson(BrainInput input);
std::expected<BrainInput, platform::JsonError> brainInputFromJson(const nlohmann::json& value, std::string_view path = {});

// Whether the reference time (`last`, else `fallback`) lies strictly before
// the start of the memory day that holds `now` in `calendar`.
bool isBrainInputDue(platform::Date now, std::optional<platform::Date> last, platform::Date fallback,
                     const platform::Calendar& calendar);

// The first start of a memory day strictly after `date` in `calendar`.
platform::Date nextBrainDayStart(platform::Date date, const platform::Calendar& calendar);

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::BrainInput> {
  std::size_t operator()(nuvaro::core::BrainInput input) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(input));
  }
};
