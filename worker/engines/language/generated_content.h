// Generated content (the structured value a model produced under a schema)
// and the reader that builds an output type's record from it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

namespace nuvaro::worker {

// A model's structured value: an object whose properties are named as the
// schema names them.
using GeneratedContent = nlohmann::ordered_json;

// Why content does not construct a record: a required property is missing,
// or a property holds a value of another type.
enum class ContentError { missingProperty, wrongType };

// Reads the properties of one object in field order, keeping the first
// failure: once a read has failed, the later ones give empty values and the
// record is refused by `finish`. Properties the record does not declare are
// never looked at, and guides are not applied again.
class ContentReader {
 public:
  explicit ContentReader(const GeneratedContent& content);

  std::string text(std::string_view name);
  // A whole number within the signed 64-bit range; 2.0 reads as 2, while 2.5,
  // 1e20 and a boolean are of another type.
  std::int64_t integer(std::string_view name);
  bool boolean(std::string_view name);
  std::vector<std::string> texts(std::string_view name);
  std::vector<std::int64_t> integers(std::string_view name);
  // Absent when the property is missing (or null); of another type fails.
  std::optional<std::string> optionalText(std::string_view name);

  // A list of records, each built by `Record::fromGeneratedContent`.
  template <class Record>
  std::vector<Record> records(std::string_view name) {
    std::vector<Record> result;
    const GeneratedContent* list = property(name);
    if (!list) return result;
    if (!list->is_array()) return fail(ContentError::wrongType), result;
    for (const auto& element : *list) {
      auto record = Record::fromGeneratedContent(element);
      if (!record) return fail(record.error()), std::vector<Record>{};
      result.push_back(std::move(*record));
    }
    return result;
  }

  // The record when every read succeeded, else the first failure.
  template <class Record>
  std::expected<Record, ContentError> finish(Record record) const {
    if (error_) return std::unexpected(*error_);
    return record;
  }

 private:
  const GeneratedContent* property(std::string_view name);
  void fail(ContentError error);

  const GeneratedContent& content_;
  std::optional<ContentError> error_;
};

// The whole-number value of a JSON number within the signed 64-bit range;
// none for fractions, values outside that range and every other kind.
std::optional<std::int64_t> wholeNumber(const GeneratedContent& value);

}  // namespace nuvaro::worker
