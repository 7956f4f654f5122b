#include "store/graph/connection_inputs.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/kept/log_pages.h"
#include "store/kept/page_format.h"
#include "store/kept/row_hash.h"
#include "store/kept/snapshot_readers.h"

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
// The chunks of a session's own note are not read by the graph: a merge
// rebuilds them, and they are left out here (and of the chunks' count, in
// readOthers).
constexpr std::array<std::string_view, 4> kOtherInputs = {
    "SELECT nuvaro_rows_hash(rowid, id) FROM notes",
    "SELECT nuvaro_rows_hash(rowid, updated_at) FROM notes",
    "SELECT nuvaro_rows_hash(id, note_id) FROM attachments",
    "SELECT COALESCE(max(rowid), 0) FROM note_chunks WHERE session_id IS NULL",
};

// The events' and note links' rows as sums of one hash per row, so that
// each session's part of a sum tells whether its rows changed. What one
// row adds is the same in the whole sum and in its session's.
constexpr std::string_view kEventRow = "session_id, rowid, id";
constexpr std::string_view kNoteLinkRow = "session_id, note_id, attached_at";

constexpr std::string_view kSpeakerRow = "session_id, speaker_key, auto_name, user_name, is_user_set, merged_into";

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
  std::size_t at = 0;
  const auto count = readVarint(***block, at);
  if (!count) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(static_cast<std::int64_t>(*count));
}

// `inputs` with the segments' count and where they end.
std::expected<ConnectionInputs, platform::SqlError> withSegmentEnd(platform::Connection& connection,
                                                                  ConnectionInputs inputs);

// The trees the hashes of `others` are read from: the covering indexes
// and tables the statements of kOtherInputs read, and for the chunks an
// index of theirs, which holds every chunk's row id (their count and the
// last one). Each holds every row its statement hashes, with the values it
// hashes, so while none of their pages is written, `others` is as it was
// (an index's content follows from its table's). The chunks' full-text
// totals change only with their rows.
constexpr std::array<std::string_view, 4> kOtherTrees = {
    "sqlite_autoindex_notes_1", "idx_notes_updated", "attachments", "idx_note_chunks_session",
};
// The events' supersedes links, which only the timelines read: a writer
// sets them on events already written.
constexpr std::array<std::string_view, 1> kSupersedesInputs = {
    "SELECT nuvaro_rows_hash(rowid, supersedes) FROM events WHERE supersedes IS NOT NULL",
};
constexpr std::array<std::string_view, 1> kSupersedesTrees = {"idx_events_one_superseder"};
constexpr std::array<std::string_view, 1> kSpeakerTrees = {"session_speakers"};
constexpr std::array<std::string_view, 1> kEventTrees = {"events"};
constexpr std::array<std::string_view, 1> kNoteLinkTrees = {"note_links"};

// The table and row of each session part's sums.
std::pair<std::string_view, std::string_view> sumRows(SessionPart part) {
  switch (part) {
    case SessionPart::speakers:
      return {"session_speakers", kSpeakerRow};
    case SessionPart::events:
      return {"events", kEventRow};
    case SessionPart::noteLinks:
      return {"note_links", kNoteLinkRow};
  }
  return {"session_speakers", kSpeakerRow};
}

std::expected<std::uint64_t, platform::SqlError> readOthers(platform::Connection& connection) {
  auto others = statementsHash(connection, kOtherInputs);
  if (!others) return std::unexpected(others.error());
  // The chunks but those of sessions' own notes (few, read through the
  // chunks' session index).
  auto ofSessions = oneNumber(connection, "SELECT count(*) FROM note_chunks WHERE session_id IS NOT NULL");
  if (!ofSessions) return std::unexpected(ofSessions.error());
  auto chunks = indexedRowCount(connection, "SELECT block FROM note_chunks_fts_data WHERE id = 1");
  if (!chunks) return std::unexpected(chunks.error());
  if (*chunks) return mixedHash(*others, static_cast<std::uint64_t>(**chunks - *ofSessions));
  auto count = oneNumber(connection, "SELECT count(*) FROM note_chunks WHERE session_id IS NULL");
  if (!count) return std::unexpected(count.error());
  return mixedHash(*others, static_cast<std::uint64_t>(*count), 2);
}

std::expected<std::uint64_t, platform::SqlError> readSupersedes(platform::Connection& connection) {
  return statementsHash(connection, kSupersedesInputs);
}

template <SessionPart part>
std::expected<std::uint64_t, platform::SqlError> readPartSum(platform::Connection& connection) {
  if (auto added = addRowHashFunctions(connection); !added) return std::unexpected(added.error());
  const auto [table, row] = sumRows(part);
  auto sum = oneNumber(connection, "SELECT nuvaro_rows_sum(" + std::string(row) + ") FROM " + std::string(table));
  if (!sum) return std::unexpected(sum.error());
  return static_cast<std::uint64_t>(*sum);
}

}  // namespace

// One row's two hashes, as nuvaro_rows_sum adds them up.
struct SessionRowHash {
  std::int64_t rowID = 0;
  std::uint64_t row = 0;    // of its id, start and counterpart
  std::uint64_t names = 0;  // of its title and application name
};

struct SessionLeaf {
  std::uint32_t page = 0;
  std::shared_ptr<const std::vector<SessionRowHash>> rows;  // in row id order
};

struct SessionLeaves {
  std::vector<std::uint32_t> pages;     // every page of the tree, ascending
  std::vector<std::uint32_t> interior;  // its interior pages, ascending
  std::vector<SessionLeaf> leaves;      // in row id order
  std::vector<std::pair<std::uint32_t, std::size_t>> leafOfPage;  // ascending by page
};

namespace {

// Each row's hashes as nuvaro_rows_sum adds them up (see ConnectionInputs:
// of their ids, starts and counterparts, and of their names), in row id
// order, of the rows in a row id range: the sums of any set of rows are
// the sums of their hashes.
constexpr std::string_view kSessionRowHashes =
    "SELECT rowid, nuvaro_row_term(rowid, id, started_at, counterpart), nuvaro_row_term(rowid, title, "
    "primary_app_name) FROM sessions WHERE rowid BETWEEN ? AND ? ORDER BY rowid";

std::expected<std::vector<SessionRowHash>, platform::SqlError> readSessionRowHashes(platform::Connection& connection,
                                                                                    std::int64_t from,
                                                                                    std::int64_t to) {
  auto statement = connection.prepare(kSessionRowHashes, from, to);
  if (!statement) return std::unexpected(statement.error());
  std::vector<SessionRowHash> rows;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return rows;
    auto rowID = statement->int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    auto row = statement->int64(1);
    if (!row) return std::unexpected(row.error());
    auto names = statement->int64(2);
    if (!names) return std::unexpected(names.error());
    rows.push_back({*rowID, static_cast<std::uint64_t>(*row), static_cast<std::uint64_t>(*names)});
  }
}

// Every session row with the leaf that holds it: the tree's pages from
// dbstat in the tree's order (its leaves in row id order) with the number
// of rows on each, and the rows in row id order. None when they cannot be
// kept by page: rows spilling onto overflow pages (a change of one writes
// that page alone), or counts that disagree; or not asked for (`byPage`
// false), when the pages are not read. `all` gets every row.
std::expected<std::shared_ptr<const SessionLeaves>, platform::SqlError> readSessionLeaves(
    platform::Connection& connection, std::vector<SessionRowHash>& all, bool byPage) {
  auto rows = readSessionRowHashes(connection, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
  if (!rows) return std::unexpected(rows.error());
  all = std::move(*rows);
  if (!byPage) return std::shared_ptr<const SessionLeaves>();
  auto statement =
      connection.prepare("SELECT pageno, pagetype, ncell FROM dbstat WHERE name = 'sessions' ORDER BY path");
  if (!statement) return std::unexpected(statement.error());
  auto leaves = std::make_shared<SessionLeaves>();
  std::size_t taken = 0;
  bool onLeaves = true;  // every page a leaf or interior, and no more rows on the leaves than in the table
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto page = statement->int64(0);
    if (!page) return std::unexpected(page.error());
    auto type = statement->text(1);
    if (!type) return std::unexpected(type.error());
    auto cells = statement->int64(2);
    if (!cells) return std::unexpected(cells.error());
    const auto number = static_cast<std::uint32_t>(*page);
    leaves->pages.push_back(number);
    if (*type == "internal") {
      leaves->interior.push_back(number);
    } else if (*type == "leaf" && *cells >= 0 && taken + static_cast<std::size_t>(*cells) <= all.size()) {
      const auto first = all.begin() + static_cast<std::ptrdiff_t>(taken);
      taken += static_cast<std::size_t>(*cells);
      leaves->leafOfPage.emplace_back(number, leaves->leaves.size());
      leaves->leaves.push_back(
          {number, std::make_shared<const std::vector<SessionRowHash>>(first, all.begin() + static_cast<std::ptrdiff_t>(taken))});
    } else {
      onLeaves = false;
    }
  }
  if (!onLeaves || taken != all.size() || leaves->pages.empty()) return std::shared_ptr<const SessionLeaves>();
  std::sort(leaves->pages.begin(), leaves->pages.end());
  std::sort(leaves->interior.begin(), leaves->interior.end());
  std::sort(leaves->leafOfPage.begin(), leaves->leafOfPage.end());
  return std::shared_ptr<const SessionLeaves>(std::move(leaves));
}

// The session rows as `last` kept them, with the leaves the commits between
// its place and `place` wrote read again. None when that cannot be told
// exactly: every row is then read.
std::expected<std::shared_ptr<const SessionLeaves>, platform::SqlError> sessionLeavesSince(
    platform::Connection& connection, const ConnectionInputsLook& last, const LogPlace& place) {
  const SessionLeaves& kept = *last.sessionLeaves;
  const auto written = pagesAsWritten(place.database, *last.position, place.position, kept.pages);
  if (!written) return std::shared_ptr<const SessionLeaves>();
  if (written->empty()) return last.sessionLeaves;
  auto leaves = std::make_shared<SessionLeaves>(kept);
  for (const LoggedPage& page : *written) {
    if (std::binary_search(kept.interior.begin(), kept.interior.end(), page.number)) {
      return std::shared_ptr<const SessionLeaves>();
    }
    const auto leaf = std::lower_bound(kept.leafOfPage.begin(), kept.leafOfPage.end(),
                                       std::pair<std::uint32_t, std::size_t>(page.number, 0));
    if (leaf == kept.leafOfPage.end() || leaf->first != page.number) return std::shared_ptr<const SessionLeaves>();
    const auto rowIDs = leafRowIDs(page.bytes);
    if (!rowIDs || rowIDs->empty()) return std::shared_ptr<const SessionLeaves>();
    // The rows between the leaf's first and last belong to it alone.
    auto rows = readSessionRowHashes(connection, rowIDs->front(), rowIDs->back());
    if (!rows) return std::unexpected(rows.error());
    const bool agree = std::equal(rows->begin(), rows->end(), rowIDs->begin(), rowIDs->end(),
                                  [](const SessionRowHash& row, std::int64_t id) { return row.rowID == id; });
    if (!agree) return std::shared_ptr<const SessionLeaves>();
    leaves->leaves[leaf->second].rows = std::make_shared<const std::vector<SessionRowHash>>(std::move(*rows));
  }
  return std::shared_ptr<const SessionLeaves>(std::move(leaves));
}

// Sets the session rows' sums of `look`, up to `sessionsUpTo` and after,
// from the rows kept by page where the last look kept them and the log can
// tell what the commits since wrote, else from every row.
std::expected<void, platform::SqlError> lookAtSessions(platform::Connection& connection,
                                                       std::optional<std::int64_t> sessionsUpTo,
                                                       const ConnectionInputsLook* last,
                                                       const std::optional<LogPlace>& place,
                                                       ConnectionInputsLook& look) {
  if (auto added = addRowHashFunctions(connection); !added) return std::unexpected(added.error());
  std::shared_ptr<const SessionLeaves> leaves;
  if (last != nullptr && place && last->position && last->sessionLeaves) {
    auto since = sessionLeavesSince(connection, *last, *place);
    if (!since) return std::unexpected(since.error());
    leaves = std::move(*since);
  }
  look.readSessions = leaves == nullptr;
  std::vector<SessionRowHash> all;
  if (!leaves) {
    // A look whose place is not known leaves nothing for the next one.
    auto read = readSessionLeaves(connection, all, place.has_value());
    if (!read) return std::unexpected(read.error());
    leaves = std::move(*read);
  }
  if (place) look.sessionLeaves = leaves;
  ConnectionInputs& inputs = look.inputs;
  const auto sum = [&](const std::vector<SessionRowHash>& rows) {
    for (const SessionRowHash& row : rows) {
      inputs.lastSessionRowID = std::max(inputs.lastSessionRowID, row.rowID);
      inputs.sessions += row.row;
      inputs.sessionNames += row.names;
    }
  };
  if (leaves) {
    for (const SessionLeaf& leaf : leaves->leaves) sum(*leaf.rows);
  } else {
    sum(all);
  }
  // The rows up to the row id asked for (every row when none).
  inputs.sessionsUpTo = std::min(sessionsUpTo.value_or(inputs.lastSessionRowID), inputs.lastSessionRowID);
  const auto sumUpTo = [&](const std::vector<SessionRowHash>& rows) {
    for (const SessionRowHash& row : rows) {
      if (row.rowID > inputs.sessionsUpTo) return false;
      inputs.sessionsUpToRow += row.row;
      inputs.sessionNamesUpToRow += row.names;
    }
    return true;
  };
  if (leaves) {
    for (const SessionLeaf& leaf : leaves->leaves) {
      if (!sumUpTo(*leaf.rows)) break;
    }
  } else {
    sumUpTo(all);
  }
  return {};
}

// One part of a look, the hash `value` of the inputs: taken from the last
// look when the log tells that no commit since wrote a page of its trees,
// else read by `readPart` (with its trees' pages, kept in `pages` of the
// look when the place is known, for the next look). True when read.
using ReadPart = std::expected<std::uint64_t, platform::SqlError> (*)(platform::Connection&);
std::expected<bool, platform::SqlError> lookAtPart(platform::Connection& connection, const ConnectionInputsLook* last,
                                                   const std::optional<LogPlace>& place,
                                                   std::span<const std::string_view> trees,
                                                   std::vector<std::uint32_t> ConnectionInputsLook::*pages,
                                                   std::uint64_t ConnectionInputs::*value, ReadPart readPart,
                                                   ConnectionInputsLook& look) {
  if (last != nullptr && place && last->position &&
      pagesUnwritten(place->database, *last->position, place->position, last->*pages)) {
    look.*pages = last->*pages;
    look.inputs.*value = last->inputs.*value;
    return false;
  }
  auto read = readPart(connection);
  if (!read) return std::unexpected(read.error());
  look.inputs.*value = *read;
  if (place) {
    auto found = treePages(connection, trees);
    if (!found) return std::unexpected(found.error());
    look.*pages = std::move(*found);
  }
  return true;
}

}  // namespace

namespace {

// The parts of a look read apart from the session rows.
struct LookPart {
  std::span<const std::string_view> trees;
  std::vector<std::uint32_t> ConnectionInputsLook::*pages;
  std::uint64_t ConnectionInputs::*value;
  ReadPart read;
  bool ConnectionInputsLook::*wasRead;
};
constexpr std::array<LookPart, 5> kLookParts = {{
    {kOtherTrees, &ConnectionInputsLook::otherPages, &ConnectionInputs::others, readOthers,
     &ConnectionInputsLook::readOthers},
    {kSupersedesTrees, &ConnectionInputsLook::supersedesPages, &ConnectionInputs::supersedes, readSupersedes,
     &ConnectionInputsLook::readSupersedes},
    {kSpeakerTrees, &ConnectionInputsLook::speakerPages, &ConnectionInputs::speakers,
     readPartSum<SessionPart::speakers>, &ConnectionInputsLook::readSpeakers},
    {kEventTrees, &ConnectionInputsLook::eventPages, &ConnectionInputs::events, readPartSum<SessionPart::events>,
     &ConnectionInputsLook::readEvents},
    {kNoteLinkTrees, &ConnectionInputsLook::noteLinkPages, &ConnectionInputs::noteLinks,
     readPartSum<SessionPart::noteLinks>, &ConnectionInputsLook::readNoteLinks},
}};

// The look with its parts, the session rows and, when `sums` is given,
// each session's sums read as tasks on `connections` (in turn on one, at
// once on several: each task fills fields of its own), the segments' end
// last on the first.
std::expected<ConnectionInputsLook, platform::SqlError> lookWithParts(
    std::span<platform::Connection* const> connections, std::optional<std::int64_t> sessionsUpTo,
    const ConnectionInputsLook* last, const std::optional<LogPlace>& place, SessionPartSums* sums) {
  ConnectionInputsLook look;
  look.sessionsUpTo = sessionsUpTo;
  if (place) look.position = place->position;
  using Task = std::function<std::expected<void, platform::SqlError>(platform::Connection&)>;
  std::vector<Task> tasks;
  auto sumTask = [](SessionPart part, std::unordered_map<std::string, std::uint64_t>& kept) -> Task {
    return [part, &kept](platform::Connection& connection) -> std::expected<void, platform::SqlError> {
      auto read = readSessionSums(connection, part);
      if (!read) return std::unexpected(read.error());
      kept = std::move(*read);
      return {};
    };
  };
  // The longest reads first: the events' sums, then the session rows.
  if (sums) tasks.push_back(sumTask(SessionPart::events, sums->events));
  tasks.push_back([&](platform::Connection& connection) {
    return lookAtSessions(connection, sessionsUpTo, last, place, look);
  });
  if (sums) {
    tasks.push_back(sumTask(SessionPart::speakers, sums->speakers));
    tasks.push_back(sumTask(SessionPart::noteLinks, sums->noteLinks));
  }
  for (const LookPart& part : kLookParts) {
    tasks.push_back([&](platform::Connection& connection) -> std::expected<void, platform::SqlError> {
      auto read = lookAtPart(connection, last, place, part.trees, part.pages, part.value, part.read, look);
      if (!read) return std::unexpected(read.error());
      look.*part.wasRead = *read;
      return {};
    });
  }
  auto read = runOnReaders(connections, tasks.size(),
                           [&](platform::Connection& connection, std::size_t task) { return tasks[task](connection); });
  if (!read) return std::unexpected(read.error());
  auto inputs = withSegmentEnd(*connections.front(), std::move(look.inputs));
  if (!inputs) return std::unexpected(inputs.error());
  look.inputs = std::move(*inputs);
  return look;
}

}  // namespace

std::expected<ConnectionInputsLook, platform::SqlError> lookAtConnectionInputs(
    platform::Connection& connection, std::optional<std::int64_t> sessionsUpTo, const ConnectionInputsLook* last,
    const std::optional<LogPlace>& place) {
  platform::Connection* const on = &connection;
  return lookWithParts(std::span(&on, 1), sessionsUpTo, last, place, nullptr);
}

std::expected<LookForBuild, platform::SqlError> lookForBuild(std::span<platform::Connection* const> connections,
                                                             std::optional<std::int64_t> sessionsUpTo,
                                                             const ConnectionInputsLook* last,
                                                             const std::optional<LogPlace>& place) {
  LookForBuild made;
  auto look = lookWithParts(connections, sessionsUpTo, last, place, &made.sums);
  if (!look) return std::unexpected(look.error());
  made.look = std::move(*look);
  return made;
}

std::expected<ConnectionInputs, platform::SqlError> readConnectionInputs(platform::Connection& connection,
                                                                        SegmentRead read,
                                                                        std::optional<std::int64_t> sessionsUpTo) {
  if (read == SegmentRead::sessionOfSegment) return withSegmentEnd(connection, ConnectionInputs{});
  auto look = lookAtConnectionInputs(connection, sessionsUpTo, nullptr, std::nullopt);
  if (!look) return std::unexpected(look.error());
  return std::move(look->inputs);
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
  if (auto added = addRowHashFunctions(connection); !added) return std::unexpected(added.error());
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

std::expected<SessionRowsLook, platform::SqlError> lookAtSessionRows(platform::Connection& connection,
                                                                     std::optional<std::int64_t> upTo,
                                                                     const SessionRowsLook* last,
                                                                     const std::optional<LogPlace>& place) {
  static constexpr std::array<std::string_view, 1> kIndex = {"sqlite_autoindex_sessions_1"};
  SessionRowsLook look;
  if (place) look.position = place->position;
  if (last != nullptr && place && last->position && upTo && last->rows.lastRowID == *upTo &&
      pagesUnwritten(place->database, *last->position, place->position, last->indexPages)) {
    look.rows = last->rows;
    look.indexPages = last->indexPages;
    look.read = false;
    return look;
  }
  auto rows = readSessionRows(connection, upTo);
  if (!rows) return std::unexpected(rows.error());
  look.rows = *rows;
  if (place) {
    auto pages = treePages(connection, kIndex);
    if (!pages) return std::unexpected(pages.error());
    look.indexPages = std::move(*pages);
  }
  return look;
}

std::expected<std::unordered_map<std::string, std::uint64_t>, platform::SqlError> readSessionSums(
    platform::Connection& connection, SessionPart part, std::optional<std::string_view> sessionID) {
  if (auto added = addRowHashFunctions(connection); !added) return std::unexpected(added.error());
  const auto [table, row] = sumRows(part);
  std::unordered_map<std::string, std::uint64_t> sums;
  auto add = [&](const platform::Statement& found) -> std::expected<void, platform::SqlError> {
    auto session = found.textView(0);
    if (!session) return std::unexpected(session.error());
    auto term = found.int64(1);
    if (!term) return std::unexpected(term.error());
    auto place = sums.find(std::string(*session));
    if (place == sums.end()) place = sums.emplace(std::string(*session), 0).first;
    place->second += static_cast<std::uint64_t>(*term);
    return {};
  };
  if (sessionID) {
    auto statement = connection.prepare("SELECT session_id, nuvaro_rows_sum(" + std::string(row) + ") FROM " +
                                            std::string(table) + " WHERE session_id = ? GROUP BY session_id",
                                        *sessionID);
    if (!statement) return std::unexpected(statement.error());
    if (auto read = eachRow(*statement, add); !read) return std::unexpected(read.error());
    return sums;
  }
  // Every session's rows: one pass in the table's order, each row's term
  // added to its session's sum here (the sum of a session's terms, as
  // nuvaro_rows_sum gives it), rather than the rows visited in session
  // order, each a look-up of its own in the table.
  auto statement =
      connection.prepare("SELECT session_id, nuvaro_row_term(" + std::string(row) + ") FROM " + std::string(table));
  if (!statement) return std::unexpected(statement.error());
  if (auto read = eachRow(*statement, add); !read) return std::unexpected(read.error());
  return sums;
}

std::expected<bool, platform::SqlError> segmentsAppendedSince(platform::Connection& connection,
                                                              const ConnectionInputs& before,
                                                              const ConnectionInputs& now) {
  if (now.lastSeq < before.lastSeq || now.isCountIndexed != before.isCountIndexed) return false;
  if (now.segmentCount == before.segmentCount && now.lastSeq == before.lastSeq &&
      now.lastSegmentID == before.lastSegmentID) {
    return true;
  }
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

}  // namespace nuvaro::store
