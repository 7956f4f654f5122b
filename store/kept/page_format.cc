/*
 * Turns raw page bytes into row ids: leafRowIDs checks the page's type and size, follows each
 * cell's offset and takes two integers there with readVarint, giving none at the first thing that
 * does not fit.
 */
#include "store/kept/page_format.h"

namespace nuvaro::store {

std::optional<std::uint64_t> readVarint(std::span<const unsigned char> bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int index = 0; index < 9; ++index) {
    if (at >= bytes.size()) return std::nullopt;
    const unsigned char byte = bytes[at++];
    // The ninth byte gives all its eight bits: 8 × 7 + 8 = 64.
    if (index == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> leafRowIDs(std::span<const unsigned char> page) {
  if (page.size() < 512 || page[0] != 13) return std::nullopt;
  // At least 512 bytes are sure here, so this cannot wrap; a 4096-byte page gives 3806.
  const std::size_t mostLocal = page.size() - 255 - 35;
  const std::size_t cells = (std::size_t{page[3]} << 8) | page[4];
  if (8 + 2 * cells > page.size()) return std::nullopt;
  std::vector<std::int64_t> rowIDs;
  rowIDs.reserve(cells);
  for (std::size_t index = 0; index < cells; ++index) {
    std::size_t at = (std::size_t{page[8 + 2 * index]} << 8) | page[9 + 2 * index];
    const auto payload = readVarint(page, at);
    const auto rowID = readVarint(page, at);
    if (!payload || !rowID || *payload > mostLocal) return std::nullopt;
    const auto id = static_cast<std::int64_t>(*rowID);
    if (!rowIDs.empty() && id <= rowIDs.back()) return std::nullopt;
    rowIDs.push_back(id);
  }
  return rowIDs;
}

}  // namespace nuvaro::store
