/*
 * Looks up the stored translations of a list of segments, slice by slice, and gathers them in one
 * map. All slices run inside a single `reader.read` call on the same connection, and the first
 * database error ends the look-up and drops what was gathered.
 */
#include "store/reader/segment_translation_reads.h"

#include <algorithm>
#include <cstddef>

namespace nuvaro::store {
namespace {

using platform::SqlError;
using platform::Statement;

// Ids bound per statement: a long session's segments would pass SQLite's
// limit on the variables of one statement.
constexpr std::size_t kIDsPerStatement = 500;

}  // namespace

std::expected<std::map<std::string, SegmentTranslation>, SqlError> segmentTranslations(
    const StoreReader& reader, std::span<const std::string> segmentIDs) {
  std::map<std::string, SegmentTranslation> found;
  if (segmentIDs.empty()) return found;
  return reader.read([&](platform::Connection& db) -> std::expected<std::map<std::string, SegmentTranslation>, SqlError> {
    for (std::size_t start = 0; start < segmentIDs.size(); start += kIDsPerStatement) {
      // 1200 ids make slices of 500, 500 and 200. An id repeated in a later slice is read again
      // and overwrites its own entry.
      auto slice = segmentIDs.subspan(start, std::min(kIDsPerStatement, segmentIDs.size() - start));
      // The inner joins drop a translation whose segment or session row does not exist.
      std::string sql =
          "SELECT x.segment_id, x.text, x.translated_by FROM segment_translations x\n"
          "JOIN transcript_segments t ON t.id = x.segment_id JOIN sessions s ON s.id = t.session_id\n"
          "WHERE x.segment_id IN (";
      for (std::size_t i = 0; i < slice.size(); ++i) sql += i == 0 ? "?" : ",?";
      sql += ")";
      auto statement = db.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      for (std::size_t i = 0; i < slice.size(); ++i) {
        // Placeholders count from 1, the slice from 0.
        if (auto bound = statement->bind(static_cast<int>(i + 1), slice[i]); !bound) {
          return std::unexpected(bound.error());
        }
      }
      for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = statement->text(0);
        auto text = statement->text(1);
        auto by = statement->text(2);
        if (!id) return std::unexpected(id.error());
        if (!text) return std::unexpected(text.error());
        if (!by) return std::unexpected(by.error());
        auto destination = core::AIDestination::fromStringValue(*by);
        if (!destination) continue;
        found.insert_or_assign(*id, SegmentTranslation{*id, std::move(*text), *destination});
      }
    }
    // `found` is captured by reference, so it is no local of the lambda, and a plain return would
    // copy the whole map.
    return std::move(found);
  });
}

}  // namespace nuvaro::store
