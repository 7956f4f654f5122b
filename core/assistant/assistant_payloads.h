// Assistant thread kinds and the records that message bodies carry: post
// reasons, changes made from a thread, brief counts, notices, stored answers,
// what a question searched, and why an answer failed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/intelligence/action_item.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// The description of the failure when a one-key object (a post reason, a
// message body) holds no case key or several; such reads fail with
// `wrongType` at the object's path.
inline constexpr std::string_view kInvalidNumberOfKeysDescription = "Invalid number of keys found, expected one.";

enum class AssistantThreadKind { commitment, brief, question, eventChange, workflowRun };

inline constexpr platform::RawValueTable<AssistantThreadKind, 5> kAssistantThreadKindRawValues{{
    {AssistantThreadKind::commitment, "commitment"},
    {AssistantThreadKind::brief, "brief"},
    {AssistantThreadKind::question, "question"},
    {AssistantThreadKind::eventChange, "eventChange"},
    {AssistantThreadKind::workflowRun, "workflowRun"},
}};

std::string_view rawValue(AssistantThreadKind kind);
std::optional<AssistantThreadKind> assistantThreadKindFromRawValue(std::string_view text);

// Why the assistant posted into a commitment thread.
struct AssistantPostReason {
  enum class Case { dueToday, overdue, snoozeEnded };

  static AssistantPostReason dueToday() { return {Case::dueToday, 0}; }
  static AssistantPostReason overdue() { return {Case::overdue, 0}; }
  static AssistantPostReason snoozeEnded(platform::Date end) { return {Case::snoozeEnded, end}; }

  Case reason;
  platform::Date snoozeEnd;  // meaningful for snoozeEnded only (0 otherwise)
  bool operator==(const AssistantPostReason&) const = default;
};

// {"dueToday":{}}, {"overdue":{}}, {"snoozeEnded":{"_0":instant}}.
nlohmann::ordered_json toJson(const AssistantPostReason& reason);
// Keys that are no case name are ignored; not exactly one case key fails with
// `wrongType` (kInvalidNumberOfKeysDescription).
std::expected<AssistantPostReason, platform::JsonError> assistantPostReasonFromJson(const nlohmann::json& value,
                                                                                    std::string_view path = {});

// A change the user made to a commitment from the assistant view.
struct AssistantChange {
  enum class Action { complete, dismiss, snooze, undo, nudge };

  Action action;
  std::optional<platform::Date> snoozedTo;  // the snooze instant the change set
  ActionStatus previousStatus;
  std::optional<platform::Date> previousSnoozedUntil;
  std::int64_t revision;  // the item's revision after the change
  bool operator==(const AssistantChange&) const = default;
};

inline constexpr platform::RawValueTable<AssistantChange::Action, 5> kAssistantChangeActionRawValues{{
    {AssistantChange::Action::complete, "complete"},
    {AssistantChange::Action::dismiss, "dismiss"},
    {AssistantChange::Action::snooze, "snooze"},
    {AssistantChange::Action::undo, "undo"},
    {AssistantChange::Action::nudge, "nudge"},
}};

std::string_view rawValue(AssistantChange::Action action);
std::optional<AssistantChange::Action> assistantChangeActionFromRawValue(std::string_view text);

// {"action","snoozedTo"?,"previousStatus","previousSnoozedUntil"?,"revision"};
// the snooze instants are left out when absent and read as absent when
// missing or null.
nlohmann::ordered_json toJson(const AssistantChange& change);
std::expected<AssistantChange, platform::JsonError> assistantChangeFromJson(const nlohmann::json& value,
                                                                            std::string_view path = {});

enum class AnswerFailureKind { failed, stopped, refused, invalidKey, cloudFailed, cliFailed, interrupted };

inline constexpr platform::RawValueTable<AnswerFailureKind, 7> kAnswerFailureKindRawValues{{
    {AnswerFailureKind::failed, "failed"},
    {AnswerFailureKind::stopped, "stopped"},
    {AnswerFailureKind::refused, "refused"},
    {AnswerFailureKind::invalidKey, "invalidKey"},
    {AnswerFailureKind::cloudFailed, "cloudFailed"},
    {AnswerFailureKind::cliFailed, "cliFailed"},
    {AnswerFailureKind::interrupted, "interrupted"},
}};

std::string_view rawValue(AnswerFailureKind kind);
std::optional<AnswerFailureKind> answerFailureKindFromRawValue(std::string_view text);
// A string that names no kind reads as `failed` (kinds added later stay
// readable); a value that is not a string fails with `wrongType`.
std::expected<AnswerFailureKind, platform::JsonError> answerFailureKindFromJson(const nlohmann::json& value,
                                                                                std::string_view path = {});

// The counts a morning brief reports.
struct BriefCounts {
  std::int64_t overdue = 0;
  std::int64_t dueToday = 0;
  std::int64_t otherNeedsAction = 0;
  std::int64_t waiting = 0;  // commitments someone else owns
  bool operator==(const BriefCounts&) const = default;
};

nlohmann::ordered_json toJson(const BriefCounts& counts);
std::expected<BriefCounts, platform::JsonError> briefCountsFromJson(const nlohmann::json& value,
                                                                    std::string_view path = {});

enum class AssistantNotice { aiUnavailable, cannotAnswer, keptOpen };

inline constexpr platform::RawValueTable<AssistantNotice, 3> kAssistantNoticeRawValues{{
    {AssistantNotice::aiUnavailable, "aiUnavailable"},
    {AssistantNotice::cannotAnswer, "cannotAnswer"},
    {AssistantNotice::keptOpen, "keptOpen"},
}};

std::string_view rawValue(AssistantNotice notice);
std::optional<AssistantNotice> assistantNoticeFromRawValue(std::string_view text);

// Texts in the records below compare by canonical equivalence, as texts do
// everywhere in message bodies.

// One source a stored answer cites.
struct StoredCitation {
  std::int64_t number = 0;
  std::string segmentID;
  std::string sessionID;
  bool operator==(const StoredCitation& other) const;
};

// An answer the assistant gave to a question.
struct StoredAnswer {
  std::string text;
  std::vector<StoredCitation> citations;
  std::string modelName;
  bool operator==(const StoredAnswer& other) const;
};

// A searched period as the stored JSON holds it: a start and a duration in
// seconds. It keeps the duration itself (rather than an end) so that a value
// read back writes the same digits again.
struct StoredDateInterval {
  platform::Date start = 0;
  double duration = 0;
  bool operator==(const StoredDateInterval&) const = default;
};

// What a question searched when nothing was found.
struct StoredNotFound {
  std::vector<StoredDateInterval> periods;
  std::vector<std::string> terms;
  std::vector<std::string> counterparts;
  std::vector<std::string> speakerNames;
  bool operator==(const StoredNotFound& other) const;
};

// Records are written with their keys in field order; every listed key is
// required on reading (a period's duration must not be negative), unknown
// keys are ignored.
nlohmann::ordered_json toJson(const StoredCitation& citation);
nlohmann::ordered_json toJson(const StoredAnswer& answer);
nlohmann::ordered_json toJson(const StoredDateInterval& interval);
nlohmann::ordered_json toJson(const StoredNotFound& notFound);
std::expected<StoredCitation, platform::JsonError> storedCitationFromJson(const nlohmann::json& value,
                                                                          std::string_view path = {});
std::expected<StoredAnswer, platform::JsonError> storedAnswerFromJson(const nlohmann::json& value,
                                                                      std::string_view path = {});
std::expected<StoredDateInterval, platform::JsonError> storedDateIntervalFromJson(const nlohmann::json& value,
                                                                                  std::string_view path = {});
std::expected<StoredNotFound, platform::JsonError> storedNotFoundFromJson(const nlohmann::json& value,
                                                                          std::string_view path = {});

// Reads an array member whose elements are strings.
std::expected<std::vector<std::string>, platform::JsonError> requiredStringList(const nlohmann::json& object,
                                                                                std::string_view key,
                                                                                std::string_view path = {});

}  // namespace nuvaro::core
