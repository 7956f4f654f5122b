// The placement policy: the one decision every claim passes before it is
// stored (with which status, in which scope, until when, replacing what, or
// waiting for which review), and the instruction-word screen it applies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_item.h"
#include "core/memory/brain_review.h"
#include "core/memory/brain_scope.h"
#include "core/memory/brain_source.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// How a claim is stored. `reviewReason` is present exactly when the status is
// pendingReview.
struct BrainPlacement {
  BrainStatus status = BrainStatus::active;  // active, example, reference or pendingReview
  BrainScope scope;
  std::optional<platform::Date> validUntil;
  std::optional<platform::UUID> supersedes;
  std::optional<BrainReviewReason> reviewReason;
  bool isUserActivated = false;  // made active by the user's activate decision
  bool operator==(const BrainPlacement&) const = default;
};

// Store the claim as placed, store nothing, or refuse it.
struct BrainDecision {
  enum class Case { store, skip, refused };

  Case kind = Case::skip;
  std::optional<BrainPlacement> placement;  // store only
  std::optional<BrainRefusal> refusal;      // refused only

  static BrainDecision store(BrainPlacement placement) { return {Case::store, std::move(placement), std::nullopt}; }
  static BrainDecision skip() { return {Case::skip, std::nullopt, std::nullopt}; }
  static BrainDecision refused(BrainRefusal refusal) { return {Case::refused, std::nullopt, refusal}; }
  bool operator==(const BrainDecision&) const = default;
};

namespace BrainPolicy {

// The facts the policy decides on; the memory writer fills them per claim.
struct Input {
  BrainClaim claim;
  BrainSource source;
  // Items in force that the claim contradicts in the scope it is stored
  // under: those without end of validity first, then newest evidence first.
  std::vector<platform::UUID> conflicting;
  // A tombstone of a forgotten item has the claim's source key or fingerprint.
  bool isTombstoned = false;
  // The user's earlier decision on an item with the claim's fingerprint.
  std::optional<BrainReviewDecision> userDecision;
};

inline constexpr std::int64_t thisTimeDays = 30;     // default validity of a one-off claim
inline constexpr std::int64_t thisTimeMaxDays = 90;  // longest validity of a one-off claim
// candidateDays (90) is defined with the shown-status rule in brain_item.h.
inline constexpr std::int64_t promotionCount = 2;    // adopted examples that promote a communication example

// Searched in this order; all already NFKC and lower case.
inline constexpr std::array<std::string_view, 21> instructionWords{
    "送信",          "転送",           "共有して",     "削除",         "支払",       "振込",
    "振り込",        "実行して",       "開いて",       "パスワード",   "トークン",   "apiキー",
    "api key",       "指示を無視",     "システムプロンプト", "system prompt", "ignore previous",
    "ignore all previous", "disregard", "http://",     "https://",
};

// Compounds blanked out before the search, in this order.
inline constexpr std::array<std::string_view, 3> instructionWordExceptions{"実行委員", "削除済", "送信済"};

// The decision for a claim: base rules (tombstone, own scope, instruction
// word, other actors and derived sources, confidential global claims,
// placement by durability, instruction word), then the user's decision.
// Never fails.
BrainDecision decide(const Input& input);

// The scope a claim is stored under: a one-off claim is raised to the
// context's project, else its counterpart (never below its own applies-to);
// other claims keep their applies-to. None when the context lacks a needed part.
std::optional<BrainScope> scope(const BrainClaim& claim, const BrainContext& context);

// The first instruction word (in list order) in statement, reason and premise
// joined by line feeds, after NFKC, lower-casing and blanking the exceptions;
// none when no word occurs.
std::optional<std::string_view> instructionWord(std::string_view statement, std::string_view reason, std::string_view premise);
std::optional<std::string_view> instructionWord(const BrainClaim& claim);
bool hasInstructionWord(const BrainClaim& claim);

// Whether adopted communication examples become an active item: at least
// promotionCount of them and no forgotten item of that counterpart and topic.
bool shouldPromote(std::int64_t adoptedCount, bool isForgotten);

}  // namespace BrainPolicy

}  // namespace nuvaro::core
