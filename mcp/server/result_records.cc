#include "mcp/server/result_records.h"

#include <unicode/uchar.h>

#include "platform/json/writer.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"
#include "platform/time/iso8601.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

enum class CharacterClass { upper, lower, number, other };

CharacterClass asciiClass(char c) {
  if (c >= 'A' && c <= 'Z') return CharacterClass::upper;
  if (c >= 'a' && c <= 'z') return CharacterClass::lower;
  if (c >= '0' && c <= '9') return CharacterClass::number;
  return CharacterClass::other;
}

// A character (grapheme cluster) of one scalar is uppercase or lowercase by
// that scalar's Unicode Uppercase or Lowercase property (so a capital without
// a lower-case form, such as a mathematical bold A, is still a capital). A
// character of several scalars is uppercase when upper-casing leaves it as it
// is and lower-casing changes it, lowercase the other way round. Either is a
// number when its first scalar has a numeric type.
CharacterClass characterClass(std::string_view character) {
  const platform::DecodedScalar decoded = platform::decodeScalar(character, 0);
  const char32_t first = decoded.scalar;
  if (decoded.length == character.size()) {
    if (u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_UPPERCASE)) return CharacterClass::upper;
    if (u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_LOWERCASE)) return CharacterClass::lower;
  } else {
    const std::string lower = platform::lowercased(character);
    const std::string upper = platform::uppercased(character);
    if (upper == character && lower != character) return CharacterClass::upper;
    if (lower == character && upper != character) return CharacterClass::lower;
  }
  if (u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
    return CharacterClass::number;
  }
  return CharacterClass::other;
}

std::string asciiSnakeCase(std::string_view key) {
  // No room reserved ahead: most keys fit the string's own buffer.
  std::string converted;
  CharacterClass previous = CharacterClass::other;
  bool first = true;
  for (char c : key) {
    const CharacterClass current = asciiClass(c);
    if (current == CharacterClass::upper && !first &&
        (previous == CharacterClass::lower || previous == CharacterClass::number)) {
      converted += '_';
    }
    converted += current == CharacterClass::upper ? static_cast<char>(c - 'A' + 'a') : c;
    previous = current;
    first = false;
  }
  return converted;
}

// Keys in snake_case, sorted and mended as every reply is.
constexpr platform::JsonWriteOptions kClientOptions{.sortedKeys = true,
                                                   .escapeSlashes = false,
                                                   .prettyPrinted = false,
                                                   .mendsDamage = true,
                                                   .keyForm = snakeCase};

}  // namespace

std::string snakeCase(std::string_view key) {
  if (platform::isAscii(key)) return asciiSnakeCase(key);
  std::string joined;
  CharacterClass previous = CharacterClass::other;
  bool first = true;
  for (std::string_view character : platform::graphemes(key)) {
    const CharacterClass current = characterClass(character);
    if (current == CharacterClass::upper && !first &&
        (previous == CharacterClass::lower || previous == CharacterClass::number)) {
      joined += '_';
    }
    joined += character;
    previous = current;
    first = false;
  }
  return platform::lowercased(joined);
}

retrieval::RecordTextForm clientTextForm(const platform::Calendar& calendar) {
  return {retrieval::RecordDateForm::iso8601(calendar), kClientOptions};
}

json encodeDate(platform::Date date, const platform::Calendar& calendar) {
  return platform::internetDateTime(date, calendar);
}

}  // namespace nuvaro::mcp
