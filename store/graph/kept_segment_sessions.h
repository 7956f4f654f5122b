// KeptSegmentSessions: the count's map from every transcript segment of one
// database file to its session, kept between calls and read through the
// caller's own reader, so that a count of one full-text phrase is made from
// the phrase's matches alone. It relies on the data version and the
// caller's mark (see kept_read_source.h): while either stands, the map is
// used without a look.
//
// What the map is made from, and how a change to it is told
// (ConnectionInputs, SessionRows):
// - the segments: their count in the full-text index and the last seq with
//   its id (segmentsAppendedSince); segments past the last seq are new and
//   are added to the map;
// - the session rows up to the map's last one: a hash of their row ids and
//   ids (lookAtSessionRows, which takes it from the last look when the log
//   shows no commit since wrote a page of the sessions' id index); sessions
//   added later leave it as it was, and are read for the segments they hold
//   from before (a split moves the later part of a recording into a new
//   session).
// Any other change reads the map again. Another file (another key) drops
// it. It lives beside the graph because it is told from the same inputs
// (the segments' end of ConnectionInputs, read by readConnectionInputs),
// but it is a state of its own, guarded on its own: a count waits only
// while another thread brings the map up to date, never for the graph.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/graph/connection_inputs.h"
#include "store/graph/kept_read_source.h"
#include "store/reader/found.h"
#include "store/search/transcript_search.h"

namespace nuvaro::store {

class KeptSegmentSessions {
 public:
  // Nothing kept: the first count reads the map.
  KeptSegmentSessions() = default;

  // The counts of `match` under `scope`, equal to a fresh countSegments. A
  // count of one full-text phrase alone (countedPhraseAlone) is made from
  // the phrase's matches and the kept map; any other count runs its
  // statement. Fails with the database's error.
  std::expected<Found<SegmentCounts>, platform::SqlError> segmentCounts(const KeptReadSource& source,
                                                                        const SegmentMatch& match,
                                                                        const core::RetrievalScope& scope);

  // Brings the map up to date, in a read transaction of the source's reader
  // of its own, as the next segmentCounts() under `source.unchangedSince`
  // would, so that it finds it current; only when one is kept of the
  // source's file. True when one was kept. A failed read drops the map and
  // fails with the database's error.
  std::expected<bool, platform::SqlError> bringUpToDate(const KeptReadSource& source);

  // Drops the map, as after a failed read; the next count reads it again.
  void drop();

 private:
  // The session row id of every segment, by seq (0: none, or no session
  // row), with the inputs it was read under and where it was last found
  // current.
  struct Map {
    std::vector<std::int64_t> sessionOfSeq;
    ConnectionInputs inputs;
    SessionRows sessions;
    std::optional<SessionRowsLook> sessionsLook;  // the last read of `sessions`, for the next look
    KeptReadPlace foundAt;
    std::optional<std::uint64_t> mark;  // the caller's mark it was last found current under
  };

  // Runs `body(connection, mark, place)` in one read transaction of the
  // source's reader (readUnderMark), after dropping a map of another file.
  template <class Body>
  auto readKept(const KeptReadSource& source, Body&& body);

  // The map current in the caller's transaction on `connection`: kept,
  // extended by appended segments, or read anew; its session rows looked at
  // from `place` (lookAtSessionRows). None when the seqs are too sparse to
  // keep by index.
  std::expected<const Map*, platform::SqlError> keptMap(const KeptReadSource& source,
                                                        platform::Connection& connection,
                                                        std::optional<std::uint64_t> mark,
                                                        const std::optional<LogPlace>& place);

  std::mutex mutex_;  // guards everything below
  std::optional<DatabaseFileKey> file_;  // of the file the map was read from
  std::optional<Map> map_;
};

}  // namespace nuvaro::store
