// The packing of several stored texts into one column of an aggregate row:
// records separated by U+001E, fields by U+001F, with those two characters
// (and the escape character U+001B itself) escaped inside every field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::store {

inline constexpr char kRecordSeparator = '\x1E';
inline constexpr char kFieldSeparator = '\x1F';
inline constexpr char kPackingEscape = '\x1B';

// The SQL expression that escapes the text expression `expression` for
// packing: U+001B becomes U+001B '0', U+001E becomes U+001B '1', U+001F
// becomes U+001B '2'. NULL stays NULL. A packed field thus never holds a
// separator, so a name holding one keeps its record.
std::string packedFieldSQL(std::string_view expression);

// The stored text of one packed field (the inverse of packedFieldSQL). An
// escape followed by anything else is kept as it stands.
std::string unpackedField(std::string_view field);

// The pieces of `text` between `separator`s, empty pieces included.
std::vector<std::string_view> splitPacked(std::string_view text, char separator);

}  // namespace nuvaro::store
