// A session's events and their supersede links: writing the events of an
// enrichment, deleting events while keeping other sessions' chains whole,
// queueing and completing supersede judgements, and the "eventChange"
// threads that a link across two sessions opens.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/intelligence/events.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/schema/sql_condition.h"
#include "store/schema/store_write_error.h"
#include "store/writer/job_queue.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// --- Operations, one write transaction each --------------------------------

// Applies judged links: true when the job was still running (it is then
// completed) and every event the changes name still exists; each judged
// event's link is cleared, then set to its change's older event, and the
// "eventChange" thread of each event whose link changed is replaced. False
// when the job is no longer running (nothing changes) or a named event is
// gone (the job stays completed, no link changes). Fails with the database's
// error, among others when two events would supersede one older event;
// nothing then changes and the job stays running.
std::expected<bool, StoreWriteError> completeSupersedeJob(Store& store, const SupersedeJob& job,
                                                          std::span<const core::SupersedeChange> changes);

// --- Steps inside the caller's write transaction --------------------------

// Queues a pending supersede job for `sessionID` at `nowMilliseconds` unless
// one is pending already (a running one does not count). Returns the
// database's error.
std::expected<void, platform::SqlError> enqueueSupersedeJob(platform::Connection& db, std::string_view sessionID,
                                                            std::int64_t nowMilliseconds);

// Deletes the events of the sessions that `selector` names (SQL that can
// stand inside "session_id IN (…)"). An event of another session that
// superseded one of them is re-pointed to the nearest older event of its
// chain that survives (or to nothing), and its session gets a supersede job.
// Links that loop among the deleted events end the walk with nothing.
// Returns the database's error.
std::expected<void, platform::SqlError> deleteEventsRepairingSupersedes(platform::Connection& db,
                                                                        const SqlCondition& selector,
                                                                        std::int64_t nowMilliseconds);

// Replaces the events of `sessionID` with `events` (new ids, no links, their
// segments and entities with repeats dropped) and, when there are any,
// queues a supersede job. Fails with the database's error (a segment id that
// names no segment fails on its foreign key) or `invalidDate`.
std::expected<void, StoreWriteError> saveEvents(platform::Connection& db, std::span<const core::Event> events,
                                                std::string_view sessionID, std::int64_t nowMilliseconds);

// The present links of the events among `eventIDs`: event id to the id it
// supersedes; events without a link are left out. Returns the database's
// error.
std::expected<std::map<std::string, std::string>, platform::SqlError> currentSupersedes(
    platform::Connection& db, std::span<const std::string> eventIDs);

// Opens the "eventChange" thread of `newerEventID` superseding
// `olderEventID`, with its one message and both sessions, when both events
// exist in different sessions and the newer one has no thread yet. Fails with
// the database's error or the message's.
std::expected<void, StoreWriteError> openEventChangeThread(platform::Connection& db, std::string_view newerEventID,
                                                           std::string_view olderEventID, std::int64_t nowMilliseconds);

}  // namespace nuvaro::store
