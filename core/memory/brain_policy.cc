/*
 * Turns one claim and the facts gathered about it into a decision to store, skip or refuse. decide
 * first runs rules, which settles some claims early and passes the others to a placement helper
 * chosen by durability; the instruction-word screen may then override the result. An earlier user
 * decision comes in last: it can change a stored placement but not revive a skipped or refused
 * claim. The functions keep no state, so equal input gives equal output.
 */
#include "core/memory/brain_policy.h"

#include <algorithm>

#include "platform/text/case_mapping.h"
#include "platform/text/normalization.h"

namespace nuvaro::core::BrainPolicy {
namespace {

constexpr double kSecondsPerDay = 86400;

BrainPlacement placed(BrainStatus status, const BrainScope& scope, std::optional<platform::Date> validUntil = std::nullopt,
                      std::optional<platform::UUID> supersedes = std::nullopt,
                      std::optional<BrainReviewReason> reviewReason = std::nullopt) {
  return BrainPlacement{status, scope, validUntil, supersedes, reviewReason, false};
}

// A waiting placement carries neither an end of validity nor an item to replace, even when the
// claim asks for them.
BrainPlacement pending(BrainReviewReason reason, const BrainScope& scope) {
  return placed(BrainStatus::pendingReview, scope, std::nullopt, std::nullopt, reason);
}

BrainPlacement standingPlacement(const Input& input, const BrainScope& ownScope) {
  if (!input.conflicting.empty()) {
    if (input.claim.supersedes) {
      // Only the first conflicting item is recorded as replaced, so the order of `conflicting`
      // decides which one it is.
      return placed(BrainStatus::active, ownScope, input.claim.validUntil, input.conflicting.front());
    }
    return pending(BrainReviewReason::conflict, ownScope);
  }
  return placed(BrainStatus::active, ownScope, input.claim.validUntil);
}

BrainPlacement unspecifiedPlacement(const Input& input, const BrainScope& ownScope) {
  // Tested first, so a communication claim becomes an example even when it is global or has
  // conflicts.
  if (input.claim.kind == BrainKind::communication) return placed(BrainStatus::example, ownScope);
  if (input.claim.appliesTo == BrainAppliesTo::global || input.claim.appliesTo == BrainAppliesTo::company) {
    return pending(BrainReviewReason::broadWithoutStatement, ownScope);
  }
  if (!input.conflicting.empty()) return pending(BrainReviewReason::conflict, ownScope);
  return placed(BrainStatus::active, ownScope, input.claim.validUntil);
}

BrainPlacement thisTimePlacement(const Input& input, const BrainScope& ownScope) {
  const auto raised = scope(input.claim, input.source.context);
  if (!raised) return pending(BrainReviewReason::thisTimeWithoutTarget, ownScope);
  const platform::Date occurredAt = input.source.origin.occurredAt;
  const platform::Date cap = occurredAt + static_cast<double>(thisTimeMaxDays) * kSecondsPerDay;
  const platform::Date candidate = input.claim.validUntil.value_or(occurredAt + static_cast<double>(thisTimeDays) * kSecondsPerDay);
  // With no date of its own the claim ends 30 days after the source; a date 120 days after it is
  // cut to 90, and an earlier one is kept as given.
  return placed(BrainStatus::active, *raised, cap < candidate ? cap : candidate);
}

// The base result, before the user's decision.
BrainDecision rules(const Input& input) {
  if (input.isTombstoned) return BrainDecision::skip();
  const auto ownScope = BrainScope::fromContext(input.claim.appliesTo, input.source.context);
  if (!ownScope) return BrainDecision::skip();
  const auto word = instructionWord(input.claim);

  if (input.claim.actor != BrainActor::self || input.source.origin.derived) {
    // Here the word refuses the claim outright, whereas a claim by the actor self from a source
    // that is not derived is stored for review below.
    if (word) return BrainDecision::refused(BrainRefusal::looksLikeInstruction);
    return BrainDecision::store(placed(BrainStatus::reference, *ownScope));
  }
  if (input.claim.appliesTo == BrainAppliesTo::global &&
      input.source.confidentiality == BrainConfidentiality::customerConfidential) {
    return BrainDecision::store(pending(BrainReviewReason::confidentialToGlobal, *ownScope));
  }

  BrainPlacement placement;
  switch (input.claim.durability) {
    case BrainDurability::standing:
      placement = standingPlacement(input, *ownScope);
      break;
    case BrainDurability::thisTime:
      placement = thisTimePlacement(input, *ownScope);
      break;
    case BrainDurability::unspecified:
      placement = unspecifiedPlacement(input, *ownScope);
      break;
  }
  const bool keepsItsReason = placement.reviewReason == BrainReviewReason::confidentialToGlobal ||
                              placement.reviewReason == BrainReviewReason::thisTimeWithoutTarget;
  // pending builds a new placement, so an end of validity or a replacement found above is dropped,
  // while the scope, raised or not, is kept. A one-off claim without a target keeps its own
  // reason.
  if (word && !keepsItsReason) return BrainDecision::store(pending(BrainReviewReason::looksLikeInstruction, placement.scope));
  return BrainDecision::store(placement);
}

}  // namespace

BrainDecision decide(const Input& input) {
  const BrainDecision base = rules(input);
  if (base.kind != BrainDecision::Case::store || !input.userDecision) return base;
  const BrainPlacement& placement = *base.placement;
  switch (*input.userDecision) {
    case BrainReviewDecision::keepAsReference:
      return BrainDecision::store(placed(BrainStatus::reference, placement.scope));
    case BrainReviewDecision::activate:
      if (placement.status == BrainStatus::pendingReview && placement.reviewReason &&
          isUserActivatable(*placement.reviewReason)) {
        BrainPlacement activated = placed(BrainStatus::active, placement.scope, input.claim.validUntil);
        activated.isUserActivated = true;
        return BrainDecision::store(activated);
      }
      break;
  }
  return base;
}

std::optional<BrainScope> scope(const BrainClaim& claim, const BrainContext& context) {
  BrainAppliesTo appliesTo = claim.appliesTo;
  if (claim.durability == BrainDurability::thisTime) {
    BrainAppliesTo target;
    if (context.project) {
      target = BrainAppliesTo::project;
    } else if (context.counterpart) {
      target = BrainAppliesTo::counterpart;
    } else {
      return std::nullopt;
    }
    // std::max goes by the order of the enumerators, so reordering BrainAppliesTo would change
    // which scope wins.
    appliesTo = std::max(appliesTo, target);
  }
  return BrainScope::fromContext(appliesTo, context);
}

std::optional<std::string_view> instructionWord(std::string_view statement, std::string_view reason, std::string_view premise) {
  std::string joined(statement);
  // The line feed keeps a word from forming across two fields, as with a statement ending in "送"
  // and a reason starting with "信".
  joined += '\n';
  joined += reason;
  joined += '\n';
  joined += premise;
  std::string text = platform::lowercased(platform::nfkc(joined));
  for (std::string_view exception : instructionWordExceptions) {
    for (std::size_t at = text.find(exception); at != std::string::npos; at = text.find(exception, at + 1)) {
      // Blanking hides just the compound: "削除済" alone no longer yields "削除", but "削除済を削除" still
      // does.
      text.replace(at, exception.size(), " ");
    }
  }
  for (std::string_view word : instructionWords) {
    // Position in the text does not matter: "パスワードを送信" returns "送信", which comes first in the
    // list. The view points into the constant list, not into the local text, so it outlives the
    // call.
    if (text.find(word) != std::string::npos) return word;
  }
  return std::nullopt;
}

std::optional<std::string_view> instructionWord(const BrainClaim& claim) {
  return instructionWord(claim.statement, claim.reason, claim.premise);
}

bool hasInstructionWord(const BrainClaim& claim) { return instructionWord(claim).has_value(); }

bool shouldPromote(std::int64_t adoptedCount, bool isForgotten) { return adoptedCount >= promotionCount && !isForgotten; }

}  // namespace nuvaro::core::BrainPolicy
