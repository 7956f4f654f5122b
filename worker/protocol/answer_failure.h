// The failures of an answer turn, and the usage limit that one of them carries.
#pragma once

#include <optional>
#include <string_view>

#include "platform/time/date.h"
#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

struct CLIUsageLimit {
  enum class Kind { usage, weekly, rate };

  Kind kind = Kind::usage;
  std::optional<platform::Date> resetsAt;  // none when not known
  bool operator==(const CLIUsageLimit& other) const;
};

inline constexpr platform::RawValueTable<CLIUsageLimit::Kind, 3> kCLIUsageLimitKindRawValues{{
    {CLIUsageLimit::Kind::usage, "usage"},
    {CLIUsageLimit::Kind::weekly, "weekly"},
    {CLIUsageLimit::Kind::rate, "rate"},
}};

struct AnswerFailure {
  enum class Case {
    disconnected,
    timeout,
    cancelled,
    unavailable,
    refused,
    invalidOutput,
    invalidKey,
    notAllowed,
    noKey,
    cliMissing,
    cliSignedOut,
    externalToolAccessOff,
    cliLimit,
    cliOutdated,
    cliModelUnavailable,
    cliUnexpectedTool,
    cliUsageLimit,  // carries `usageLimit`
  };

  Case kind = Case::invalidOutput;
  std::optional<CLIUsageLimit> usageLimit;  // present exactly for cliUsageLimit
  bool operator==(const AnswerFailure& other) const;

  static AnswerFailure cliUsageLimit(CLIUsageLimit limit) { return {Case::cliUsageLimit, limit}; }

  // The text of the failure; "cliUsageLimit" for that case, whatever its value.
  std::string_view rawValue() const;
  // The failure of a text among the sixteen without value; none for any
  // other text, "cliUsageLimit" included: its value cannot cross as text.
  static std::optional<AnswerFailure> fromRawValue(std::string_view text);

  // A JSON string of the text, or {"cliUsageLimit": limit} for that case.
  static Json toWire(const AnswerFailure& failure);
  // Fails with "Unknown answer failure code" for a string that names none
  // of the sixteen, and with the coder's errors for anything else.
  static WireResult<AnswerFailure> fromWire(const Json& value, std::string_view path);
};

// The sixteen texts of the cases without value, in case order. There is no
// pair for cliUsageLimit: peers rely on its text not reading back.
inline constexpr platform::RawValueTable<AnswerFailure::Case, 16> kAnswerFailureRawValues{{
    {AnswerFailure::Case::disconnected, "disconnected"},
    {AnswerFailure::Case::timeout, "timeout"},
    {AnswerFailure::Case::cancelled, "cancelled"},
    {AnswerFailure::Case::unavailable, "unavailable"},
    {AnswerFailure::Case::refused, "refused"},
    {AnswerFailure::Case::invalidOutput, "invalidOutput"},
    {AnswerFailure::Case::invalidKey, "invalidKey"},
    {AnswerFailure::Case::notAllowed, "notAllowed"},
    {AnswerFailure::Case::noKey, "noKey"},
    {AnswerFailure::Case::cliMissing, "cliMissing"},
    {AnswerFailure::Case::cliSignedOut, "cliSignedOut"},
    {AnswerFailure::Case::externalToolAccessOff, "externalToolAccessOff"},
    {AnswerFailure::Case::cliLimit, "cliLimit"},
    {AnswerFailure::Case::cliOutdated, "cliOutdated"},
    {AnswerFailure::Case::cliModelUnavailable, "cliModelUnavailable"},
    {AnswerFailure::Case::cliUnexpectedTool, "cliUnexpectedTool"},
}};

inline constexpr std::string_view kCLIUsageLimitText = "cliUsageLimit";
inline constexpr std::string_view kUnknownAnswerFailureCode = "Unknown answer failure code";

template <>
struct WireRawValues<CLIUsageLimit::Kind> {
  static constexpr const auto& table = kCLIUsageLimitKindRawValues;
};
template <>
struct WireRecord<CLIUsageLimit> {
  static constexpr auto fields =
      std::tuple{requiredField("kind", &CLIUsageLimit::kind), optionalField("resetsAt", &CLIUsageLimit::resetsAt)};
};

}  // namespace nuvaro::worker
