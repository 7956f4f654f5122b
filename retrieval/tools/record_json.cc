/*
 * Turns record fields into JSON and back, with one date form deciding how dates look in both
 * directions. Two builders take the same chain of calls: one fills an ordered tree, the other
 * passes fields to a text writer or, for a mere check, tests the dates alone. Both hold a failure
 * back until finish, so a chain needs no checks between its fields. Reading mirrors this:
 * RecordFields stores the first error and hands out defaults after it, while the free readers
 * return their error at once.
 */
#include "retrieval/tools/record_json.h"

#include <cmath>
#include <utility>

#include "platform/time/iso8601.h"

namespace nuvaro::retrieval {

// The missing calendar is what selects the number form: write, writeText, canWrite and read all
// branch on it.
RecordDateForm RecordDateForm::secondsSince2001() { return RecordDateForm(std::nullopt); }

RecordDateForm RecordDateForm::iso8601(platform::Calendar calendar) { return RecordDateForm(std::move(calendar)); }

std::optional<nlohmann::ordered_json> RecordDateForm::write(platform::Date date) const {
  // Tested ahead of both forms because JSON has no NaN or infinity; the library would print such a
  // number as null.
  if (!std::isfinite(date)) return std::nullopt;
  if (!calendar_) return nlohmann::ordered_json(date);
  auto text = platform::internetDateTime(date, *calendar_);
  // Empty text is how the formatter reports a date it cannot write, and it becomes none here
  // rather than an empty JSON string.
  if (text.empty()) return std::nullopt;
  return nlohmann::ordered_json(std::move(text));
}

std::optional<std::string> RecordDateForm::writeText(platform::Date date) const {
  if (!std::isfinite(date)) return std::nullopt;
  // value() throws when the writer returned an error, so the finite check has to stay ahead of
  // this line.
  if (!calendar_) return platform::writeJson(nlohmann::ordered_json(date)).value();
  std::string text = platform::internetDateTime(date, *calendar_);
  if (text.empty()) return std::nullopt;
  // Digits, '-', 'T', ':', '+' and 'Z': nothing a JSON string escapes.
  return '"' + text + '"';
}

// Has to agree with write and writeText for the same date, because RecordText asks this instead of
// formatting when it merely checks a record.
bool RecordDateForm::canWrite(platform::Date date) const {
  return std::isfinite(date) && (!calendar_ || platform::internetDateTimeWritable(date));
}

std::expected<platform::Date, platform::JsonError> RecordDateForm::read(const nlohmann::json& value,
                                                                        std::string_view path) const {
  if (!calendar_) return platform::readDouble(value, path);
  auto text = platform::readString(value, path);
  if (!text) return std::unexpected(text.error());
  // The calendar has done its work by choosing text over a number; its zone is not passed to the
  // parser.
  if (auto date = platform::parseInternetDateTime(*text)) return *date;
  return std::unexpected(platform::JsonError{platform::JsonErrorKind::unknownValue, std::string(path)});
}

// Holds a reference to the date form, which must therefore outlive the builder.
RecordObject::RecordObject(const RecordDateForm& dates) : dates_(dates) {
  // Room for a record's fields, so that adding one does not move the others.
  object_.get_ref<nlohmann::ordered_json::object_t&>().reserve(kFieldRoom);
}

RecordObject& RecordObject::text(std::string_view key, std::string_view value) {
  put(key, std::string(value));
  return *this;
}

RecordObject& RecordObject::optionalText(std::string_view key, const std::optional<std::string>& value) {
  if (value) text(key, *value);
  return *this;
}

RecordObject& RecordObject::integer(std::string_view key, std::int64_t value) {
  put(key, value);
  return *this;
}

RecordObject& RecordObject::boolean(std::string_view key, bool value) {
  put(key, value);
  return *this;
}

RecordObject& RecordObject::date(std::string_view key, platform::Date value) {
  auto written = dates_.write(value);
  // A finite date outside the calendar's range is reported under this same error kind, since write
  // gives none for both cases.
  if (!written) return fail(platform::JsonWriteError::nonFiniteNumber);
  put(key, std::move(*written));
  return *this;
}

RecordObject& RecordObject::optionalDate(std::string_view key, const std::optional<platform::Date>& value) {
  if (value) date(key, *value);
  return *this;
}

RecordObject& RecordObject::texts(std::string_view key, const std::vector<std::string>& values) {
  auto array = nlohmann::ordered_json::array();
  // Working on the underlying vector lets the room be reserved once and the strings be built in
  // place.
  auto& items = array.get_ref<nlohmann::ordered_json::array_t&>();
  items.reserve(values.size());
  for (const auto& item : values) items.emplace_back(item);
  put(key, std::move(array));
  return *this;
}

RecordObject& RecordObject::value(std::string_view key, nlohmann::ordered_json value) {
  put(key, std::move(value));
  return *this;
}

// Goes around the library's own insertion, which would look for an equal key first. Uniqueness is
// thus up to the caller: putting "id" twice leaves two "id" members in the object.
void RecordObject::put(std::string_view key, nlohmann::ordered_json value) {
  // A record names each field once: the member goes last without a search.
  object_.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(std::string(key), std::move(value));
}

RecordObject& RecordObject::fail(platform::JsonWriteError error) {
  // Fields added after a failure still go into the object, but finish then returns the error in
  // its place.
  if (!failure_) failure_ = error;
  return *this;
}

// Meant as the last call: the tree is moved out, not copied, and the builder no longer holds an
// object to add to.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> RecordObject::finish() {
  if (failure_) return std::unexpected(*failure_);
  return std::move(object_);
}

RecordText::RecordText(const RecordTextForm& form) : form_(form) {
  // With writes false and mendsDamage true no writer is made and the record is just checked. With
  // writes false and mendsDamage false one is made after all, because fields other than dates may
  // then fail too. The form is kept by reference and must outlive this builder.
  if (form.writes || !form.options.mendsDamage) object_.emplace(form.options);
}

RecordText& RecordText::text(std::string_view key, std::string_view value) {
  if (object_) object_->string(key, value);
  return *this;
}

RecordText& RecordText::optionalText(std::string_view key, const std::optional<std::string>& value) {
  if (value) text(key, *value);
  return *this;
}

RecordText& RecordText::integer(std::string_view key, std::int64_t value) {
  if (object_) object_->integer(key, value);
  return *this;
}

RecordText& RecordText::boolean(std::string_view key, bool value) {
  if (object_) object_->boolean(key, value);
  return *this;
}

RecordText& RecordText::date(std::string_view key, platform::Date value) {
  // Without a writer a date is the one plain field that can fail, so it is tested and reports the
  // same error as the written path below.
  if (!object_) return form_.dates.canWrite(value) ? *this : fail(platform::JsonWriteError::nonFiniteNumber);
  auto written = form_.dates.writeText(value);
  if (!written) return fail(platform::JsonWriteError::nonFiniteNumber);
  // The text is already finished JSON, quotes included, so it goes in as it is and not through
  // string, which would quote it again.
  object_->written(key, *written);
  return *this;
}

RecordText& RecordText::optionalDate(std::string_view key, const std::optional<platform::Date>& value) {
  if (value) date(key, *value);
  return *this;
}

RecordText& RecordText::texts(std::string_view key, const std::vector<std::string>& values) {
  if (object_) object_->strings(key, values);
  return *this;
}

RecordText& RecordText::value(std::string_view key, const nlohmann::ordered_json& value) {
  if (object_) object_->value(key, value);
  return *this;
}

RecordText& RecordText::fail(platform::JsonWriteError error) {
  // The failure lives in one place: in the writer if there is one, otherwise in failure_. That
  // lets finish ask a single source.
  if (object_) {
    object_->fail(error);
  } else if (!failure_) {
    failure_ = error;
  }
  return *this;
}

std::expected<std::string, platform::JsonWriteError> RecordText::finish() {
  if (object_) return object_->finish();
  if (failure_) return std::unexpected(*failure_);
  // Signals a check that passed; it is not a JSON text, since even a record without fields would
  // be written as {}.
  return std::string();
}

// Builds on optionalDate, whose result has two layers: the outer holds a read error, the inner is
// empty for an absent or null member. For {"start": null} the outer layer succeeds, the inner is
// empty, and the result is missingMember at the path of "start".
std::expected<platform::Date, platform::JsonError> requiredDate(const nlohmann::json& object, std::string_view key,
                                                                std::string_view prefix, const RecordDateForm& dates) {
  auto date = optionalDate(object, key, prefix, dates);
  if (!date) return std::unexpected(date.error());
  if (!*date) return std::unexpected(platform::JsonError{platform::JsonErrorKind::missingMember, platform::memberPath(prefix, key)});
  return **date;
}

std::expected<std::optional<platform::Date>, platform::JsonError> optionalDate(const nlohmann::json& object,
                                                                               std::string_view key,
                                                                               std::string_view prefix,
                                                                               const RecordDateForm& dates) {
  // find on a value that is no object gives end(), so without this test a wrong value would pass
  // for an absent date.
  if (!object.is_object()) return std::unexpected(platform::JsonError{platform::JsonErrorKind::notAnObject, std::string(prefix)});
  auto member = object.find(std::string(key));
  if (member == object.end() || member->is_null()) return std::optional<platform::Date>();
  auto date = dates.read(*member, platform::memberPath(prefix, key));
  if (!date) return std::unexpected(date.error());
  return std::optional<platform::Date>(*date);
}

std::expected<std::vector<std::string>, platform::JsonError> requiredTexts(const nlohmann::json& object,
                                                                           std::string_view key,
                                                                           std::string_view prefix) {
  auto array = platform::requiredArray(object, key, prefix);
  if (!array) return std::unexpected(array.error());
  const auto path = platform::memberPath(prefix, key);
  std::vector<std::string> texts;
  texts.reserve((*array)->size());
  for (std::size_t index = 0; index < (*array)->size(); ++index) {
    // The element's index goes into the path, so an error points at the entry itself. The first
    // bad entry ends the read and the texts gathered so far are dropped.
    auto text = platform::readString((**array)[index], platform::elementPath(path, index));
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Copies the path but refers to the object and the date form, so both must outlive the reader. A
// failure recorded here makes the later reads return defaults without touching the object.
RecordFields::RecordFields(const nlohmann::json& object, std::string_view path, const RecordDateForm& dates)
    : object_(object), path_(path), dates_(dates) {
  if (!object.is_object()) fail({platform::JsonErrorKind::notAnObject, path_});
}

void RecordFields::fail(platform::JsonError failure) {
  if (!error) error = std::move(failure);
}

// Unwraps a reader's result, or records its error and gives T{}: an empty text or list, 0, false
// or none. These match what the methods below return once error is set.
template <class T>
T RecordFields::take(std::expected<T, platform::JsonError> result) {
  if (result) return std::move(*result);
  fail(std::move(result.error()));
  return T{};
}

std::string RecordFields::text(std::string_view key) {
  if (error) return {};
  return take(platform::requiredString(object_, key, path_));
}

std::optional<std::string> RecordFields::optionalText(std::string_view key) {
  if (error) return {};
  return take(platform::optionalString(object_, key, path_));
}

std::int64_t RecordFields::integer(std::string_view key) {
  if (error) return 0;
  return take(platform::requiredWholeNumber(object_, key, path_));
}

bool RecordFields::boolean(std::string_view key) {
  if (error) return false;
  return take(platform::requiredBool(object_, key, path_));
}

platform::Date RecordFields::date(std::string_view key) {
  // 0 is also an ordinary date, so the returned value cannot reveal a failure; error has to be
  // consulted before it is used.
  if (error) return 0;
  return take(requiredDate(object_, key, path_, dates_));
}

std::optional<platform::Date> RecordFields::optionalDate(std::string_view key) {
  if (error) return {};
  // The qualifier is needed because the member of the same name hides the free function inside
  // this class.
  return take(retrieval::optionalDate(object_, key, path_, dates_));
}

std::vector<std::string> RecordFields::texts(std::string_view key) {
  if (error) return {};
  return take(requiredTexts(object_, key, path_));
}

}  // namespace nuvaro::retrieval
