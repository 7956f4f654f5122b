#include "store/graph/connection_inputs.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>
#include <utility>

#include "store/graph/connection_reads.h"

namespace nuvaro::store {
namespace {

// One number each, hashes of rows in the order the table (or the covering
// index the plan takes) stores them: rows are read, not copied. Where the
// store's writes change rows only in known ways, an index that sees those
// changes stands for the table: an event's session, kind, text, time,
// segments and names are written once with the event (under a new id) and
// go with it or with a segment; a note's title changes only with its
// revision (updated_at) and its kind never; a chunk's text and owner are
// never changed, and chunks come and go with their note's revision, their
// attachment, or as new rows, which the count of its full-text index shows.
constexpr std::array<std::string_view, 9> kOtherInputs = {
    "SELECT nuvaro_rows_hash(id, started_at, title, primary_app_name, counterpart) FROM sessions",
    "SELECT nuvaro_rows_hash(session_id, speaker_key, auto_name, user_name, is_user_set, merged_into) FROM "
    "session_speakers",
    "SELECT nuvaro_rows_hash(rowid, id) FROM events",
    "SELECT nuvaro_rows_hash(rowid, supersedes) FROM events WHERE supersedes IS NOT NULL",
    "SELECT nuvaro_rows_hash(rowid, id) FROM notes",
    "SELECT nuvaro_rows_hash(rowid, updated_at) FROM notes",
    "SELECT nuvaro_rows_hash(note_id, session_id, attached_at) FROM note_links",
    "SELECT nuvaro_rows_hash(id, note_id) FROM attachments",
    "SELECT COALESCE(max(rowid), 0) FROM note_chunks",
};

// What the names the memory knows are read from, looked at the same way:
// the status and scope of every item they are read from, in the order of
// the scope index (no table rows). The order of the items has no such
// index: a look at every item's time costs about what reading the order
// again does, so it is kept only while nothing was committed.
constexpr std::array<std::string_view, 1> kMemoryNameInputs = {
    "SELECT nuvaro_rows_hash(status, applies_to, company, project, counterpart_name, counterpart_company) "
    "FROM brain_items WHERE status IN ('active', 'example', 'reference')",
};

constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;

// The aggregate nuvaro_rows_hash(...): a hash of every argument's type and
// value, row after row; NULL and 0, 1 and '1' hash apart.
void rowsHashStep(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* hash = static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, sizeof(std::uint64_t)));
  if (hash == nullptr) return;
  for (int index = 0; index < count; ++index) {
    const int type = sqlite3_value_type(values[index]);
    std::uint64_t value = 0;
    switch (type) {
      case SQLITE_INTEGER:
        value = static_cast<std::uint64_t>(sqlite3_value_int64(values[index]));
        break;
      case SQLITE_FLOAT: {
        const double real = sqlite3_value_double(values[index]);
        std::memcpy(&value, &real, sizeof value);
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* bytes = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(values[index]))
                                                : sqlite3_value_blob(values[index]);
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[index]));
        value = std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(bytes), bytes ? size : 0));
        value ^= size;
        break;
      }
      default:
        break;
    }
    *hash = ((*hash ^ static_cast<std::uint64_t>(type)) * kMix + value) * kMix;
    *hash ^= *hash >> 29;
  }
  *hash = (*hash + 0x1F) * kMix;  // a row's end, so that rows do not run together
}

void rowsHashFinal(sqlite3_context* context) {
  auto* hash = static_cast<std::uint64_t*>(sqlite3_aggregate_context(context, 0));
  sqlite3_result_int64(context, hash == nullptr ? 0 : static_cast<sqlite3_int64>(*hash));
}

// Adds the aggregate to the connection once: adding it again would make the
// connection prepare its kept statements anew.
std::expected<void, platform::SqlError> addRowsHash(platform::Connection& connection) {
  if (connection.prepare("SELECT nuvaro_rows_hash()")) return {};
  const int status = sqlite3_create_function_v2(connection.handle(), "nuvaro_rows_hash", -1,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                nullptr, rowsHashStep, rowsHashFinal, nullptr);
  if (status != SQLITE_OK) return std::unexpected(platform::SqlError{platform::sqlErrorKind(status), status, sqlite3_errstr(status)});
  return {};
}

template <class... Vs>
std::expected<std::int64_t, platform::SqlError> oneNumber(platform::Connection& connection, std::string_view sql,
                                                          const Vs&... arguments) {
  auto statement = connection.prepare(sql, arguments...);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](const platform::Statement& found) { return found.int64(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(0);
}

// The number of rows of a table as its full-text index keeps it: the
// first value of the index's totals record (a varint), which the index's
// triggers change with every row added or removed, in the same transaction.
// Reading it spares counting the rows. None when the record is not there or
// not as expected. `sql` reads the record.
std::expected<std::optional<std::int64_t>, platform::SqlError> indexedRowCount(platform::Connection& connection,
                                                                               std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto block = statement->fetchOne([](const platform::Statement& row) { return row.optionalBlob(0); });
  if (!block) return std::unexpected(block.error());
  if (!*block || !**block) return std::optional<std::int64_t>();
  const std::vector<std::uint8_t>& bytes = ***block;
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < bytes.size() && index < 9; ++index) {
    if (index == 8) return std::optional<std::int64_t>((value << 8) | bytes[index]);
    value = (value << 7) | (bytes[index] & 0x7F);
    if ((bytes[index] & 0x80) == 0) return std::optional<std::int64_t>(static_cast<std::int64_t>(value));
  }
  return std::optional<std::int64_t>();
}

// Whether one of the segments past `seq` might be a first line: a segment
// not of the user, in a session whose speaker under the segment's key is an
// unmerged row (which may carry a name), with no earlier segment under that
// key among the segments up to `seq`. Equal times count as first: which of
// two equal segments the build takes is its own affair.
std::string mayBeFirstLineSQL() {
  return "SELECT EXISTS (SELECT 1 FROM transcript_segments n JOIN sessions s ON s.id = n.session_id\n"
         "WHERE n.seq > ?1 AND n.speaker_role IS NOT 'self'\n"
         "  AND EXISTS (SELECT 1 FROM session_speakers ss WHERE ss.session_id = n.session_id AND ss.speaker_key = " +
         spokenLineKeySQL("n") +
         " AND ss.merged_into IS NULL AND ss.speaker_key <> 'self')\n"
         "  AND NOT EXISTS (SELECT 1 FROM transcript_segments o WHERE o.session_id = n.session_id AND o.seq <= ?1\n"
         "    AND o.speaker_role IS NOT 'self' AND o.started_at < n.started_at AND " +
         spokenLineKeySQL("o") + " = " + spokenLineKeySQL("n") + "))";
}

// The hashes of `statements` as one number.
template <std::size_t N>
std::expected<std::uint64_t, platform::SqlError> hashOf(platform::Connection& connection,
                                                        const std::array<std::string_view, N>& statements) {
  if (auto added = addRowsHash(connection); !added) return std::unexpected(added.error());
  std::uint64_t combined = 0;
  for (std::string_view sql : statements) {
    auto hash = oneNumber(connection, sql);
    if (!hash) return std::unexpected(hash.error());
    combined = (combined ^ static_cast<std::uint64_t>(*hash)) * kMix + 1;
  }
  return combined;
}

// `inputs` with the segments' count and where they end.
std::expected<ConnectionInputs, platform::SqlError> withSegmentEnd(platform::Connection& connection,
                                                                  ConnectionInputs inputs);

}  // namespace

std::expected<std::uint64_t, platform::SqlError> readMemoryNameInputs(platform::Connection& connection) {
  return hashOf(connection, kMemoryNameInputs);
}

std::expected<ConnectionInputs, platform::SqlError> readConnectionInputs(platform::Connection& connection,
                                                                        SegmentRead read) {
  ConnectionInputs inputs;
  if (read == SegmentRead::sessionOfSegment) return withSegmentEnd(connection, std::move(inputs));
  auto others = hashOf(connection, kOtherInputs);
  if (!others) return std::unexpected(others.error());
  inputs.others = *others;
  auto chunks = indexedRowCount(connection, "SELECT block FROM note_chunks_fts_data WHERE id = 1");
  if (!chunks) return std::unexpected(chunks.error());
  if (*chunks) {
    inputs.others = (inputs.others ^ static_cast<std::uint64_t>(**chunks)) * kMix + 1;
  } else {
    auto count = oneNumber(connection, "SELECT count(*) FROM note_chunks");
    if (!count) return std::unexpected(count.error());
    inputs.others = (inputs.others ^ static_cast<std::uint64_t>(*count)) * kMix + 2;
  }
  return withSegmentEnd(connection, std::move(inputs));
}

namespace {

std::expected<ConnectionInputs, platform::SqlError> withSegmentEnd(platform::Connection& connection,
                                                                  ConnectionInputs inputs) {
  auto indexed = indexedRowCount(connection, "SELECT block FROM transcript_fts_data WHERE id = 1");
  if (!indexed) return std::unexpected(indexed.error());
  inputs.isCountIndexed = indexed->has_value();
  if (*indexed) {
    inputs.segmentCount = **indexed;
  } else {
    auto count = oneNumber(connection, "SELECT count(*) FROM transcript_segments");
    if (!count) return std::unexpected(count.error());
    inputs.segmentCount = *count;
  }
  auto last = connection.prepare("SELECT seq, id FROM transcript_segments ORDER BY seq DESC LIMIT 1");
  if (!last) return std::unexpected(last.error());
  auto row = last->fetchOne(
      [](const platform::Statement& found) -> std::expected<std::pair<std::int64_t, std::string>, platform::SqlError> {
        auto seq = found.int64(0);
        if (!seq) return std::unexpected(seq.error());
        auto id = found.text(1);
        if (!id) return std::unexpected(id.error());
        return std::pair(*seq, std::move(*id));
      });
  if (!row) return std::unexpected(row.error());
  if (*row) std::tie(inputs.lastSeq, inputs.lastSegmentID) = std::move(**row);
  return inputs;
}

}  // namespace

std::expected<SessionRows, platform::SqlError> readSessionRows(platform::Connection& connection,
                                                               std::optional<std::int64_t> upTo) {
  if (auto added = addRowsHash(connection); !added) return std::unexpected(added.error());
  SessionRows rows;
  auto last = oneNumber(connection, "SELECT COALESCE(max(rowid), 0) FROM sessions");
  if (!last) return std::unexpected(last.error());
  rows.lastRowID = upTo.value_or(*last);
  auto hash = oneNumber(connection, "SELECT nuvaro_rows_hash(rowid, id) FROM sessions WHERE rowid <= ?", rows.lastRowID);
  if (!hash) return std::unexpected(hash.error());
  rows.hash = static_cast<std::uint64_t>(*hash);
  rows.hasLaterRows = *last > rows.lastRowID;
  return rows;
}

std::expected<bool, platform::SqlError> onlySegmentsAppended(platform::Connection& connection,
                                                             const ConnectionInputs& before,
                                                             const ConnectionInputs& now) {
  if (now.others != before.others || now.lastSeq < before.lastSeq || now.isCountIndexed != before.isCountIndexed) {
    return false;
  }
  if (now == before) return true;
  // The last segment then is still there, and no segment up to it went:
  // every segment counted now past it is new.
  if (before.lastSeq > 0) {
    auto statement = connection.prepare("SELECT id FROM transcript_segments WHERE seq = ?", before.lastSeq);
    if (!statement) return std::unexpected(statement.error());
    auto id = statement->fetchOne([](const platform::Statement& found) { return found.text(0); });
    if (!id) return std::unexpected(id.error());
    if (!*id || **id != before.lastSegmentID) return false;
  }
  auto added = oneNumber(connection, "SELECT count(*) FROM transcript_segments WHERE seq > ?", before.lastSeq);
  if (!added) return std::unexpected(added.error());
  return now.segmentCount == before.segmentCount + *added;
}

std::expected<bool, platform::SqlError> graphOutlivesCommit(platform::Connection& connection,
                                                            const ConnectionInputs& before,
                                                            const ConnectionInputs& now) {
  auto appended = onlySegmentsAppended(connection, before, now);
  if (!appended || !*appended || now == before) return appended;
  auto first = oneNumber(connection, mayBeFirstLineSQL(), before.lastSeq);
  if (!first) return std::unexpected(first.error());
  return *first == 0;
}

}  // namespace nuvaro::store
