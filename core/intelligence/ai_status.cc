/*
 * Chooses the text for a reason AI cannot be used, and derives a session's enrichment state from
 * the session first and the AI status last.
 */
#include "core/intelligence/ai_status.h"

#include "core/localization/localized_text.h"

namespace nuvaro::core {

std::string_view message(AIUnavailableReason reason, NuvaroLanguage language) {
  switch (reason) {
    case AIUnavailableReason::appleIntelligenceOff:
      return localized("このMacのAIは使えません（Apple Intelligence をオンにすると使えます）", language);
    case AIUnavailableReason::deviceNotEligible:
      return localized("このMacのAIは使えません（このMacは対応していません）", language);
    case AIUnavailableReason::modelNotReady:
      return localized("このMacのAIを準備しています。準備ができたら要約を作ります", language);
    case AIUnavailableReason::other:
      return localized("このMacのAIはいま使えません", language);
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new reason is left out.
  return localized("このMacのAIはいま使えません", language);
}

EnrichmentState enrichmentState(const Session& session, const AIStatus& status) {
  // Tested first, so a session with both a summary and the failure flag is completed.
  if (session.summary) return EnrichmentState::completed();
  if (session.hasEnrichmentFailed) return EnrichmentState::failed();
  // Null for both Unknown and Available, which therefore end as pending.
  if (const auto* unavailable = std::get_if<AIStatus::Unavailable>(&status.value)) {
    return EnrichmentState::unavailable(unavailable->reason);
  }
  return EnrichmentState::pending();
}

}  // namespace nuvaro::core
