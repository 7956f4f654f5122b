/*
 * Turns an answer failure into text or JSON and back. The failures without a value are strings
 * from one table, while the usage limit is a one-key object holding its record, so fromWire
 * chooses its branch by the JSON type.
 */
#include "worker/protocol/answer_failure.h"

namespace nuvaro::worker {

bool CLIUsageLimit::operator==(const CLIUsageLimit& other) const { return recordEqual(*this, other); }

bool AnswerFailure::operator==(const AnswerFailure& other) const {
  return kind == other.kind && wireEqual(usageLimit, other.usageLimit);
}

std::string_view AnswerFailure::rawValue() const {
  // Answered before the lookup, because the table has no pair for this case.
  if (kind == Case::cliUsageLimit) return kCLIUsageLimitText;
  return platform::rawValue(kAnswerFailureRawValues, kind);
}

std::optional<AnswerFailure> AnswerFailure::fromRawValue(std::string_view text) {
  const auto kind = platform::caseForRawValue(kAnswerFailureRawValues, text);
  if (!kind) return std::nullopt;
  // The table cannot yield cliUsageLimit, so leaving the limit empty keeps the rule that just that
  // case carries one.
  return AnswerFailure{*kind, std::nullopt};
}

Json AnswerFailure::toWire(const AnswerFailure& failure) {
  if (failure.kind == Case::cliUsageLimit) {
    // A missing limit is written as the default one, kind usage with no reset time, so the object
    // still has a record to decode.
    return encodeCase(kCLIUsageLimitText, encodeRecord(failure.usageLimit.value_or(CLIUsageLimit{})));
  }
  return std::string(failure.rawValue());
}

WireResult<AnswerFailure> AnswerFailure::fromWire(const Json& value, std::string_view path) {
  if (value.is_string()) {
    auto failure = fromRawValue(value.get_ref<const std::string&>());
    if (!failure) return std::unexpected(dataCorrupted(path, std::string(kUnknownAnswerFailureCode)));
    return *failure;
  }
  if (!value.is_object()) return std::unexpected(typeMismatch(path, "an object", value));
  const auto it = value.find(kCLIUsageLimitText);
  const std::string limitPath = platform::memberPath(path, kCLIUsageLimitText);
  if (it == value.end()) {
    return std::unexpected(WireError{WireErrorKind::keyNotFound, limitPath, "No value associated with key \"cliUsageLimit\"."});
  }
  auto limit = decodeRecord<CLIUsageLimit>(*it, limitPath);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return cliUsageLimit(*limit);
}

}  // namespace nuvaro::worker
