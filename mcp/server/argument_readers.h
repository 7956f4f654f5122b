// The readers through which every tool argument of a tools/call is read, and
// the argument error whose message the client sees as the tool's error text.
//
// Each reader looks one key up in the call's "arguments" object and checks
// its JSON type only; meaning (allowed values, ranges, IDs) is the caller's.
// JSON null counts as absent everywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/raw_values.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::mcp {

// A bad argument: `message` is the whole sentence shown to the client.
struct ArgumentError {
  std::string message;
  bool operator==(const ArgumentError&) const = default;
};

template <class T>
using ArgumentResult = std::expected<T, ArgumentError>;

// The string under `name`, unchanged; none when absent or null. Another JSON
// type fails with "Invalid argument '<name>': expected a string."
ArgumentResult<std::optional<std::string>> rawText(std::string_view name, const nlohmann::json& arguments);

// Like rawText, but a text that is empty once white space and line breaks
// are trimmed from both ends gives none; other texts come back untrimmed.
ArgumentResult<std::optional<std::string>> optionalText(std::string_view name, const nlohmann::json& arguments);

// Like rawText, but absence, null or the empty text fails with "Missing
// argument '<name>': expected a string." (a text of spaces is returned).
ArgumentResult<std::string> requiredText(std::string_view name, const nlohmann::json& arguments);

// A JSON number (never a boolean) whose value is a whole number, as that
// integer (10.0 gives 10); none when absent or null. Anything else, 10.5, the
// string "10" and numbers beyond 64 bits included, fails with "Invalid
// argument '<name>': expected an integer."
ArgumentResult<std::optional<std::int64_t>> optionalInteger(std::string_view name, const nlohmann::json& arguments);

// A JSON boolean; none when absent or null. Anything else (1, "true") fails
// with "Invalid argument '<name>': expected true or false."
ArgumentResult<std::optional<bool>> optionalFlag(std::string_view name, const nlohmann::json& arguments);

// A JSON array of strings in array order (the empty array gives the empty
// list). Absent or null gives none, or fails with "Missing argument '<name>':
// expected a list of strings." when `required`; anything else, an array with
// one non-string element included, fails with "Invalid argument '<name>':
// expected a list of strings."
ArgumentResult<std::optional<std::vector<std::string>>> textList(std::string_view name, const nlohmann::json& arguments,
                                                                 bool required);

// "Invalid argument '<name>': expected one of the listed values."
ArgumentError notListedValue(std::string_view name);

// An enumerated argument: read with rawText; absent or blank (empty after
// trimming white space and line breaks) gives none, so the caller's default
// applies; otherwise the text exactly as given (case and spaces included)
// must be a raw value of `table`, else notListedValue.
template <class Enum, std::size_t N>
ArgumentResult<std::optional<Enum>> enumeratedValue(std::string_view name, const nlohmann::json& arguments,
                                                    const platform::RawValueTable<Enum, N>& table);

// Whether the text is empty after trimming white space and line breaks.
bool isBlank(std::string_view text);

// `text` parsed as a UUID in the 8-4-4-4-12 form; fails with "Invalid argument
// '<name>': expected an ID from a result."
ArgumentResult<platform::UUID> idArgument(std::string_view name, std::string_view text);

template <class Enum, std::size_t N>
ArgumentResult<std::optional<Enum>> enumeratedValue(std::string_view name, const nlohmann::json& arguments,
                                                    const platform::RawValueTable<Enum, N>& table) {
  auto text = rawText(name, arguments);
  if (!text) return std::unexpected(text.error());
  if (!*text || isBlank(**text)) return std::optional<Enum>{};
  auto value = platform::caseForRawValue(table, **text);
  if (!value) return std::unexpected(notListedValue(name));
  return value;
}

}  // namespace nuvaro::mcp

// Reads `expression` (an ArgumentResult) into a new variable `target`, or
// returns its error from the enclosing function, whose return type must be
// constructible from std::unexpected<ArgumentError>.
#define NUVARO_ARGUMENT(target, expression)       \
  auto target##_read = (expression);              \
  if (!target##_read) return std::unexpected(std::move(target##_read.error())); \
  auto target = std::move(*target##_read)
