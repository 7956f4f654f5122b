/*
 * Turns loosely typed JSON into typed record fields. Required reads go through `property`, which
 * yields nothing once an error is stored, so a caller can read field after field and check once in
 * `finish`. The reader keeps a reference to the content, which must outlive it.
 */
#include "worker/engines/language/generated_content.h"

#include <cmath>
#include <limits>

namespace nuvaro::worker {

std::optional<std::int64_t> wholeNumber(const GeneratedContent& value) {
  // `is_number_integer` is also true for unsigned values, so these are excluded here and get their
  // own range check below; converted directly, 2^63 would come out negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    // -2^63 is exact as a double and fits; 2^63 is the first value that does not.
    constexpr double kLimit = 9223372036854775808.0;
    // The range test must precede the cast, which is undefined for a double that does not fit.
    // 1e20 equals its own truncation, so only the limit refuses it.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -kLimit || number >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

ContentReader::ContentReader(const GeneratedContent& content) : content_(content) {
  // Without this check, `find` on a non-object would report nothing found, and an array would fail
  // as a missing property or pass as an absent optional one.
  if (!content_.is_object()) error_ = ContentError::wrongType;
}

void ContentReader::fail(ContentError error) {
  if (!error_) error_ = error;
}

const GeneratedContent* ContentReader::property(std::string_view name) {
  if (error_) return nullptr;
  auto found = content_.find(name);
  if (found == content_.end() || found->is_null()) {
    fail(ContentError::missingProperty);
    return nullptr;
  }
  return &*found;
}

std::string ContentReader::text(std::string_view name) {
  const GeneratedContent* value = property(name);
  if (!value) return {};
  if (!value->is_string()) return fail(ContentError::wrongType), std::string();
  return value->get<std::string>();
}

std::int64_t ContentReader::integer(std::string_view name) {
  const GeneratedContent* value = property(name);
  if (!value) return 0;
  auto number = wholeNumber(*value);
  if (!number) return fail(ContentError::wrongType), 0;
  return *number;
}

bool ContentReader::boolean(std::string_view name) {
  const GeneratedContent* value = property(name);
  if (!value) return false;
  if (!value->is_boolean()) return fail(ContentError::wrongType), false;
  return value->get<bool>();
}

std::vector<std::string> ContentReader::texts(std::string_view name) {
  const GeneratedContent* value = property(name);
  std::vector<std::string> result;
  if (!value) return result;
  if (!value->is_array()) return fail(ContentError::wrongType), result;
  for (const auto& element : *value) {
    // One bad element discards the whole list: ["a", 3] gives an empty vector and `wrongType`, not
    // ["a"].
    if (!element.is_string()) return fail(ContentError::wrongType), std::vector<std::string>{};
    result.push_back(element.get<std::string>());
  }
  return result;
}

std::vector<std::int64_t> ContentReader::integers(std::string_view name) {
  const GeneratedContent* value = property(name);
  std::vector<std::int64_t> result;
  if (!value) return result;
  if (!value->is_array()) return fail(ContentError::wrongType), result;
  for (const auto& element : *value) {
    // Elements follow the same rule as single integers: [1, 2.0] reads as 1 and 2, while [1, 2.5]
    // fails.
    auto number = wholeNumber(element);
    if (!number) return fail(ContentError::wrongType), std::vector<std::int64_t>{};
    result.push_back(*number);
  }
  return result;
}

std::optional<std::string> ContentReader::optionalText(std::string_view name) {
  // Does not use `property`, which would record absence as a failure, so the stored error is
  // tested here.
  if (error_) return std::nullopt;
  auto found = content_.find(name);
  if (found == content_.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return fail(ContentError::wrongType), std::nullopt;
  return found->get<std::string>();
}

}  // namespace nuvaro::worker
