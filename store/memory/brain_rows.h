// BrainRows: the statements that write memory items, their source links and
// tombstones inside the caller's write transaction: saving a placed claim,
// conflicts, remembered review decisions and the promotion of adopted
// communication examples.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_policy.h"
#include "core/memory/brain_review.h"
#include "core/memory/brain_scope.h"
#include "core/memory/brain_source.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_write_error.h"

namespace nuvaro::store::BrainRows {

// The five values of the scope condition, in binding order.
struct ScopeArguments {
  std::string appliesTo;
  std::optional<std::string> company;
  std::optional<std::string> project;
  std::optional<std::string> counterpartName;
  std::optional<std::string> counterpartCompany;  // none also when there is no counterpart
};

// One placed claim ready to be written.
struct ItemRow {
  core::BrainClaim claim;
  core::BrainPlacement placement;
  std::string fingerprint;        // of the placement's scope, the topic and the statement
  platform::Date occurredAt = 0;  // of the source
  bool isConfidential = false;    // the source is customer-confidential
  bool keepsSupersedes = false;   // the user activated this fingerprint before
};

// A counterpart and topic whose adopted examples may be promoted.
struct ExamplePair {
  core::BrainPerson person;
  std::string topic;
  bool operator==(const ExamplePair&) const = default;
  auto operator<=>(const ExamplePair& other) const {
    return std::tie(person.name, person.company, topic) <=> std::tie(other.person.name, other.person.company, other.topic);
  }
};

// "applies_to = ? AND company IS ? AND project IS ? AND counterpart_name IS ?
// AND counterpart_company IS ?".
inline constexpr std::string_view kScopeCondition =
    "applies_to = ? AND company IS ? AND project IS ? AND counterpart_name IS ? AND counterpart_company IS ?";

ScopeArguments scopeArguments(const core::BrainScope& scope);

// The active-item condition with its two time parameters (both now): stored
// active, not expired, and not superseded by an active unexpired item.
const std::string& activeCondition();

// The active items of `scope` and `topic` with another fingerprint that keep
// a source link: items without expiry first, then newest evidence. Ids that
// are not UUIDs are left out. Fails with the database's error.
std::expected<std::vector<platform::UUID>, platform::SqlError> conflicting(platform::Connection& db,
                                                                           const core::BrainScope& scope,
                                                                           std::string_view topic,
                                                                           std::string_view fingerprint,
                                                                           std::int64_t nowMilliseconds);

// The user's remembered decision on `fingerprint`, if any.
std::expected<std::optional<core::BrainReviewDecision>, platform::SqlError> decision(platform::Connection& db,
                                                                                    std::string_view fingerprint);

// Replaces the remembered decision on `fingerprint` with `decision`.
std::expected<void, platform::SqlError> recordDecision(platform::Connection& db, core::BrainReviewDecision decision,
                                                       std::string_view fingerprint, std::int64_t nowMilliseconds);

// The purposes as stored: a compact JSON array of raw texts ("[]" for none).
std::string purposesText(const std::vector<core::BrainPurpose>& purposes);

// Writes one claim: refreshes the item the same source supported before,
// gives evidence to an identical item, or inserts a new one; returns the id
// text of the item written. Fails with the database's error or
// `invalidDate`.
std::expected<std::string, BrainWriteError> saveItem(platform::Connection& db, const ItemRow& row,
                                                     const std::set<std::string>& earlierItemIDs,
                                                     std::int64_t nowMilliseconds);

// Rewrites item `id` from `row` (its evidence time set, not raised).
std::expected<void, BrainWriteError> refreshItem(platform::Connection& db, std::string_view id, const ItemRow& row,
                                                 std::int64_t nowMilliseconds);

// The distinct (counterpart, topic) pairs of the adopted examples of source
// `sourceID`, in the order first read.
std::expected<std::vector<ExamplePair>, platform::SqlError> adoptedPairs(platform::Connection& db,
                                                                         std::string_view sourceID);

// Promotes the adopted examples of `pair` into one active item when they
// come from two or more sources within 90 days and no item of that pair was
// forgotten; otherwise retires an active promoted item. Returns the id of
// the item in force, none when there is none.
std::expected<std::optional<platform::UUID>, platform::SqlError> promote(platform::Connection& db,
                                                                         const ExamplePair& pair,
                                                                         std::int64_t nowMilliseconds);

// Whether a communication item of the pair's counterpart and topic was forgotten.
std::expected<bool, platform::SqlError> hasForgotten(platform::Connection& db, const ExamplePair& pair);

}  // namespace nuvaro::store::BrainRows
