// The wire conventions every payload shares: how each field type is written
// and read as JSON, the field tables that code records, one-key objects for
// cases with values, field-by-field equality, and whole documents.
//
// A record type R is coded by its table, a specialisation of WireRecord<R>
// beside the type, listing each field's key, member and presence:
//
//   template <> struct WireRecord<ToolCall> {
//     static constexpr auto fields = std::tuple{requiredField("id", &ToolCall::id), ...};
//   };
//
// Raw-valued enumerations are coded by a specialisation of WireRawValues<E>
// holding their platform::RawValueTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"
#include "platform/uuid/uuid.h"
#include "worker/protocol/url.h"

namespace nuvaro::worker {

using Json = nlohmann::json;

// A byte string: base64 in JSON, raw bytes in the PCM form.
using Data = std::vector<std::byte>;

// Why a value did not code. The kinds follow the coder's own: a value of the
// wrong JSON type, a missing key, a required value that is null, a value of
// the right type that cannot be used, and (writing) a value with no JSON form.
enum class WireErrorKind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted, invalidValue };

struct WireError {
  WireErrorKind kind;
  std::string path;         // keys and indexes to the value ("messages[2].role"); empty for the document
  std::string description;  // the coder's description
  bool operator==(const WireError&) const = default;
};

template <class T>
using WireResult = std::expected<T, WireError>;

// The description of a one-key object that has no case key or several.
inline constexpr std::string_view kInvalidNumberOfKeys = "Invalid number of keys found, expected one.";

// Tables of the coded types; see the file comment.
template <class R>
struct WireRecord;
template <class E>
struct WireRawValues;

// The JSON number a float32 is written as: the double with the float's
// shortest decimal digits, so that the writer prints those digits (0.1f as
// 0.1, not 0.10000000149011612). NaN and infinities pass through, for the
// writer to refuse.
double wireFloatValue(float value);

// The float32 of a JSON number; fails with dataCorrupted beyond the float
// range and typeMismatch for a value that is not a number.
WireResult<float> readWireFloat(const Json& value, std::string_view path);

// Errors of the value readers, with `path`.
WireError typeMismatch(std::string_view path, std::string_view expected, const Json& found);
WireError dataCorrupted(std::string_view path, std::string description);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T, class = void>
struct HasRecordTable : std::false_type {};
template <class T>
struct HasRecordTable<T, std::void_t<decltype(WireRecord<T>::fields)>> : std::true_type {};
template <class T, class = void>
struct HasRawValues : std::false_type {};
template <class T>
struct HasRawValues<T, std::void_t<decltype(WireRawValues<T>::table)>> : std::true_type {};
}  // namespace detail

WireResult<std::string> readWireString(const Json& value, std::string_view path);
WireResult<bool> readWireBool(const Json& value, std::string_view path);
WireResult<std::int64_t> readWireInteger(const Json& value, std::string_view path);
WireResult<double> readWireDouble(const Json& value, std::string_view path);
WireResult<platform::UUID> readWireUUID(const Json& value, std::string_view path);
WireResult<URL> readWireURL(const Json& value, std::string_view path);
WireResult<Data> readWireData(const Json& value, std::string_view path);
Json wireDataValue(const Data& bytes);

template <class T>
Json toWire(const T& value);
template <class T>
WireResult<T> fromWire(const Json& value, std::string_view path);
template <class T>
bool wireEqual(const T& a, const T& b);

// How a record field is present in JSON.
enum class Presence {
  required,   // absent or null fails to read
  optional,   // a std::optional member: left out when it holds nothing; absent or null read as nothing
  defaulted,  // always written; absent or null read as the field's default
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  M (*fallback)() = nullptr;  // the default of a defaulted field
};

template <class R, class M>
constexpr Field<R, M> requiredField(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}
template <class R, class M>
constexpr Field<R, M> optionalField(std::string_view key, M R::*member) {
  static_assert(detail::IsOptional<M>::value, "an optional field is a std::optional member");
  return {key, member, Presence::optional};
}
template <class R, class M>
constexpr Field<R, M> defaultedField(std::string_view key, M R::*member, M (*fallback)()) {
  return {key, member, Presence::defaulted, fallback};
}

// The object of a record's fields.
template <class R>
Json encodeRecord(const R& value) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& member = value.*(field.member);
              if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
                if (field.presence == Presence::optional) {
                  if (member) object[std::string(field.key)] = toWire(*member);
                  return;
                }
              }
              object[std::string(field.key)] = toWire(member);
            }(),
            ...);
      },
      WireRecord<R>::fields);
  return object;
}

// A record read from `value` by its table; keys that name no field are
// ignored. Fails at the first field that does not read.
template <class R>
WireResult<R> decodeRecord(const Json& value, std::string_view path) {
  if (!value.is_object()) return std::unexpected(typeMismatch(path, "an object", value));
  R record{};
  std::optional<WireError> failure;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (failure) return;
              using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
              const std::string fieldPath = platform::memberPath(path, field.key);
              const auto it = value.find(field.key);
              const bool absent = it == value.end();
              if (absent || it->is_null()) {
                switch (field.presence) {
                  case Presence::optional: return;  // the member stays empty
                  case Presence::defaulted: record.*(field.member) = field.fallback(); return;
                  case Presence::required:
                    failure = absent ? WireError{WireErrorKind::keyNotFound, fieldPath,
                                                 "No value associated with key \"" + std::string(field.key) + "\"."}
                                     : WireError{WireErrorKind::valueNotFound, fieldPath,
                                                 "Expected a value but found null instead."};
                    return;
                }
              }
              if constexpr (detail::IsOptional<Member>::value) {
                if (field.presence == Presence::optional) {
                  auto read = fromWire<typename Member::value_type>(*it, fieldPath);
                  if (!read) {
                    failure = std::move(read.error());
                    return;
                  }
                  record.*(field.member) = std::move(*read);
                  return;
                }
              }
              auto read = fromWire<Member>(*it, fieldPath);
              if (!read) {
                failure = std::move(read.error());
                return;
              }
              record.*(field.member) = std::move(*read);
            }(),
            ...);
      },
      WireRecord<R>::fields);
  if (failure) return std::unexpected(std::move(*failure));
  return record;
}

// Field-by-field equality by the table.
template <class R>
bool recordEqual(const R& a, const R& b) {
  return std::apply([&](const auto&... field) { return (wireEqual(a.*(field.member), b.*(field.member)) && ...); },
                    WireRecord<R>::fields);
}

// Texts are equal when canonically equivalent.
bool wireTextEqual(std::string_view a, std::string_view b);

template <class T>
Json toWire(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    return wireFloatValue(value);
  } else if constexpr (std::is_same_v<T, platform::UUID>) {
    return value.text();
  } else if constexpr (std::is_same_v<T, URL>) {
    return value.absoluteString();
  } else if constexpr (std::is_same_v<T, Data>) {
    return wireDataValue(value);
  } else if constexpr (detail::IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(toWire(element));
    return array;
  } else if constexpr (detail::IsOptional<T>::value) {
    // Only array elements reach here: an optional field is left out instead.
    return value ? toWire(*value) : Json(nullptr);
  } else if constexpr (detail::HasRawValues<T>::value) {
    return std::string(platform::rawValue(WireRawValues<T>::table, value));
  } else if constexpr (detail::HasRecordTable<T>::value) {
    return encodeRecord(value);
  } else {
    return T::toWire(value);  // a type with its own JSON form
  }
}

template <class T>
WireResult<T> fromWire(const Json& value, std::string_view path) {
  if constexpr (std::is_same_v<T, std::string>) {
    return readWireString(value, path);
  } else if constexpr (std::is_same_v<T, bool>) {
    return readWireBool(value, path);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return readWireInteger(value, path);
  } else if constexpr (std::is_same_v<T, double>) {
    return readWireDouble(value, path);
  } else if constexpr (std::is_same_v<T, float>) {
    return readWireFloat(value, path);
  } else if constexpr (std::is_same_v<T, platform::UUID>) {
    return readWireUUID(value, path);
  } else if constexpr (std::is_same_v<T, URL>) {
    return readWireURL(value, path);
  } else if constexpr (std::is_same_v<T, Data>) {
    return readWireData(value, path);
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) return std::unexpected(typeMismatch(path, "an array", value));
    T array;
    array.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto element = fromWire<typename T::value_type>(value[i], platform::elementPath(path, i));
      if (!element) return std::unexpected(std::move(element.error()));
      array.push_back(std::move(*element));
    }
    return array;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = fromWire<typename T::value_type>(value, path);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (detail::HasRawValues<T>::value) {
    auto text = readWireString(value, path);
    if (!text) return std::unexpected(std::move(text.error()));
    const auto item = platform::caseForRawValue(WireRawValues<T>::table, *text);
    if (!item) return std::unexpected(dataCorrupted(path, "Cannot initialize from invalid raw value \"" + *text + "\"."));
    return *item;
  } else if constexpr (detail::HasRecordTable<T>::value) {
    return decodeRecord<T>(value, path);
  } else {
    return T::fromWire(value, path);  // a type with its own JSON form
  }
}

template <class T>
bool wireEqual(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::string>) {
    return wireTextEqual(a, b);
  } else if constexpr (detail::IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!wireEqual(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || wireEqual(*a, *b);
  } else if constexpr (detail::HasRecordTable<T>::value) {
    return recordEqual(a, b);
  } else {
    return a == b;  // numbers by value (NaN equals nothing), UUIDs, URLs, bytes, cases
  }
}

// One-key objects of cases with values.
//
// {caseName: values}; `values` is the object of the case's values (labelled,
// or "_0" for an unlabelled one), empty for a case without values.
Json encodeCase(std::string_view caseName, Json values = Json::object());

// The case of `value` among `caseNames`, and its values object: keys that
// name no case are ignored, and anything but exactly one case key fails with
// typeMismatch and kInvalidNumberOfKeys. The values must be an object.
WireResult<std::pair<std::size_t, const Json*>> decodeCase(const Json& value, std::string_view path,
                                                            std::span<const std::string_view> caseNames);

// Whole documents.
//
// The compact JSON text of `value`; fails with invalidValue when a number is
// NaN or infinite.
WireResult<std::string> writeWireDocument(const Json& value);
// The tree of a document; fails with dataCorrupted on bytes that are not JSON
// (a NUL byte and invalid UTF-8 included) and typeMismatch when the top level
// is not an object.
WireResult<Json> readWireDocument(std::string_view bytes);

template <class T>
WireResult<std::string> encodeDocument(const T& value) {
  return writeWireDocument(toWire(value));
}
template <class T>
WireResult<T> decodeDocument(std::string_view bytes) {
  auto tree = readWireDocument(bytes);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return fromWire<T>(*tree, {});
}

}  // namespace nuvaro::worker
