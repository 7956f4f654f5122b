// The pages of the database's trees and what the log tells of them: which
// pages a commit since a log position wrote, and those pages as it left
// them. It relies on every change of a row writing a page of its tree, and
// on the store never moving pages otherwise (it never vacuums), so that
// while no commit writes one of a tree's pages its rows are as they were.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/kept/commit_mark.h"

namespace nuvaro::store {

// The pages of table `table`'s own tree (its rows' overflow pages too), in
// ascending order, as the caller's read transaction on `connection` sees
// them. While no commit writes one of them, the table's rows are as they
// were: every change of a row writes a page of its tree, and its pages
// move only with a change of it (the store never vacuums). Fails with the
// database's error.
std::expected<std::vector<std::uint32_t>, platform::SqlError> tablePages(platform::Connection& connection,
                                                                         std::string_view table);

// The pages of the trees (tables or indexes) named `trees`, as tablePages
// reads each, in one ascending list; empty when one of them has no pages
// (no such tree), so that a caller never takes a tree it missed for one
// no commit wrote. Fails with the database's error.
std::expected<std::vector<std::uint32_t>, platform::SqlError> treePages(platform::Connection& connection,
                                                                        std::span<const std::string_view> trees);

// Whether the commits between `from` and `to` (positions of the database
// at `database`) wrote any of `pages` (ascending), told from the log's
// frames: a look that costs what those commits wrote. None when it cannot
// be told: another generation of the log (a checkpoint restarted it), a
// log that does not hold the frames, or one that cannot be read.
std::optional<bool> pagesWritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                                 const std::vector<std::uint32_t>& pages);

// A page as the last of the commits between two log positions wrote it.
struct LoggedPage {
  std::uint32_t number = 0;
  std::vector<unsigned char> bytes;  // the whole page
};

// The pages of `pages` (ascending) that the commits between `from` and `to`
// wrote, each as the last of them left it (what a read transaction at `to`
// sees), in ascending order; empty when they wrote none. Only for a caller
// whose read transaction stands at `to`: while it is open the log is not
// restarted and its frames up to `to` stay as they are. None when the log
// cannot tell (as pagesWritten).
std::optional<std::vector<LoggedPage>> pagesAsWritten(const std::filesystem::path& database, const LogPosition& from,
                                                      const LogPosition& to, const std::vector<std::uint32_t>& pages);

// Whether the log tells that the commits between `from` and `to` wrote
// none of `pages`: false when they wrote one, when `pages` is empty (none
// were read) or when the log cannot tell (pagesWritten).
bool pagesUnwritten(const std::filesystem::path& database, const LogPosition& from, const LogPosition& to,
                    const std::vector<std::uint32_t>& pages);

}  // namespace nuvaro::store
