// Enrichment results and their side: the result write of a completed
// enrichment job, the session's mark when enrichment failed for good, the
// record of outside attempts and fallbacks, retrying, action item status,
// the two reads of a session's enrichment source, and the reset of
// everything derived from a session's transcript.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/assistant/ai_destination.h"
#include "core/capture/speaker_names.h"
#include "core/intelligence/action_item.h"
#include "core/intelligence/enrichment.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/job_queue.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// What produced a session's stored enrichment and the fallback recorded for
// it; each is none when the column is NULL or holds an unknown text.
struct EnrichmentSource {
  std::optional<core::AIDestination> destination;
  std::optional<core::EnrichmentFallback> fallback;
  bool operator==(const EnrichmentSource&) const = default;
};

// --- Operations, one write transaction each --------------------------------

// Stores `result` for the job's session: true when the job was still running
// (it is then completed). Title, summary, counterpart and destination are
// written, topics and summary sentences replaced, action items reconciled,
// events replaced (none counts as an empty list) and, when the result has a
// list of speaker names (even an empty one), the automatic names replaced.
// A result from an outside destination clears the recorded fallback. False,
// with nothing written, when the job is no longer running. Fails with the
// database's error or the value's; nothing is then written and the job stays
// running.
std::expected<bool, StoreWriteError> completeEnrichmentJob(Store& store, const EnrichmentJob& job,
                                                           const core::EnrichmentResult& result,
                                                           const core::AIDestination& destination);

// Ends a running enrichment try as failEmbeddingJob does; when the job
// became failed the session is marked so that it gets no new enrichment job
// until retried. True only then.
std::expected<bool, StoreWriteError> failEnrichmentJob(Store& store, const EnrichmentJob& job, bool permanent,
                                                       platform::Date now);

// Records that an outside destination was tried for the session: true when
// the flag changed (only the first call for an existing session).
std::expected<bool, platform::SqlError> markEnrichmentTriedExternal(Store& store, std::string_view sessionID);

// Whether an outside destination was tried for the session, read through a
// reader connection; false for an unknown session.
std::expected<bool, platform::SqlError> enrichmentTriedExternal(Store& store, std::string_view sessionID);

// Records the session's fallback (none stores NULL); "logUnavailable" also
// puts the outside-attempt flag back to 0.
std::expected<void, platform::SqlError> setEnrichmentFallback(Store& store,
                                                              std::optional<core::EnrichmentFallback> fallback,
                                                              std::string_view sessionID);

// Lets a session that failed for good be enriched again: clears its mark
// (unless it has a summary), removes its failed jobs of every kind and queues
// enrichment. Fails with the database's error or `invalidDate`.
std::expected<void, StoreWriteError> retryEnrichment(Store& store, std::string_view sessionID, platform::Date now);

// Sets an action item's status and counts its revision up; an unknown id
// changes nothing.
std::expected<void, platform::SqlError> setActionItemStatus(Store& store, std::string_view actionItemID,
                                                            core::ActionStatus status);

// --- Reads, on a connection inside the caller's read transaction -----------

// The destination and fallback recorded for the session; both none for an
// unknown session. Returns the database's error.
std::expected<EnrichmentSource, platform::SqlError> enrichmentSource(platform::Connection& db,
                                                                     std::string_view sessionID);

// The fallback recorded for the enriched session that ended last; none when
// there is none or its column holds no known fallback.
std::expected<std::optional<core::EnrichmentFallback>, platform::SqlError> lastEnrichmentFallback(
    platform::Connection& db);

// --- Steps inside the caller's write transaction --------------------------

// The result write of completeEnrichmentJob without the job: for callers that
// write many sessions' results in one transaction of their own.
std::expected<void, StoreWriteError> writeEnrichmentResult(platform::Connection& db, std::string_view sessionID,
                                                           const core::EnrichmentResult& result,
                                                           const core::AIDestination& destination,
                                                           std::int64_t nowMilliseconds);

// Puts the session back to waiting for enrichment after its transcript
// changed: title, summary, counterpart and the failed mark, topics, summary
// sentences, events (repairing other sessions' chains), automatic names
// other than voice-sourced ones, embeddings, open link suggestions and every
// job go; automation results about it are cleared; enrichment is queued
// again. Action items and the enrichment source stay. Nothing happens for an
// unknown session. Returns the database's error.
std::expected<void, StoreWriteError> resetSessionDerivedData(platform::Connection& db, std::string_view sessionID,
                                                             std::int64_t nowMilliseconds);

// Deletes the session's topics and summary sentences.
std::expected<void, platform::SqlError> clearSummaryRows(platform::Connection& db, std::string_view sessionID);

// Clears the session's automatic speaker names except voice-sourced ones,
// then upserts `names`, each dropping the speaker's remembered-voice link;
// the user's own names are never touched. Returns the database's error (a
// segment id that names no segment fails on its foreign key).
std::expected<void, platform::SqlError> saveAutomaticSpeakerNames(platform::Connection& db,
                                                                  std::span<const core::AcceptedSpeakerName> names,
                                                                  std::string_view sessionID);

}  // namespace nuvaro::store
