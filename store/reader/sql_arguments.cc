/*
 * Turns query values into bound SQL arguments and condition texts. Searched text and names travel
 * as arguments, while columns and aliases are spliced into the SQL as they stand, so callers must
 * pass only names fixed in code. Both builders of time bounds go through millisecondsArgument and
 * hand on its failure.
 */
#include "store/reader/sql_arguments.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "platform/text/trimming.h"
#include "platform/text/utf8.h"

namespace nuvaro::store {

std::expected<std::int64_t, platform::SqlError> millisecondsArgument(platform::Date date) {
  auto milliseconds = platform::millisecondsSince1970(date);
  if (!milliseconds) {
    return std::unexpected(platform::layerError(platform::SqlErrorKind::misuse, "a time argument is not a finite date"));
  }
  return *milliseconds;
}

std::expected<std::array<std::int64_t, 2>, platform::SqlError> intervalOverlapArguments(
    const core::DateInterval& interval) {
  // The end comes first to fit "started_at < ? AND ended_at >= ?": an interval from 1000 to 5000
  // gives {5000, 1000}.
  auto end = millisecondsArgument(interval.end);
  if (!end) return std::unexpected(end.error());
  auto start = millisecondsArgument(interval.start);
  if (!start) return std::unexpected(start.error());
  return std::array<std::int64_t, 2>{*end, *start};
}

std::expected<std::array<std::optional<std::int64_t>, 2>, platform::SqlError> optionalTimeBoundArguments(
    const std::optional<platform::Date>& bound) {
  // The array holds two empty optionals here, which bind as NULL and make the "? IS NULL" half
  // true for every row.
  if (!bound) return std::array<std::optional<std::int64_t>, 2>{};
  auto milliseconds = millisecondsArgument(*bound);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return std::array<std::optional<std::int64_t>, 2>{*milliseconds, *milliseconds};
}

std::int64_t clampedLimit(std::int64_t limit) { return limit < 0 ? 0 : limit; }

std::size_t unicodeScalarCount(std::string_view text) { return platform::scalarCount(text); }

std::string escapedLikeText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Walking bytes cannot split a character: the three marks are ASCII, and no byte of a longer
  // UTF-8 sequence has an ASCII value.
  for (char c : text) {
    // One pass gives the same text as replacing "\" first, then "%" and "_":
    // each of the three is preceded by one backslash.
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string likeContainsPattern(std::string_view text) {
  // "a_b" becomes "%a\_b%", so the underscore no longer stands for any one character.
  std::string pattern(1, '%');
  pattern += escapedLikeText(text);
  pattern += '%';
  return pattern;
}

bool hasASCIILetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

SqlCondition containsCondition(std::string_view column, std::string_view text) {
  // "Q3" has a letter and takes LIKE, which also finds "q3"; "42%" has none, so instr compares it
  // unescaped.
  if (hasASCIILetter(text)) return {std::string(column) + " LIKE ? ESCAPE '\\'", {likeContainsPattern(text)}};
  return {"instr(" + std::string(column) + ", ?) > 0", {std::string(text)}};
}

std::string fullTextPhrase(std::string_view text) {
  std::string phrase = "\"";
  // The text say "hi" becomes "say ""hi""", quotes included.
  for (char c : text) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c);
  }
  phrase.push_back('"');
  return phrase;
}

std::string counterpartNameSQL(std::string_view alias) {
  return "TRIM(" + std::string(alias) + ".counterpart, ' ' || char(12288) || char(9) || char(10) || char(13))";
}

SqlCondition counterpartCondition(const core::RetrievalScope& scope, std::string_view alias) {
  return std::visit(
      [&](const auto& value) -> SqlCondition {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, core::RetrievalScope::Counterpart>) {
          // A NULL counterpart stays NULL through TRIM and equals nothing, so sessions without one
          // drop out.
          return {counterpartNameSQL(alias) + " = ?", {std::string(platform::trimmedWhiteSpace(value.name))}};
        } else if constexpr (std::is_same_v<V, core::RetrievalScope::Session>) {
          return {std::string(alias) + ".id = ?", {value.id}};
        } else {
          // The constant takes no argument and can be joined with AND like the other two.
          return {"1", {}};
        }
      },
      scope.value);
}

}  // namespace nuvaro::store
