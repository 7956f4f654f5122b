#include "store/graph/connection_inputs.h"

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "store/graph/connection_reads.h"

namespace nuvaro::store {
namespace {

// One text per table: each row's columns quoted (so NULL, numbers and texts
// never read alike) and joined, in the order the table is stored.
constexpr std::array<std::string_view, 9> kOtherInputs = {
    "SELECT group_concat(quote(id) || ',' || quote(started_at) || ',' || quote(title) || ',' || "
    "quote(primary_app_name) || ',' || quote(counterpart), char(30)) FROM sessions",
    "SELECT group_concat(quote(session_id) || ',' || quote(speaker_key) || ',' || quote(auto_name) || ',' || "
    "quote(user_name) || ',' || quote(is_user_set) || ',' || quote(merged_into), char(30)) FROM session_speakers",
    "SELECT group_concat(quote(id) || ',' || quote(session_id) || ',' || quote(kind) || ',' || quote(text) || ',' || "
    "quote(said_at) || ',' || quote(supersedes), char(30)) FROM events",
    "SELECT group_concat(quote(event_id) || ',' || quote(kind) || ',' || quote(name), char(30)) FROM event_entities",
    "SELECT group_concat(quote(event_id) || ',' || quote(segment_id), char(30)) FROM event_segments",
    "SELECT group_concat(quote(id) || ',' || quote(title) || ',' || quote(kind) || ',' || quote(updated_at), "
    "char(30)) FROM notes",
    "SELECT group_concat(quote(note_id) || ',' || quote(session_id) || ',' || quote(attached_at), char(30)) FROM "
    "note_links",
    "SELECT group_concat(rowid || ',' || quote(id) || ',' || quote(note_id) || ',' || quote(attachment_id), "
    "char(30)) FROM note_chunks",
    "SELECT group_concat(quote(id) || ',' || quote(note_id), char(30)) FROM attachments",
};

std::expected<std::optional<std::string>, platform::SqlError> oneText(platform::Connection& connection,
                                                                     std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](const platform::Statement& found) { return found.optionalText(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(std::nullopt);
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

}  // namespace

std::expected<ConnectionInputs, platform::SqlError> readConnectionInputs(platform::Connection& connection) {
  ConnectionInputs inputs;
  for (std::string_view sql : kOtherInputs) {
    auto text = oneText(connection, sql);
    if (!text) return std::unexpected(text.error());
    // An absent text (an empty table) and an empty one differ.
    const std::size_t hash = *text ? std::hash<std::string_view>{}(**text) : 0x5A17;
    inputs.others = (inputs.others ^ hash) * 0x100000001B3ull + (*text ? (*text)->size() : 1);
  }
  auto count = oneNumber(connection, "SELECT count(*) FROM transcript_segments");
  if (!count) return std::unexpected(count.error());
  inputs.segmentCount = *count;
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

std::expected<bool, platform::SqlError> graphOutlivesCommit(platform::Connection& connection,
                                                            const ConnectionInputs& before,
                                                            const ConnectionInputs& now) {
  if (now.others != before.others || now.lastSeq < before.lastSeq) return false;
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
  if (now.segmentCount != before.segmentCount + *added) return false;
  auto first = oneNumber(connection, mayBeFirstLineSQL(), before.lastSeq);
  if (!first) return std::unexpected(first.error());
  return *first == 0;
}

}  // namespace nuvaro::store
