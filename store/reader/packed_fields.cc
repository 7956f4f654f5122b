/*
 * Packs stored texts into one SQL column and takes them apart again. packedFieldSQL escapes inside
 * the statement; the reader then cuts the column with splitPacked and only afterwards calls
 * unpackedField on each piece.
 */
#include "store/reader/packed_fields.h"

namespace nuvaro::store {

std::string packedFieldSQL(std::string_view expression) {
  // The escape character is replaced first, innermost. Replaced last, it would also escape the
  // escapes just added, turning U+001B '1' into U+001B '0' '1'.
  return "replace(replace(replace(" + std::string(expression) +
         ", char(27), char(27) || '0'), char(30), char(27) || '1'), char(31), char(27) || '2')";
}

std::string unpackedField(std::string_view field) {
  if (field.find(kPackingEscape) == std::string_view::npos) return std::string(field);
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == kPackingEscape && i + 1 < field.size()) {
      char code = field[i + 1];
      char original = code == '0' ? kPackingEscape : code == '1' ? kRecordSeparator : code == '2' ? kFieldSeparator : 0;
      if (original != 0) {
        text.push_back(original);
        ++i;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

// The pieces are views into `text`, which must outlive them. An empty text gives one empty piece.
std::vector<std::string_view> splitPacked(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace nuvaro::store
