// The records a memory look-up hands to its callers: why it stopped, the
// known names it offers, the sources of an item and one chosen item.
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
#include "platform/json/writer.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "retrieval/tools/record_json.h"

namespace nuvaro::retrieval {

// Why a memory look-up returned no items; travels as its raw text.
enum class BrainStopReason {
  unknownSubject,  // a named company, project or person is not known
  ambiguous,       // the person's name is known at more than one company
  noMatch,         // the subject is known but nothing applies to the task
  scopeRequired,   // a project or the history was asked for without a company
};

inline constexpr platform::RawValueTable<BrainStopReason, 4> kBrainStopReasonRawValues{{
    {BrainStopReason::unknownSubject, "unknown_subject"},
    {BrainStopReason::ambiguous, "ambiguous"},
    {BrainStopReason::noMatch, "no_match"},
    {BrainStopReason::scopeRequired, "scope_required"},
}};

// "unknown_subject", "ambiguous", "no_match" or "scope_required".
std::string_view rawValue(BrainStopReason reason);
// The case whose raw text is exactly `text`; none for any other text.
std::optional<BrainStopReason> brainStopReasonFromRawValue(std::string_view text);

// A known name offered when a look-up stops.
struct BrainNameCandidate {
  std::string kind{};  // "company", "project" or "counterpart"
  std::string name{};  // as stored
  std::optional<std::string> company{};  // of a project or a person
  bool operator==(const BrainNameCandidate&) const = default;
};

// One source of a memory item.
struct BrainSourceRecord {
  std::string service{};
  std::string externalID{};
  std::int64_t version = 0;
  platform::Date occurredAt = 0;
  bool operator==(const BrainSourceRecord&) const = default;
};

// One memory item chosen for a task.
struct BrainRecord {
  platform::UUID brainItemID{};
  std::string kind{};       // raw BrainKind text
  std::string status{};     // raw BrainEffectiveStatus text
  std::string statement{};
  std::string reason{};     // possibly empty
  std::string premise{};    // possibly empty
  std::string appliesTo{};  // raw BrainAppliesTo text
  std::optional<std::string> company{};
  std::optional<std::string> project{};
  std::optional<std::string> counterpart{};
  std::optional<std::string> counterpartCompany{};
  std::optional<platform::Date> validUntil{};
  std::string whySelected{};
  std::vector<BrainSourceRecord> sources{};
  std::int64_t moreSources = 0;
  std::string saidBy{};  // "self", "other", "ai" or "reread"
  bool isPolicy = false;  // the user's policies; false for references
  bool operator==(const BrainRecord&) const = default;
};

// JSON forms: keys are the field names in field order; absent optional
// fields write no key. Writing fails only when a date cannot be written in
// `dates`. Reading needs every non-optional key with a value of its type,
// takes a missing or null optional key as absent and ignores unknown keys.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainNameCandidate& candidate,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainSourceRecord& source,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainRecord& record,
                                                                       const RecordDateForm& dates);

// The same forms written straight as text under `form` (see RecordText).
std::expected<std::string, platform::JsonWriteError> toText(const BrainNameCandidate& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const BrainSourceRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const BrainRecord& record, const RecordTextForm& form);

std::expected<BrainNameCandidate, platform::JsonError> brainNameCandidateFromJson(const nlohmann::json& value,
                                                                                  const RecordDateForm& dates,
                                                                                  std::string_view path = {});
std::expected<BrainSourceRecord, platform::JsonError> brainSourceRecordFromJson(const nlohmann::json& value,
                                                                                const RecordDateForm& dates,
                                                                                std::string_view path = {});
std::expected<BrainRecord, platform::JsonError> brainRecordFromJson(const nlohmann::json& value,
                                                                    const RecordDateForm& dates,
                                                                    std::string_view path = {});

}  // namespace nuvaro::retrieval

template <>
struct std::hash<nuvaro::retrieval::BrainStopReason> {
  std::size_t operator()(nuvaro::retrieval::BrainStopReason reason) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::retrieval::rawValue(reason));
  }
};
