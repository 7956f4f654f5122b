// The records of the memory-item tools (an item as a list shows it, one
// item in full with its targets and forget effects), their arguments, and
// the look-up's arguments with the record it builds from a ranked item.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memory/brain_source.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "retrieval/tools/brain_ranker.h"
#include "retrieval/tools/brain_records.h"
#include "retrieval/tools/record_json.h"
#include "retrieval/tools/tool_page.h"
#include "store/reader/brain_reads.h"

namespace nuvaro::retrieval {

// One memory item as a list shows it.
struct BrainItemRecord {
  platform::UUID brainItemID;
  std::string status;     // raw BrainEffectiveStatus text
  std::string kind;       // raw BrainKind text
  std::string statement;
  std::string appliesTo;  // raw BrainAppliesTo text
  std::optional<std::string> company;
  std::optional<std::string> project;
  std::optional<std::string> counterpart;
  std::optional<std::string> counterpartCompany;  // absent whenever counterpart is
  std::int64_t updatedAt = 0;                     // milliseconds since 1970, quoted back by change requests
  std::optional<std::string> reviewReason;
  std::string saidBy;  // "self", "other", "ai" or "reread"
  std::optional<std::string> service;  // of the first source
  bool operator==(const BrainItemRecord&) const = default;
};

// An item in force that activating a pending item would replace.
struct BrainTargetRecord {
  platform::UUID brainItemID;
  std::string statement;
  bool operator==(const BrainTargetRecord&) const = default;
};

// What forgetting an item does beyond the item itself.
struct BrainForgetEffects {
  std::optional<std::string> restores;  // the statement that comes back into force
  std::int64_t alsoForgotten = 0;       // other items of the same text
  bool operator==(const BrainForgetEffects&) const = default;
};

// One memory item in full.
struct BrainItemDetailRecord {
  BrainItemRecord item;
  std::string reason;
  std::string premise;
  std::vector<std::string> purposes;
  std::optional<platform::Date> validUntil;
  std::vector<BrainSourceRecord> sources;
  std::vector<std::string> replaced;
  std::vector<std::string> replacedBy;
  std::vector<BrainTargetRecord> replacementTargets;
  bool isActivatable = false;
  BrainForgetEffects forgetEffects;
  bool operator==(const BrainItemDetailRecord&) const = default;
};

template <>
struct BrainToolItem<BrainItemRecord> : std::true_type {};
template <>
struct BrainToolItem<BrainItemDetailRecord> : std::true_type {};

// The arguments of the list tool.
struct BrainItemListArguments {
  store::BrainItemMatch::Filter filter = store::BrainItemMatch::Filter::all;
  std::optional<std::string> term;
  std::optional<std::string> company;
  std::optional<std::string> cursor;
  bool operator==(const BrainItemListArguments&) const = default;
};

// The arguments of the look-up tool.
struct BrainLookupArguments {
  std::string task;
  std::optional<std::string> company;
  std::optional<std::string> project;
  std::optional<std::string> counterpart;
  std::optional<std::string> counterpartCompany;
  std::optional<core::BrainPurpose> purpose;
  bool includeSuperseded = false;
  bool includeReferences = false;
  bool operator==(const BrainLookupArguments&) const = default;
};

// The list record of an entry.
BrainItemRecord brainItemRecord(const store::BrainEntry& entry);

// The look-up record of a ranked item: a policy without `saidBy`, a
// reference with it.
BrainRecord brainRecord(const BrainRanker::Ranked& ranked, const std::optional<store::BrainSaidBy>& saidBy);

// "<scope phrase>。<match phrase>。": why a look-up chose the item.
std::string whySelectedText(const BrainRanker::Ranked& ranked);

// JSON forms: keys are the field names in field order; absent optional
// fields write no key. Writing fails only for a date `dates` cannot write.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainItemRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainTargetRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainForgetEffects& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const BrainItemDetailRecord& record,
                                                                       const RecordDateForm& dates);

// The same forms written straight as text under `form` (see RecordText).
std::expected<std::string, platform::JsonWriteError> toText(const BrainItemRecord& record, const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const BrainTargetRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const BrainForgetEffects& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const BrainItemDetailRecord& record,
                                                            const RecordTextForm& form);

// Reads a list record: every non-optional key with its type, a missing or
// null optional key as absent, unknown keys ignored.
std::expected<BrainItemRecord, platform::JsonError> brainItemRecordFromJson(const nlohmann::json& value,
                                                                            const RecordDateForm& dates,
                                                                            std::string_view path = {});
std::expected<BrainTargetRecord, platform::JsonError> brainTargetRecordFromJson(const nlohmann::json& value,
                                                                                const RecordDateForm& dates,
                                                                                std::string_view path = {});
std::expected<BrainForgetEffects, platform::JsonError> brainForgetEffectsFromJson(const nlohmann::json& value,
                                                                                  const RecordDateForm& dates,
                                                                                  std::string_view path = {});
std::expected<BrainItemDetailRecord, platform::JsonError> brainItemDetailRecordFromJson(const nlohmann::json& value,
                                                                                        const RecordDateForm& dates,
                                                                                        std::string_view path = {});

}  // namespace nuvaro::retrieval
