/*
 * Checks a call's period text and search words and puts them into usable form. Bad input comes
 * back as a ToolError naming the argument at fault. The period depends on the clock and calendar
 * held by RetrievalTools, while the word check needs no state.
 */
#include "retrieval/tools/retrieval_tools.h"

#include "core/intelligence/time_expression.h"
#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"

namespace nuvaro::retrieval {

std::expected<std::optional<core::DateInterval>, ToolError> RetrievalTools::parsePeriod(
    const std::optional<std::string>& period) const {
  if (!period) return std::optional<core::DateInterval>();
  if (period->size() > kMaxPeriodBytes) return std::unexpected(toolError(ToolError::Kind::period));
  // The text goes to the resolver unchanged: its own trimming decides what
  // counts as empty, and only an absent period means no period.
  auto interval = core::TimeExpression::Resolver::resolve(*period, now, calendar);
  if (!interval) return std::unexpected(toolError(ToolError::Kind::period));
  return std::optional<core::DateInterval>(*interval);
}

std::expected<std::vector<std::string>, ToolError> checkTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> cleaned;
  for (const auto& term : terms) {
    const auto trimmed = platform::trimmedWhiteSpace(term);
    if (!trimmed.empty()) cleaned.emplace_back(trimmed);
  }
  // Counted after blanks are dropped: 12 words with 2 blank ones pass, 11 real ones fail. Testing
  // this first also means that at most 10 words have their characters counted below.
  if (cleaned.size() > kMaxTerms) return std::unexpected(toolError(ToolError::Kind::terms));
  for (const auto& term : cleaned) {
    if (platform::graphemeCountExceeds(term, kMaxTermCharacters)) {
      return std::unexpected(toolError(ToolError::Kind::terms));
    }
  }
  return cleaned;
}

}  // namespace nuvaro::retrieval
