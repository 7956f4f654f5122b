// The page rule every listing tool follows (an item limit and a character
// budget), and the continuation cursor a page carries when rows remain.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/graphemes.h"
#include "store/reader/found.h"
#include "retrieval/tools/tool_error.h"

namespace nuvaro::retrieval {

// The tags that bind a cursor to the tool that made it.
inline constexpr std::string_view kSearchCursorTag = "search";
inline constexpr std::string_view kGetSessionCursorTag = "getSession";
inline constexpr std::string_view kListSessionsCursorTag = "listSessions";
inline constexpr std::string_view kListActionItemsCursorTag = "listActionItems";
inline constexpr std::string_view kListEventsCursorTag = "listEvents";
inline constexpr std::string_view kListWorkflowResultsCursorTag = "listWorkflowResults";
inline constexpr std::string_view kGetConnectionsCursorTag = "getConnections";
inline constexpr std::string_view kGetConnectionTimelineCursorTag = "getConnectionTimeline";
inline constexpr std::string_view kListBrainItemsCursorTag = "listBrainItems";

// What a cursor holds: the making tool's tag and the position (time in
// milliseconds since 1970, tie-break) of the last row shown.
struct CursorBody {
  std::string tool;
  std::int64_t time = 0;
  std::string tie;
  bool operator==(const CursorBody&) const = default;
};

// The number of leading rows a page keeps: at most `itemLimit` rows, each
// counting the smaller of its cost and `budget`; the first row is always
// kept (when the limit allows one), and the page ends at the first row that
// does not fit, later smaller rows untried. `cost(row)` is a non-negative
// character count, asked once of each row in order, from the first up to the
// first row left out (or the limit's last). A negative limit keeps nothing;
// a negative budget counts as 0.
template <class Row, class Cost>
std::size_t keptRowCount(const std::vector<Row>& rows, std::int64_t itemLimit, std::int64_t budget, Cost&& cost) {
  const std::int64_t limit = std::max<std::int64_t>(itemLimit, 0);
  const std::int64_t total = std::max<std::int64_t>(budget, 0);
  std::size_t kept = 0;
  std::int64_t used = 0;  // never above `total`
  for (const auto& row : rows) {
    if (static_cast<std::int64_t>(kept) >= limit) break;
    const std::int64_t charge = std::min<std::int64_t>(static_cast<std::int64_t>(cost(row)), total);
    if (kept > 0 && charge > total - used) break;
    ++kept;
    used += charge;
  }
  return kept;
}

// The same, for a cost that counts characters of texts whose bytes
// `bytes(row)` gives (a character has at least one byte): when the bytes of
// the rows the limit allows fit the budget, so do their costs, and every
// one of them is kept without a character counted.
template <class Row, class Cost, class Bytes>
std::size_t keptRowCount(const std::vector<Row>& rows, std::int64_t itemLimit, std::int64_t budget, Cost&& cost,
                         Bytes&& bytes) {
  const std::size_t allowed =
      std::min<std::size_t>(rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(itemLimit, 0)));
  std::int64_t room = budget;
  for (std::size_t index = 0; index < allowed; ++index) {
    const auto rowBytes = static_cast<std::int64_t>(bytes(rows[index]));
    if (rowBytes > room) return keptRowCount(rows, itemLimit, budget, cost);
    room -= rowBytes;
  }
  return allowed;
}

// The page rule for rows that each cost the characters of one text,
// `text(row)`, with the byte bound of those texts.
template <class Row, class Text>
std::size_t keptTextRowCount(const std::vector<Row>& rows, std::int64_t itemLimit, std::int64_t budget, Text&& text) {
  return keptRowCount(
      rows, itemLimit, budget, [&](const Row& row) { return platform::graphemeCount(text(row)); },
      [&](const Row& row) { return std::string_view(text(row)).size(); });
}

// The rows the page rule keeps, in order (see keptRowCount).
template <class Row, class Cost>
std::vector<Row> pageWithinBudget(const std::vector<Row>& rows, std::int64_t itemLimit, std::int64_t budget,
                                  Cost&& cost) {
  const auto kept = keptRowCount(rows, itemLimit, budget, cost);
  return std::vector<Row>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept));
}

// The cursor text of (tool, time, tie): standard padded base64 of the
// compact JSON object {"tie":..,"time":..,"tool":..}. None when the texts
// cannot be written as JSON (invalid UTF-8).
std::optional<std::string> encodeCursor(std::string_view tool, std::int64_t time, std::string_view tie);

// The position to continue after: none for an absent cursor; otherwise the
// time and tie of a cursor that `tool` made. Fails with ToolError `cursor`
// for text that is not canonical padded base64 (white space included), not a
// JSON object with "tool" (text), "time" (a whole number within 64 bits,
// refused when its literal could only be read rounded) and "tie" (text),
// another tool's tag, or, for "search" and "getSession", a tie
// that is not a decimal 64-bit integer.
std::expected<std::optional<store::Position>, ToolError> decodeCursor(const std::optional<std::string>& cursor,
                                                                      std::string_view tool);

// The next cursor of a page that kept `keptCount` of `readCount` rows, the
// last kept one at `last`: set only when some rows were kept and some were
// not; none as well when it cannot be encoded.
std::optional<std::string> nextCursor(std::string_view tool, std::size_t keptCount, std::size_t readCount,
                                      const store::Position& last);

// `limit` + 1, the rows a page reads to know whether more remain, without
// overflow; a negative limit reads one row.
std::int64_t oneMoreRow(std::int64_t limit);

}  // namespace nuvaro::retrieval
