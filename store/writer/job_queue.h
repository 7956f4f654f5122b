// The background job queue: queueing, claiming, failing and deferring the
// session jobs (embedding, enrichment, supersede), the reset at launch, the
// removal of jobs whose target is gone, and the embedding job's result write.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/intelligence/embedding_windows.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "store/schema/sql_condition.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The kinds of work in the `jobs` table; stored as their raw texts.
enum class JobType { embedding, metadataEnrichment, supersede, attachmentText };

inline constexpr platform::RawValueTable<JobType, 4> kJobTypeRawValues{{
    {JobType::embedding, "embedding"},
    {JobType::metadataEnrichment, "metadata_enrichment"},
    {JobType::supersede, "supersede"},
    {JobType::attachmentText, "attachment_text"},
}};

// "embedding", "metadata_enrichment", "supersede" or "attachment_text".
std::string_view rawValue(JobType type);

// A job becomes "failed" for good at its third try (or on a permanent failure).
inline constexpr std::int64_t kJobAttemptLimit = 3;

// A claimed session job as handed to the host. `attempts` counts this claim,
// so it is 1 at the first one.
struct EmbeddingJob {
  std::string id;
  std::string sessionID;
  std::int64_t attempts = 0;
  bool operator==(const EmbeddingJob&) const = default;
};

struct EnrichmentJob {
  std::string id;
  std::string sessionID;
  std::int64_t attempts = 0;
  bool operator==(const EnrichmentJob&) const = default;
};

struct SupersedeJob {
  std::string id;
  std::string sessionID;
  std::int64_t attempts = 0;
  bool operator==(const SupersedeJob&) const = default;
};

// One window of an embedding result with its vector.
using EmbeddedWindow = std::pair<core::EmbeddingWindow, std::vector<float>>;

// The condition over the `sessions` alias `s` that selects one session:
// "s.id = ?".
SqlCondition sessionIDCondition(std::string_view sessionID);
// The selector of one session's id: "?".
SqlCondition sessionIDSelector(std::string_view sessionID);

// The system clock as milliseconds since 1970, for the writes that stamp
// rows with the current time themselves.
std::int64_t currentTimeMilliseconds();

// --- Operations, one write transaction each --------------------------------

// Queues an embedding job at `now` for every session that is enriched, judged
// too short or failed for good, has segments, has no embeddings of `modelID`,
// and has no pending, running or failed embedding job. A session whose last
// embedding completed without windows (it has a completed embedding job and
// no embeddings at all) is not queued again until its transcript changes.
// Fails with the database's error or `invalidDate`.
std::expected<void, StoreWriteError> enqueueEmbeddingJobs(Store& store, platform::Date now, std::string_view modelID);

// Queues enrichment for one session (see enqueueEnrichmentJobs).
std::expected<void, StoreWriteError> enqueueEnrichment(Store& store, std::string_view sessionID, platform::Date now);

// Puts every running job back to pending (its try still counts), then
// queues enrichment for every session that still needs it.
std::expected<void, StoreWriteError> prepareJobsAtLaunch(Store& store, platform::Date now);

// Claims the pending job of the kind whose session ended last (sessions
// without an end after all ended ones, then in queueing order): the row
// becomes running with one more attempt. None when no job of the kind is
// claimable; a job whose session is gone is never claimed. A row that cannot
// be read (a NULL id, a non-integer count) is failed and passed over, so it
// never blocks the queue. Fails with the database's error or `invalidDate`.
std::expected<std::optional<EmbeddingJob>, StoreWriteError> claimEmbeddingJob(Store& store, platform::Date now);
std::expected<std::optional<EnrichmentJob>, StoreWriteError> claimEnrichmentJob(Store& store, platform::Date now);
std::expected<std::optional<SupersedeJob>, StoreWriteError> claimSupersedeJob(Store& store, platform::Date now);

// Stores the embedding result: true when the job was still running and every
// window names the job's session and two of its current segments; the job is
// then completed and the session's embeddings of `modelID` replaced by the
// windows (an empty list removes them). False, with nothing written, when a
// window does not match (the job stays running) or the job is no longer
// running. Fails with the database's error; nothing is then written.
std::expected<bool, StoreWriteError> completeEmbeddingJob(Store& store, const EmbeddingJob& job,
                                                          std::span<const EmbeddedWindow> windows,
                                                          std::string_view modelID);

// Ends a running job's try: it becomes failed when `permanent` or at its
// third attempt, else pending again. True only when it became failed. A job
// that is no longer running is left alone (false). Fails with the database's
// error or `invalidDate`.
std::expected<bool, StoreWriteError> failEmbeddingJob(Store& store, const EmbeddingJob& job, bool permanent,
                                                      platform::Date now);
std::expected<bool, StoreWriteError> failSupersedeJob(Store& store, const SupersedeJob& job, bool permanent,
                                                      platform::Date now);

// Puts a running job back to pending without counting the try. A job that is
// no longer running is left alone. Fails with the database's error or
// `invalidDate`.
std::expected<void, StoreWriteError> deferEmbeddingJob(Store& store, const EmbeddingJob& job, platform::Date now);
std::expected<void, StoreWriteError> deferEnrichmentJob(Store& store, const EnrichmentJob& job, platform::Date now);
std::expected<void, StoreWriteError> deferSupersedeJob(Store& store, const SupersedeJob& job, platform::Date now);

// --- Steps inside the caller's write transaction --------------------------

// Marks the sessions that `condition` selects, that are waiting for
// enrichment and are too short (under 3 segments or 40 characters), as done
// with an empty summary; then queues one enrichment job at `nowMilliseconds`
// for each selected waiting session without a pending or running one.
// Returns the database's error.
std::expected<void, platform::SqlError> enqueueEnrichmentJobs(platform::Connection& db, const SqlCondition& condition,
                                                              std::int64_t nowMilliseconds);

// Deletes the jobs of every status whose session or attachment no longer
// exists. Returns the database's error.
std::expected<void, platform::SqlError> deleteOrphanJobs(platform::Connection& db);

// The three generic moves of a running session job, shared with the
// enrichment and supersede writes. `failRunningJob` returns true only when
// the job became failed.
std::expected<bool, platform::SqlError> failRunningJob(platform::Connection& db, std::string_view jobID,
                                                       std::int64_t attempts, bool permanent,
                                                       std::int64_t nowMilliseconds);
std::expected<void, platform::SqlError> deferRunningJob(platform::Connection& db, std::string_view jobID,
                                                        std::int64_t attempts, std::int64_t nowMilliseconds);
// True when the running job became completed (a row changed).
std::expected<bool, platform::SqlError> completeRunningJob(platform::Connection& db, std::string_view jobID,
                                                           std::int64_t nowMilliseconds);

}  // namespace nuvaro::store
