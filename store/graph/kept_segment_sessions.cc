#include "store/graph/kept_segment_sessions.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/sql/statement.h"

namespace nuvaro::store {
namespace {

// At most this many map entries per segment, else the seqs are too sparse
// for a map by index and counts are read by their statement.
constexpr std::int64_t kSeqsPerSegment = 4;

// Runs `statement`, which reads a segment's seq and its session's row id,
// and passes each pair to `take`.
template <class Take>
std::expected<void, platform::SqlError> eachSegmentSession(platform::Statement& statement, Take&& take) {
  return platform::eachRow(statement, [&](const platform::Statement& row) -> std::expected<void, platform::SqlError> {
    auto seq = row.int64(0);
    if (!seq) return std::unexpected(seq.error());
    auto session = row.int64(1);
    if (!session) return std::unexpected(session.error());
    take(*seq, *session);
    return {};
  });
}

// Adds to `map` the session row id of every segment past `afterSeq`.
std::expected<void, platform::SqlError> addSegmentSessions(platform::Connection& connection, std::int64_t afterSeq,
                                                           std::vector<std::int64_t>& map) {
  // Session by session through the segments' session index (CROSS JOIN
  // keeps the sessions outside): one look-up per session rather than per
  // segment, a few times faster.
  auto statement =
      afterSeq == 0
          ? connection.prepare(
                "SELECT t.seq, s.rowid FROM sessions s CROSS JOIN transcript_segments t ON t.session_id = s.id")
          : connection.prepare(
                "SELECT t.seq, s.rowid FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE t.seq > ?",
                afterSeq);
  if (!statement) return std::unexpected(statement.error());
  return eachSegmentSession(*statement, [&](std::int64_t seq, std::int64_t session) {
    if (seq <= 0) return;
    if (static_cast<std::size_t>(seq) >= map.size()) map.resize(static_cast<std::size_t>(seq) + 1, 0);
    map[static_cast<std::size_t>(seq)] = session;
  });
}

// Sets in `map` the session row id of every segment up to `upToSeq` that
// sessions past the row id `afterRowID` hold: segments there before those
// sessions were, which a split moved into them. Read session by session
// through the segments' session index, so it costs what the new sessions
// hold.
std::expected<void, platform::SqlError> addMovedSegmentSessions(platform::Connection& connection,
                                                                std::int64_t afterRowID, std::int64_t upToSeq,
                                                                std::vector<std::int64_t>& map) {
  auto statement = connection.prepare(
      "SELECT t.seq, s.rowid FROM sessions s CROSS JOIN transcript_segments t ON t.session_id = s.id WHERE s.rowid > ? "
      "AND t.seq <= ?",
      afterRowID, upToSeq);
  if (!statement) return std::unexpected(statement.error());
  return eachSegmentSession(*statement, [&](std::int64_t seq, std::int64_t session) {
    if (seq > 0 && static_cast<std::size_t>(seq) < map.size()) map[static_cast<std::size_t>(seq)] = session;
  });
}

}  // namespace

template <class Body>
auto KeptSegmentSessions::readKept(const KeptReadSource& source, Body&& body) {
  if (file_ != source.file) {
    map_.reset();
    file_ = source.file;
  }
  // Read before the transaction begins (its beginning fixes its snapshot):
  // a snapshot is under a mark only when the mark stands from before its
  // start to after it.
  const auto before = source.pinnedAt != nullptr ? commitState(source.reader) : std::nullopt;
  return readUnderMark(source, before, std::forward<Body>(body));
}

std::expected<const KeptSegmentSessions::Map*, platform::SqlError> KeptSegmentSessions::keptMap(
    const KeptReadSource& source, platform::Connection& connection, std::optional<std::uint64_t> mark,
    const std::optional<LogPlace>& place) {
  if (map_ && mark && map_->mark == mark) return &*map_;
  auto version = dataVersion(connection);
  if (!version) return std::unexpected(version.error());
  if (map_ && map_->foundAt.holds(source, connection, *version)) {
    map_->mark = mark;
    return &*map_;
  }
  auto inputs = readConnectionInputs(connection, SegmentRead::sessionOfSegment);
  if (!inputs) return std::unexpected(inputs.error());
  const std::int64_t mostSeqs = kSeqsPerSegment * inputs->segmentCount + 1024;
  bool extended = false;
  std::optional<SessionRows> sessions;
  std::optional<SessionRowsLook> sessionsLook;
  if (map_) {
    auto appended = segmentsAppendedSince(connection, map_->inputs, *inputs);
    if (!appended) return std::unexpected(appended.error());
    // The sessions the map names are as they were; sessions added since
    // (a meeting started) are taken in for the next look.
    auto looked = lookAtSessionRows(connection, map_->sessions.lastRowID,
                                    map_->sessionsLook ? &*map_->sessionsLook : nullptr, place);
    if (!looked) return std::unexpected(looked.error());
    const SessionRows kept = looked->rows;
    if (*appended && kept.hash == map_->sessions.hash && inputs->lastSeq <= mostSeqs) {
      if (auto added = addSegmentSessions(connection, map_->inputs.lastSeq, map_->sessionOfSeq); !added) {
        map_.reset();
        return std::unexpected(added.error());
      }
      extended = true;
      sessions = kept;
      sessionsLook = std::move(*looked);
      if (kept.hasLaterRows) {
        // A session added after the map's may hold segments that were there
        // before it (a split moves the later part of a recording into a new
        // session): those segments move in the map too.
        if (auto moved = addMovedSegmentSessions(connection, kept.lastRowID, map_->inputs.lastSeq,
                                                 map_->sessionOfSeq);
            !moved) {
          map_.reset();
          return std::unexpected(moved.error());
        }
        auto all = lookAtSessionRows(connection, std::nullopt, nullptr, place);
        if (!all) {
          map_.reset();
          return std::unexpected(all.error());
        }
        sessions = all->rows;
        sessionsLook = std::move(*all);
      }
    }
  }
  if (!extended) {
    // The old map goes before the new one is read.
    map_.reset();
    if (inputs->lastSeq > mostSeqs) return nullptr;
    auto all = lookAtSessionRows(connection, std::nullopt, nullptr, place);
    if (!all) return std::unexpected(all.error());
    sessions = all->rows;
    sessionsLook = std::move(*all);
    Map made;
    made.sessionOfSeq.reserve(static_cast<std::size_t>(inputs->lastSeq) + 1);
    if (auto added = addSegmentSessions(connection, 0, made.sessionOfSeq); !added) return std::unexpected(added.error());
    map_ = std::move(made);
  }
  map_->sessions = *sessions;
  map_->sessionsLook = std::move(sessionsLook);
  map_->inputs = std::move(*inputs);
  map_->foundAt = KeptReadPlace{source.reader.watchedDatabase(), &connection, *version};
  map_->mark = mark;
  return &*map_;
}

std::expected<Found<SegmentCounts>, platform::SqlError> KeptSegmentSessions::segmentCounts(
    const KeptReadSource& source, const SegmentMatch& match, const core::RetrievalScope& scope) {
  using Counted = std::expected<Found<SegmentCounts>, platform::SqlError>;
  const auto phrase = countedPhraseAlone(match, scope);
  std::lock_guard lock(mutex_);
  return readKept(source, [&](platform::Connection& connection, std::optional<std::uint64_t> mark,
                              const std::optional<LogPlace>& place) -> Counted {
    if (!phrase) return countSegments(connection, match, scope);
    auto map = keptMap(source, connection, mark, place);
    if (!map) return std::unexpected(map.error());
    if (*map == nullptr) return countSegments(connection, match, scope);
    auto matches = fullTextMatches(connection, *phrase);
    if (!matches) return std::unexpected(matches.error());
    const std::vector<std::int64_t>& sessionOfSeq = (*map)->sessionOfSeq;
    SegmentCounts counts;
    std::vector<std::int64_t> sessions;
    sessions.reserve(matches->size());
    for (const std::int64_t seq : *matches) {
      if (seq <= 0 || static_cast<std::size_t>(seq) >= sessionOfSeq.size()) continue;
      const std::int64_t session = sessionOfSeq[static_cast<std::size_t>(seq)];
      if (session == 0) continue;
      ++counts.segmentCount;
      sessions.push_back(session);
    }
    std::sort(sessions.begin(), sessions.end());
    counts.sessionCount = std::unique(sessions.begin(), sessions.end()) - sessions.begin();
    return Found<SegmentCounts>{{counts}, std::nullopt};
  });
}

std::expected<bool, platform::SqlError> KeptSegmentSessions::bringUpToDate(const KeptReadSource& source) {
  // A map of another file goes at the next count, which reads the new one.
  std::lock_guard lock(mutex_);
  if (!map_ || file_ != source.file) return false;
  auto map = readKept(source, [&](platform::Connection& connection, std::optional<std::uint64_t> mark,
                                  const std::optional<LogPlace>& place) {
    return keptMap(source, connection, mark, place);
  });
  if (!map) {
    map_.reset();
    return std::unexpected(map.error());
  }
  return true;
}

void KeptSegmentSessions::drop() {
  std::lock_guard lock(mutex_);
  map_.reset();
}

}  // namespace nuvaro::store
