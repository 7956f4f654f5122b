// The JSON forms that the tool records share: the date form chosen by the
// code that writes or reads, an object builder that keeps field order and
// leaves absent fields out (as a tree, or written straight as text with the
// same fields), and member readers for dates and text lists.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"

namespace nuvaro::retrieval {

// How dates are written into and read from a record's JSON form.
class RecordDateForm {
 public:
  // Seconds since 2001-01-01 UTC as a JSON number (the default of the
  // platform's JSON coders).
  static RecordDateForm secondsSince2001();
  // ISO 8601 internet date-time text in the calendar's zone
  // ("2026-12-21T10:00:00+09:00"), whole seconds.
  static RecordDateForm iso8601(platform::Calendar calendar);

  // The JSON value of `date`; none when the date cannot be written in this
  // form (NaN, infinite, or out of the calendar's range).
  std::optional<nlohmann::ordered_json> write(platform::Date date) const;
  // The JSON text of `write(date)`, as the JSON writer writes it.
  std::optional<std::string> writeText(platform::Date date) const;
  // Whether `write(date)` gives a value, without writing it.
  bool canWrite(platform::Date date) const;

  // The date `value` holds in this form; `wrongType` for a value of another
  // JSON type, `unknownValue` for text that is no date. Errors carry `path`.
  std::expected<platform::Date, platform::JsonError> read(const nlohmann::json& value, std::string_view path) const;

 private:
  explicit RecordDateForm(std::optional<platform::Calendar> calendar) : calendar_(std::move(calendar)) {}
  std::optional<platform::Calendar> calendar_;  // set for ISO 8601 text
};

// A JSON object built field by field in the order the record lists them,
// each key once. An absent optional writes no key (never null). A value that cannot be
// written (a date outside the form, a NaN number) makes `finish` fail.
class RecordObject {
 public:
  explicit RecordObject(const RecordDateForm& dates);

  RecordObject& text(std::string_view key, std::string_view value);
  RecordObject& optionalText(std::string_view key, const std::optional<std::string>& value);
  RecordObject& integer(std::string_view key, std::int64_t value);
  RecordObject& boolean(std::string_view key, bool value);
  RecordObject& date(std::string_view key, platform::Date value);
  RecordObject& optionalDate(std::string_view key, const std::optional<platform::Date>& value);
  RecordObject& texts(std::string_view key, const std::vector<std::string>& values);
  // A value written by a nested record's own form.
  RecordObject& value(std::string_view key, nlohmann::ordered_json value);
  // A nested record, and a list of them, each by its own `toJson` form.
  template <class Record>
  RecordObject& record(std::string_view key, const Record& nested) {
    auto object = toJson(nested, dates_);
    return object ? value(key, std::move(*object)) : fail(object.error());
  }
  template <class Record>
  RecordObject& records(std::string_view key, const std::vector<Record>& nested);
  // Marks the object as unwritable (a nested record failed).
  RecordObject& fail(platform::JsonWriteError error);

  // The object, or the first reason it could not be written.
  std::expected<nlohmann::ordered_json, platform::JsonWriteError> finish();

 private:
  void put(std::string_view key, nlohmann::ordered_json value);

  static constexpr std::size_t kFieldRoom = 20;

  const RecordDateForm& dates_;
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
  std::optional<platform::JsonWriteError> failure_;
};

// An array of nested records written by `write` (a function of one record
// returning the expected object); fails with the first record's failure.
template <class Record, class Write>
std::expected<nlohmann::ordered_json, platform::JsonWriteError> recordArray(const std::vector<Record>& records,
                                                                            Write&& write) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& record : records) {
    auto object = write(record);
    if (!object) return std::unexpected(object.error());
    array.push_back(std::move(*object));
  }
  return array;
}

template <class Record>
RecordObject& RecordObject::records(std::string_view key, const std::vector<Record>& nested) {
  auto array = recordArray(nested, [&](const Record& element) { return toJson(element, dates_); });
  return array ? value(key, std::move(*array)) : fail(array.error());
}

// How a record is written straight as text: its date form and the writer's
// options (the client form sets a key form and mends damage).
struct RecordTextForm {
  RecordDateForm dates;
  platform::JsonWriteOptions options;
  // False: the record is only checked, not written, where options that mend
  // damage leave nothing but its dates to fail; `toText` then gives empty
  // text when it could be written. Under other options it is written all
  // the same.
  bool writes = true;
};

// The fields of RecordObject written straight as JSON text, without a tree:
// `finish` gives what writing the RecordObject of the same fields under the
// form's options gives, byte for byte. Nested records are written by their
// own `toText` form.
class RecordText {
 public:
  explicit RecordText(const RecordTextForm& form);

  RecordText& text(std::string_view key, std::string_view value);
  RecordText& optionalText(std::string_view key, const std::optional<std::string>& value);
  RecordText& integer(std::string_view key, std::int64_t value);
  RecordText& boolean(std::string_view key, bool value);
  RecordText& date(std::string_view key, platform::Date value);
  RecordText& optionalDate(std::string_view key, const std::optional<platform::Date>& value);
  RecordText& texts(std::string_view key, const std::vector<std::string>& values);
  RecordText& value(std::string_view key, const nlohmann::ordered_json& value);
  template <class Record>
  RecordText& record(std::string_view key, const Record& nested) {
    auto text = toText(nested, form_);
    if (!text) return fail(text.error());
    if (object_) object_->written(key, *text);
    return *this;
  }
  template <class Record>
  RecordText& records(std::string_view key, const std::vector<Record>& nested) {
    std::string array = "[";
    for (const Record& element : nested) {
      auto text = toText(element, form_);
      if (!text) return fail(text.error());
      if (!object_) continue;
      if (array.size() > 1) array += ',';
      array += *text;
    }
    array += ']';
    if (object_) object_->written(key, array);
    return *this;
  }
  RecordText& fail(platform::JsonWriteError error);

  std::expected<std::string, platform::JsonWriteError> finish();

 private:
  const RecordTextForm& form_;
  std::optional<platform::JsonObjectWriter> object_;  // none when the record is only checked
  std::optional<platform::JsonWriteError> failure_;   // of a check
};

// Reads the members of one record object in turn. Each read gives the
// member's value, or a default once a read has failed; `error` keeps the
// first failure, so a caller checks it once after the last read.
class RecordFields {
 public:
  // `notAnObject` (at `path`) is recorded at once when `object` is no object.
  RecordFields(const nlohmann::json& object, std::string_view path, const RecordDateForm& dates);

  std::string text(std::string_view key);
  std::optional<std::string> optionalText(std::string_view key);
  std::int64_t integer(std::string_view key);
  bool boolean(std::string_view key);
  platform::Date date(std::string_view key);
  std::optional<platform::Date> optionalDate(std::string_view key);
  std::vector<std::string> texts(std::string_view key);

  const nlohmann::json& object() const { return object_; }
  const std::string& path() const { return path_; }
  const RecordDateForm& dates() const { return dates_; }
  // Records a failure found by the caller (kept only when it is the first).
  void fail(platform::JsonError error);

  std::optional<platform::JsonError> error;

 private:
  template <class T>
  T take(std::expected<T, platform::JsonError> result);

  const nlohmann::json& object_;
  std::string path_;
  const RecordDateForm& dates_;
};

// Member readers: a required date (absent or null: `missingMember`), an
// optional date (absent or null: none), and a list of texts.
std::expected<platform::Date, platform::JsonError> requiredDate(const nlohmann::json& object, std::string_view key,
                                                                std::string_view prefix, const RecordDateForm& dates);
std::expected<std::optional<platform::Date>, platform::JsonError> optionalDate(const nlohmann::json& object,
                                                                               std::string_view key,
                                                                               std::string_view prefix,
                                                                               const RecordDateForm& dates);
std::expected<std::vector<std::string>, platform::JsonError> requiredTexts(const nlohmann::json& object,
                                                                           std::string_view key,
                                                                           std::string_view prefix);

}  // namespace nuvaro::retrieval
