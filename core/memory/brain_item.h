// Memory items as listed, their source references, the stored status and the
// shown status with the rule that turns one into the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_scope.h"
#include "core/memory/brain_source.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// The status stored with an item (its status column).
enum class BrainStatus { active, example, reference, pendingReview, superseded, forgotten };
inline constexpr platform::RawValueTable<BrainStatus, 6> kBrainStatusRawValues{{
    {BrainStatus::active, "active"},
    {BrainStatus::example, "example"},
    {BrainStatus::reference, "reference"},
    {BrainStatus::pendingReview, "pending_review"},
    {BrainStatus::superseded, "superseded"},
    {BrainStatus::forgotten, "forgotten"},
}};

// The status as shown: the stored ones and `expired`. Its JSON form is the
// raw text (rawValueJson / rawValueFromJson with the table).
enum class BrainEffectiveStatus { active, example, reference, pendingReview, superseded, forgotten, expired };
inline constexpr platform::RawValueTable<BrainEffectiveStatus, 7> kBrainEffectiveStatusRawValues{{
    {BrainEffectiveStatus::active, "active"},
    {BrainEffectiveStatus::example, "example"},
    {BrainEffectiveStatus::reference, "reference"},
    {BrainEffectiveStatus::pendingReview, "pending_review"},
    {BrainEffectiveStatus::superseded, "superseded"},
    {BrainEffectiveStatus::forgotten, "forgotten"},
    {BrainEffectiveStatus::expired, "expired"},
}};

std::string_view rawValue(BrainStatus status);
std::string_view rawValue(BrainEffectiveStatus status);
// The case whose raw text is exactly `text`; none for any other text
// ("expired" is no BrainStatus).
std::optional<BrainStatus> brainStatusFromRawValue(std::string_view text);
std::optional<BrainEffectiveStatus> brainEffectiveStatusFromRawValue(std::string_view text);

namespace BrainPolicy {
// Lifetime, in days, of an example or pending item without new evidence.
inline constexpr std::int64_t candidateDays = 90;
}  // namespace BrainPolicy

// The same lifetime in seconds (7776000).
inline constexpr double kBrainCandidateLifetimeSeconds = static_cast<double>(BrainPolicy::candidateDays) * 86400;

// The shown status of an item. reference, superseded and forgotten show as
// stored; example and pendingReview expire when their last evidence is more
// than 90 days (strictly) before `now`; active expires when `validUntil` is
// strictly before `now`, else shows superseded when replaced, else active.
BrainEffectiveStatus effectiveStatus(BrainStatus status, std::optional<platform::Date> validUntil,
                                     platform::Date lastEvidenceAt, bool isReplaced, platform::Date now);

// One source of an item.
struct BrainSourceRef {
  std::string service;
  std::string externalID;
  std::int64_t version = 0;
  platform::Date occurredAt = 0;
  bool operator==(const BrainSourceRef&) const = default;
};

// One memory item as listed. `sources` holds at most five, newest first;
// `moreSources` counts the rest.
struct BrainItem {
  platform::UUID id;
  BrainKind kind = BrainKind::decision;
  BrainEffectiveStatus status = BrainEffectiveStatus::active;
  std::string statement;
  std::string reason;
  std::string topic;
  BrainScope scope;
  std::vector<BrainPurpose> purposes;
  std::optional<platform::Date> validUntil;
  std::vector<BrainSourceRef> sources;
  std::int64_t moreSources = 0;
  std::string premise;  // empty when none
  bool operator==(const BrainItem&) const = default;
};

}  // namespace nuvaro::core
