// The connection graph read from the database: the period's bounds, the six
// input reads, the map they fill, the graph, and the fingerprint that tells
// the host application when a graph it built may be out of date.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_map.h"
#include "core/connections/connection_rows.h"
#include "core/intelligence/date_interval.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/tasks/async_stream.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// Milliseconds since 1970; the lower bound is included, the upper excluded.
struct ConnectionBounds {
  std::optional<std::int64_t> lower;
  std::optional<std::int64_t> upper;
  bool operator==(const ConnectionBounds&) const = default;
};

// The bounds of a period, both absent without one. Fails with `misuse` for a
// period end that has no millisecond form (not finite).
std::expected<ConnectionBounds, platform::SqlError> connectionPeriodBounds(
    const std::optional<core::DateInterval>& period);

// The four arguments of the period condition: lower, lower, upper, upper,
// each NULL where its bound is absent.
std::vector<std::optional<std::int64_t>> periodArguments(const ConnectionBounds& bounds);

// The key under which a segment (a row of transcript_segments under
// `alias`) is counted for its speaker's first line: its speaker key, the
// user's lines as 'self' and unkeyed ones as 'remote', a merge of that key
// in its session followed one step.
std::string spokenLineKeySQL(std::string_view alias);

// The input reads; each fails with the database's error. Sessions, spoken
// lines, event names and note links are those of sessions that started in
// the bounds; notes and note chunks are all there are.
std::expected<std::vector<core::ConnectionSession>, platform::SqlError> readConnectionSessions(
    platform::Connection& connection, const ConnectionBounds& bounds);
// The sessions of row ids past `rowID` (whatever their start), up to
// `upTo` when given, by row id.
std::expected<std::vector<core::ConnectionSession>, platform::SqlError> readConnectionSessionsAfter(
    platform::Connection& connection, std::int64_t rowID, std::optional<std::int64_t> upTo = std::nullopt);
std::expected<std::vector<core::SpokenLine>, platform::SqlError> readSpokenLines(platform::Connection& connection,
                                                                                 const ConnectionBounds& bounds);
std::expected<std::vector<core::EventName>, platform::SqlError> readEventNames(platform::Connection& connection,
                                                                               const ConnectionBounds& bounds);
// The event names of one session, as readEventNames reads them for it
// (their order within the session may differ).
std::expected<std::vector<core::EventName>, platform::SqlError> readSessionEventNames(platform::Connection& connection,
                                                                                      std::string_view sessionID);
std::expected<std::vector<core::NoteRow>, platform::SqlError> readNoteRows(platform::Connection& connection);
// The note links of one session, as readNoteLinkRows reads them.
std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> readSessionNoteLinks(platform::Connection& connection,
                                                                                      std::string_view sessionID);
std::expected<std::vector<core::NoteLinkRow>, platform::SqlError> readNoteLinkRows(platform::Connection& connection,
                                                                                   const ConnectionBounds& bounds);
std::expected<std::vector<core::NotePiece>, platform::SqlError> readNotePieces(platform::Connection& connection);
// The note pieces one at a time, in the order readNotePieces lists them.
std::expected<void, platform::SqlError> eachNotePiece(platform::Connection& connection,
                                                      const std::function<void(core::NotePiece)>& take);
// The same of the chunks of the row ids `rowIDs` alone (sorted, once each).
std::expected<void, platform::SqlError> eachNotePieceOfRows(platform::Connection& connection,
                                                            std::span<const std::int64_t> rowIDs,
                                                            const std::function<void(core::NotePiece)>& take);

// A fresh map filled by the six reads in the build order, inside the
// caller's transaction, the spoken lines it read handed to `spokenLines`
// when given. With connections `beside` (each in a read transaction on the
// caller's snapshot, see SnapshotReaders), the reads are shared among
// them and the caller's on threads of their own, and the map is the same.
// Stops at the first failing read.
std::expected<core::ConnectionMap, platform::SqlError> buildConnectionMap(
    platform::Connection& connection, const ConnectionBounds& bounds,
    std::vector<core::SpokenLine>* spokenLines = nullptr, std::span<platform::Connection* const> beside = {});

// Whether the store holds any session or any note, whatever the period.
std::expected<bool, platform::SqlError> hasConnectionRecords(platform::Connection& connection);

// The graph of the period (the whole store without one), in one read
// transaction. Fails with the database's error; no partial graph.
std::expected<core::ConnectionGraph, platform::SqlError> connectionGraph(
    const StoreReader& reader, const std::optional<core::DateInterval>& period = std::nullopt);

// A text that changes whenever the sessions, speakers, event names, events,
// note links or notes the graph is built from change. Not parsed by anyone.
std::expected<std::string, platform::SqlError> connectionGraphFingerprint(platform::Connection& connection);

// The fingerprint now and after every committed change that alters it.
platform::AsyncStream<std::string> connectionGraphChanges(const StoreReader& reader);

}  // namespace nuvaro::store
