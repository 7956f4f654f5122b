/*
 * Builds SQL text and its bound arguments side by side, so that the n-th "?" in the joined text is
 * served by the n-th argument. Conditions gather in a ConditionList, are joined into one text, and
 * go with their arguments to preparedWith, which prepares and binds in one step. The other
 * functions turn lists or text into another form and keep no state.
 */
#include "store/search/query_building.h"

#include <charconv>

namespace nuvaro::store {

// One condition may bring no argument or several, so the two vectors differ in length and only
// their order ties them: "a = ?" with 1, then "b IS NULL", then "c IN (?, ?)" with 2 and 3 leaves
// arguments 1, 2, 3.
void ConditionList::add(std::string condition, std::vector<SqlArgument> values) {
  conditions.push_back(std::move(condition));
  for (auto& value : values) arguments.push_back(std::move(value));
}

void ConditionList::add(const SqlCondition& condition) { add(condition.sql, condition.arguments); }

void ConditionList::append(const ConditionList& other) {
  conditions.insert(conditions.end(), other.conditions.begin(), other.conditions.end());
  arguments.insert(arguments.end(), other.arguments.begin(), other.arguments.end());
}

// AND binds tighter than OR, so a condition containing OR must bring its own parentheses. An empty
// list gives an empty text.
std::string ConditionList::joined() const { return joinedText(conditions, " AND "); }

std::string jsonIntegerArray(std::span<const std::int64_t> numbers) {
  std::string text = "[";
  for (std::size_t index = 0; index < numbers.size(); ++index) {
    if (index > 0) text += ',';
    text += std::to_string(numbers[index]);
  }
  return text + "]";
}

std::string joinedText(std::span<const std::string> pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

std::string placeholderList(std::size_t count, std::string_view separator) {
  std::string text = "(";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += "?";
  }
  text += ")";
  return text;
}

std::optional<std::int64_t> decimalTiebreak(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the sign itself, so "-9223372036854775808" stays in range.
  std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  // from_chars rejects a leading "+", which is why that sign was dropped above;
  // "9223372036854775808" is out of range and gives none.
  auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

std::expected<platform::Statement, platform::SqlError> preparedWith(platform::Connection& connection,
                                                                    const std::string& sql,
                                                                    const std::vector<SqlArgument>& arguments) {
  auto statement = connection.prepare(sql);
  if (!statement) return statement;
  // When binding fails the statement is dropped, so no caller gets one with only some arguments
  // bound.
  if (auto bound = bindArguments(*statement, arguments); !bound) return std::unexpected(bound.error());
  return statement;
}

}  // namespace nuvaro::store
