// Commitments made in a conversation: who made them, their state, the
// model's draft, the grounded form and the form the store keeps and serves.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// Who made a commitment.
enum class ActionOwner {
  me,    // the user promised it
  them,  // another participant promised it
};

inline constexpr platform::RawValueTable<ActionOwner, 2> kActionOwnerRawValues{{
    {ActionOwner::me, "me"},
    {ActionOwner::them, "them"},
}};

// The state of a kept commitment; every newly kept one starts `open`.
enum class ActionStatus { open, done, dismissed };

inline constexpr platform::RawValueTable<ActionStatus, 3> kActionStatusRawValues{{
    {ActionStatus::open, "open"},
    {ActionStatus::done, "done"},
    {ActionStatus::dismissed, "dismissed"},
}};

// "me" / "them"; "open" / "done" / "dismissed".
std::string_view rawValue(ActionOwner owner);
std::string_view rawValue(ActionStatus status);

// The case whose raw text is exactly `text` (letter case included); none for
// any other text ("Open", "").
std::optional<ActionOwner> actionOwnerFromRawValue(std::string_view text);
std::optional<ActionStatus> actionStatusFromRawValue(std::string_view text);

// The JSON form is the raw text as one string; reading another string is
// `unknownValue`, another type `wrongType`.
nlohmann::json toJson(ActionOwner owner);
nlohmann::json toJson(ActionStatus status);
std::expected<ActionOwner, platform::JsonError> actionOwnerFromJson(const nlohmann::json& value, std::string_view path = {});
std::expected<ActionStatus, platform::JsonError> actionStatusFromJson(const nlohmann::json& value, std::string_view path = {});

// A commitment as the model proposed it.
struct ActionItemDraft {
  std::string text;
  std::vector<std::int64_t> lineNumbers;  // 1-based lines, as the model gave them
  ActionOwner owner = ActionOwner::me;
  std::string dueText;  // may be empty
  bool operator==(const ActionItemDraft&) const = default;
};

// A commitment kept by grounding.
struct GroundedActionItem {
  std::string text;                     // cleaned, 1 to 200 characters
  std::vector<std::string> segmentIDs;  // 1 to 3, in ascending line order
  ActionOwner owner = ActionOwner::me;
  std::optional<std::string> ownerSpeakerKey;  // for `them`: the one speaker of every line
  std::string dueText;                         // trimmed, at most 30 characters
  std::optional<platform::Date> dueAt;
  bool operator==(const GroundedActionItem&) const = default;
};

// A commitment as the store keeps it, identified by `id`.
struct ActionItem {
  std::string id;
  std::string text;
  ActionStatus status = ActionStatus::open;
  std::vector<std::string> segmentIDs;
  ActionOwner owner = ActionOwner::me;
  std::optional<std::string> ownerSpeakerKey;
  std::string dueText;
  std::optional<platform::Date> dueAt;
  bool operator==(const ActionItem&) const = default;
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::ActionOwner> {
  std::size_t operator()(nuvaro::core::ActionOwner owner) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(owner));
  }
};

template <>
struct std::hash<nuvaro::core::ActionStatus> {
  std::size_t operator()(nuvaro::core::ActionStatus status) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(status));
  }
};
