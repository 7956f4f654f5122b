/*
 * Turns review reasons, decisions and refusals into raw texts and back, says who may put a waiting
 * item in force, and words the explanation shown. Both directions of a conversion read the same
 * header table, while the two activation tests and the explanation switch list their cases by
 * hand.
 */
#include "core/memory/brain_review.h"

#include "core/localization/localized_template.h"
#include "core/localization/localized_text.h"

namespace nuvaro::core {

std::string_view rawValue(BrainReviewReason reason) { return platform::rawValue(kBrainReviewReasonRawValues, reason); }
std::string_view rawValue(BrainReviewDecision decision) { return platform::rawValue(kBrainReviewDecisionRawValues, decision); }
std::string_view rawValue(BrainRefusal refusal) { return platform::rawValue(kBrainRefusalRawValues, refusal); }

std::optional<BrainReviewReason> brainReviewReasonFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainReviewReasonRawValues, text);
}
std::optional<BrainReviewDecision> brainReviewDecisionFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainReviewDecisionRawValues, text);
}
std::optional<BrainRefusal> brainRefusalFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainRefusalRawValues, text);
}

// A reason not listed gives false, so a new enumerator stays closed to the user until it is added
// here.
bool isUserActivatable(BrainReviewReason reason) {
  return reason == BrainReviewReason::conflict || reason == BrainReviewReason::broadWithoutStatement ||
         reason == BrainReviewReason::looksLikeInstruction;
}

// Accepts a subset of isUserActivatable: looksLikeInstruction passes there but not here.
bool isToolActivatable(BrainReviewReason reason) {
  return reason == BrainReviewReason::conflict || reason == BrainReviewReason::broadWithoutStatement;
}

std::string explanation(BrainReviewReason reason, std::string_view word, NuvaroLanguage language) {
  switch (reason) {
    case BrainReviewReason::conflict:
      return std::string(localized("前の方針と内容が違います", language));
    case BrainReviewReason::broadWithoutStatement:
      return std::string(localized("全体や会社に広げる明言がありません", language));
    case BrainReviewReason::confidentialToGlobal:
      return std::string(localized("顧客の機密を全体に広げようとしています", language));
    case BrainReviewReason::thisTimeWithoutTarget:
      return std::string(localized("今回だけの指示で、案件も相手も分かりません", language));
    case BrainReviewReason::looksLikeInstruction:
      // Without a word, the template below would show empty parentheses, so this case has its own
      // sentence.
      if (word.empty()) {
        return std::string(localized("送る・削除・支払いなどの操作や、AI の決まりを外させる言葉が入っているため、念のため確かめています", language));
      }
      // The %@ marks the place of `word` in the sentence.
      return localizedFormat("送る・削除・支払いなどの操作や、AI の決まりを外させる言葉（%@）が入っているため、念のため確かめています", word, language);
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return {};
}

}  // namespace nuvaro::core
