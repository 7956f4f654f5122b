// Review reasons (why a stored item waits for the user), the user's review
// decisions, the refusal of a claim, and the explanations shown for reasons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/localization/nuvaro_language.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

enum class BrainReviewReason {
  conflict,               // contradicts an item in force without saying it replaces it
  broadWithoutStatement,  // no stated durability, yet global or company-wide
  confidentialToGlobal,   // a customer-confidential source would apply globally
  thisTimeWithoutTarget,  // a one-off claim with no project or counterpart
  looksLikeInstruction,   // the texts hold an instruction word
};
inline constexpr platform::RawValueTable<BrainReviewReason, 5> kBrainReviewReasonRawValues{{
    {BrainReviewReason::conflict, "conflict"},
    {BrainReviewReason::broadWithoutStatement, "broad_without_statement"},
    {BrainReviewReason::confidentialToGlobal, "confidential_to_global"},
    {BrainReviewReason::thisTimeWithoutTarget, "this_time_without_target"},
    {BrainReviewReason::looksLikeInstruction, "looks_like_instruction"},
}};

enum class BrainReviewDecision { activate, keepAsReference };
inline constexpr platform::RawValueTable<BrainReviewDecision, 2> kBrainReviewDecisionRawValues{{
    {BrainReviewDecision::activate, "activate"},
    {BrainReviewDecision::keepAsReference, "keep_as_reference"},
}};

enum class BrainRefusal { looksLikeInstruction };
inline constexpr platform::RawValueTable<BrainRefusal, 1> kBrainRefusalRawValues{{
    {BrainRefusal::looksLikeInstruction, "looks_like_instruction"},
}};

// Raw texts both ways; the JSON forms are the raw texts (rawValueJson /
// rawValueFromJson with the tables).
std::string_view rawValue(BrainReviewReason reason);
std::string_view rawValue(BrainReviewDecision decision);
std::string_view rawValue(BrainRefusal refusal);
std::optional<BrainReviewReason> brainReviewReasonFromRawValue(std::string_view text);
std::optional<BrainReviewDecision> brainReviewDecisionFromRawValue(std::string_view text);
std::optional<BrainRefusal> brainRefusalFromRawValue(std::string_view text);

// Whether the user may activate a pending item with this reason in the
// application: conflict, broadWithoutStatement and looksLikeInstruction.
bool isUserActivatable(BrainReviewReason reason);

// Whether an outside tool may activate it through a memory request: conflict
// and broadWithoutStatement only.
bool isToolActivatable(BrainReviewReason reason);

// The explanation shown for a reason in `language`. For looksLikeInstruction
// a non-empty `word` is named in full-width parentheses; other reasons ignore
// it.
std::string explanation(BrainReviewReason reason, std::string_view word, NuvaroLanguage language = NuvaroLanguage::ja);

}  // namespace nuvaro::core
