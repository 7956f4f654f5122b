/*
 * Reads and writes the leaf values of the wire format and whole JSON documents; the templates in
 * the header choose among these functions by member type and add the record and array structure. A
 * reader takes the value with the path that led to it, and failures come back as a WireError,
 * never as a partial value. Readers of UUIDs, URLs and bytes go through readWireString first, so a
 * wrong JSON type is reported before an unusable text. No state is kept between calls.
 */
#include "worker/protocol/wire_coding.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/crypto/base64.h"
#include "platform/json/writer.h"
#include "platform/text/normalization.h"

namespace nuvaro::worker {
namespace {

std::string_view jsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    // Takes the library's signed, unsigned and floating number types together, since JSON itself
    // has one number type.
    default: return "a number";
  }
}

// Turns a platform reader's error into the wire's kinds: a wrong type stays a type mismatch, while
// a number of the right type but unusable value counts as corrupted data. `expected` ends up in
// either message, so number readers pass a type name such as "Int64", giving "Parsed JSON number
// 1.5 does not fit in Int64." for a fraction.
WireError fromJsonError(const platform::JsonError& error, std::string_view expected, const Json& found) {
  switch (error.kind) {
    case platform::JsonErrorKind::wrongType: return typeMismatch(error.path, expected, found);
    case platform::JsonErrorKind::notWholeNumber:
    case platform::JsonErrorKind::outOfRange:
      return dataCorrupted(error.path, "Parsed JSON number " + found.dump() + " does not fit in " + std::string(expected) + ".");
    default: return dataCorrupted(error.path, "The given data was not valid JSON.");
  }
}

}  // namespace

WireError typeMismatch(std::string_view path, std::string_view expected, const Json& found) {
  return {WireErrorKind::typeMismatch, std::string(path),
          "Expected to decode " + std::string(expected) + " but found " + std::string(jsonTypeName(found)) + " instead."};
}

WireError dataCorrupted(std::string_view path, std::string description) {
  return {WireErrorKind::dataCorrupted, std::string(path), std::move(description)};
}

double wireFloatValue(float value) {
  if (!std::isfinite(value)) return value;
  char digits[32];
  // to_chars writes the shortest digits that read back as this float but no terminator, and strtod
  // needs one; the limit of one less than the buffer keeps room for it. For 0.1f the digits are
  // "0.1", and the double returned is the one nearest 0.1.
  const auto end = std::to_chars(digits, digits + sizeof digits - 1, value).ptr;
  *end = '\0';
  // Every text of at most nine significant digits survives a double exactly
  // enough to print back as the same digits.
  return std::strtod(digits, nullptr);
}

// Reads as a double first, so a value that is no number fails there, with "Double" in its
// description; only the narrowing to float is checked here.
WireResult<float> readWireFloat(const Json& value, std::string_view path) {
  auto number = readWireDouble(value, path);
  if (!number) return std::unexpected(std::move(number.error()));
  // Rounding decides: the shortest text of the largest float lies just above
  // it as a double and still reads as that float.
  if (std::isinf(static_cast<float>(*number))) {
    return std::unexpected(dataCorrupted(path, "Parsed JSON number " + value.dump() + " does not fit in Float."));
  }
  return static_cast<float>(*number);
}

WireResult<std::string> readWireString(const Json& value, std::string_view path) {
  auto text = platform::readString(value, path);
  if (!text) return std::unexpected(fromJsonError(text.error(), "a string", value));
  return std::move(*text);
}

WireResult<bool> readWireBool(const Json& value, std::string_view path) {
  auto flag = platform::readBool(value, path);
  if (!flag) return std::unexpected(fromJsonError(flag.error(), "a boolean", value));
  return *flag;
}

// Keeps whole numbers as 64-bit integers instead of passing them through a double, which could not
// hold each one above 2^53 exactly.
WireResult<std::int64_t> readWireInteger(const Json& value, std::string_view path) {
  auto number = platform::readWholeNumber(value, path);
  if (!number) return std::unexpected(fromJsonError(number.error(), "Int64", value));
  return *number;
}

WireResult<double> readWireDouble(const Json& value, std::string_view path) {
  auto number = platform::readDouble(value, path);
  if (!number) return std::unexpected(fromJsonError(number.error(), "Double", value));
  return *number;
}

WireResult<platform::UUID> readWireUUID(const Json& value, std::string_view path) {
  auto text = readWireString(value, path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = platform::UUID::parse(*text);
  if (!id) return std::unexpected(dataCorrupted(path, "Attempted to decode UUID from invalid UUID string."));
  return *id;
}

// Only the characters and escapes are checked, by URL::parse; a text without a scheme, such as
// "a/b", is accepted.
WireResult<URL> readWireURL(const Json& value, std::string_view path) {
  auto text = readWireString(value, path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto url = URL::parse(*text);
  if (!url) return std::unexpected(dataCorrupted(path, "Invalid URL string."));
  return std::move(*url);
}

WireResult<Data> readWireData(const Json& value, std::string_view path) {
  auto text = readWireString(value, path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto bytes = platform::base64Decode(*text);
  if (!bytes) return std::unexpected(dataCorrupted(path, "Encountered Data is not valid Base64."));
  // The decoded text is viewed as raw bytes only to copy them into the result, so nothing points
  // into `bytes` after the return.
  const auto* first = reinterpret_cast<const std::byte*>(bytes->data());
  return Data(first, first + bytes->size());
}

Json wireDataValue(const Data& bytes) {
  return platform::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Identical bytes settle the comparison without the normalising one; otherwise "é" as one code
// point equals "e" followed by a combining acute accent.
bool wireTextEqual(std::string_view a, std::string_view b) { return a == b || platform::canonicallyEqual(a, b); }

Json encodeCase(std::string_view caseName, Json values) {
  Json object = Json::object();
  object[std::string(caseName)] = std::move(values);
  return object;
}

// The index returned counts in `caseNames`, so the caller's list order must match its handling of
// the cases. The pointer leads into `value` and is valid only while that tree lives unchanged.
// With names {"a", "b"}, {"b": {}, "x": 1} gives index 1 and the empty object.
WireResult<std::pair<std::size_t, const Json*>> decodeCase(const Json& value, std::string_view path,
                                                            std::span<const std::string_view> caseNames) {
  if (!value.is_object()) return std::unexpected(typeMismatch(path, "an object", value));
  std::optional<std::size_t> found;
  const Json* values = nullptr;
  for (std::size_t i = 0; i < caseNames.size(); ++i) {
    const auto it = value.find(caseNames[i]);
    if (it == value.end()) continue;
    // A second case key fails at once, before the values of either are looked at.
    if (found) return std::unexpected(WireError{WireErrorKind::typeMismatch, std::string(path), std::string(kInvalidNumberOfKeys)});
    found = i;
    values = &*it;
  }
  if (!found) return std::unexpected(WireError{WireErrorKind::typeMismatch, std::string(path), std::string(kInvalidNumberOfKeys)});
  // From here the fault lies in the case's values, so the path gains the case name; key-count
  // errors keep the path of the object itself.
  const std::string casePath = platform::memberPath(path, caseNames[*found]);
  if (!values->is_object()) return std::unexpected(typeMismatch(casePath, "an object", *values));
  return std::pair{*found, values};
}

WireResult<std::string> writeWireDocument(const Json& value) {
  auto text = platform::writeJson(value);
  if (!text) {
    const bool nonFinite = text.error() == platform::JsonWriteError::nonFiniteNumber;
    // The path is left empty, which stands for the whole document: the writer's error is used only
    // for its kind, so the message does not tell which field was refused.
    return std::unexpected(WireError{WireErrorKind::invalidValue, {},
                                     nonFinite ? "Unable to encode a non-finite number in JSON."
                                               : "Unable to encode a text that is not valid UTF-8."});
  }
  return std::move(*text);
}

// Parsing comes before the top-level check, so "[1]" is a type mismatch and "[1" is corrupted
// data. The tree is handed over by move, and the caller owns it.
WireResult<Json> readWireDocument(std::string_view bytes) {
  auto tree = platform::parseJson(bytes);
  if (!tree) return std::unexpected(dataCorrupted({}, "The given data was not valid JSON."));
  if (!tree->is_object()) return std::unexpected(typeMismatch({}, "an object", *tree));
  return std::move(*tree);
}

}  // namespace nuvaro::worker
