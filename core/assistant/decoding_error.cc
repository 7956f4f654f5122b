/*
 * Converts the platform readers' JSON failures into the coarser kinds of DecodingError and builds
 * the errors for unknown names, unknown values and broken one-key objects. The converting
 * constructor passes the same platform kind to both switches, so failures that share a kind still
 * differ in their description.
 */
#include "core/assistant/decoding_error.h"

namespace nuvaro::core {
namespace {

using platform::JsonErrorKind;

DecodingErrorKind kindOf(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::missingMember:
      return DecodingErrorKind::keyNotFound;
    case JsonErrorKind::notAnObject:
    case JsonErrorKind::wrongType:
      return DecodingErrorKind::typeMismatch;
    // These break out to the shared return below, which also catches a kind that has no case here.
    case JsonErrorKind::syntax:
    case JsonErrorKind::notWholeNumber:
    case JsonErrorKind::outOfRange:
    case JsonErrorKind::unknownValue:
      break;
  }
  return DecodingErrorKind::dataCorrupted;
}

// The views point at string literals, so they outlive the call; the constructor copies them into
// the error.
std::string_view descriptionOf(JsonErrorKind kind) {
  switch (kind) {
    case JsonErrorKind::syntax:
      return "not valid JSON";
    case JsonErrorKind::notAnObject:
      return "expected an object";
    case JsonErrorKind::missingMember:
      return "missing key";
    case JsonErrorKind::wrongType:
      return "wrong type";
    case JsonErrorKind::notWholeNumber:
      return "not a whole number";
    case JsonErrorKind::outOfRange:
      return "number out of range";
    case JsonErrorKind::unknownValue:
      return "unknown raw value";
  }
  return "unreadable value";
}

}  // namespace

DecodingError::DecodingError(const platform::JsonError& error)
    : kind(kindOf(error.kind)), path(error.path), description(descriptionOf(error.kind)) {}

// The path stays that of the enclosing object, and the key appears only in the description: an
// unknown "x" in "feeds[0]" gives that path with "unknown key x".
DecodingError unknownKeyError(std::string_view key, std::string_view path) {
  return {DecodingErrorKind::dataCorrupted, std::string(path), "unknown key " + std::string(key)};
}

DecodingError unknownValueError(std::string_view text, std::string_view path) {
  return {DecodingErrorKind::dataCorrupted, std::string(path), "unknown value " + std::string(text)};
}

DecodingError expectedOneKnownKeyError(std::string_view path) {
  return {DecodingErrorKind::dataCorrupted, std::string(path), std::string(kExpectedOneKnownKeyDescription)};
}

}  // namespace nuvaro::core
