// StoreReader: the read-only handle on the store's database, its opening,
// schema check, flag reads, the reader's lists and its observation streams.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/automation/loaded_settings.h"
#include "core/capture/capture_gap.h"
#include "core/capture/segment.h"
#include "core/capture/session.h"
#include "core/intelligence/action_item.h"
#include "core/intelligence/date_interval.h"
#include "core/intelligence/deletion_targets.h"
#include "core/intelligence/enrichment.h"
#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/database_reader.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/value_observation.h"
#include "platform/tasks/async_stream.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "store/reader/assistant_threads.h"
#include "store/reader/automation_run.h"
#include "store/reader/found.h"
#include "store/writer/enrichment_writes.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The database's data version on `connection`, inside the caller's
// transaction: it moves whenever another connection (of any process) has
// committed to the file since. Fails with the database's error.
std::expected<std::int64_t, platform::SqlError> dataVersion(platform::Connection& connection);

// A read-only opening waits this long for a lock held by the writer.
inline constexpr int kReaderBusyTimeoutMilliseconds = 3000;

namespace reader_detail {
// Writes "observation failed: <type>" to the reader's log.
void logObservationFailure(const platform::SqlError& error);
}  // namespace reader_detail

// The reader never writes and keeps no state beyond its database. Copies share
// the same database (a reader is handed around like a reference); the
// database stays open while any copy, or any observation started on it, lives.
//
// Every public read runs its statements inside one read transaction of the
// database, so they all see one committed state; database errors are passed
// to the caller unchanged unless a read says otherwise.
class StoreReader {
 public:
  // Whether the database's applied migrations match this build's list.
  enum class SchemaState {
    current,  // exactly this build's migrations
    older,    // this build's list is not complete in the database
    newer,    // the database records a migration this build does not know
  };

  // A reader over one serial read-only connection on the file at `path`: the
  // file is never created or written ("PRAGMA query_only = ON" on the
  // connection) and a lock is waited for up to 3 s. Checks neither the schema
  // nor any setting. Its page cache holds up to `cacheKiB` KiB when given,
  // SQLite's default (about 2 MB) otherwise. Fails with the access layer's
  // error: `cannotOpen` for a missing or unreadable file, `notADatabase` for
  // another kind of file.
  static std::expected<StoreReader, platform::SqlError> open(const std::filesystem::path& path,
                                                             std::optional<std::int64_t> cacheKiB = std::nullopt);

  // A reader whose reads run on the store's connection pool, beside its writes.
  explicit StoreReader(std::shared_ptr<Store> store);
  // A reader over `database` as it is.
  explicit StoreReader(std::shared_ptr<platform::DatabaseReader> database);

  platform::DatabaseReader& database() const { return *database_; }
  // The same database, watched without keeping it open: what holds on to
  // state read through this reader tells by it whether the reader still lives.
  std::weak_ptr<const platform::DatabaseReader> watchedDatabase() const { return database_; }

  // The path of the database file. Fails with the database's error.
  std::expected<std::filesystem::path, platform::SqlError> databasePath() const;

  // Runs `body(platform::Connection&)` in one read transaction of the
  // database and returns its result (a value or a std::expected whose error
  // is constructible from SqlError). The reads of other parts of the store
  // (search, memory, notes) run through it.
  template <class F>
  auto read(F&& body) const {
    return database_->read(std::forward<F>(body));
  }

  // The schema state of the database, compared with this build's migration
  // list; a database without the registry table is `older`. Fails with the
  // database's error (never mapped to a state).
  std::expected<SchemaState, platform::SqlError> schemaState() const;

  // True exactly when the settings row of `key` holds the text "1". Fails with
  // the database's error (never mapped to false).
  std::expected<bool, platform::SqlError> flag(std::string_view key) const;

  // The connection's "PRAGMA data_version": it moves whenever another
  // connection has committed to the file since the last reading. Fails with
  // the database's error.
  std::expected<std::int64_t, platform::SqlError> dataVersion() const;

  // ---- Session and segment rows ----

  // The sessions among `ids` that exist, keyed by id (see sessionsByID).
  std::expected<std::map<std::string, core::Session>, platform::SqlError> sessions(
      const std::set<std::string>& ids) const;

  // ---- Lists ----

  // The sessions overlapping `interval` (started before its end, not ended
  // before its start; an open session counts as running), oldest start first.
  std::expected<std::vector<core::Session>, platform::SqlError> sessions(const core::DateInterval& interval) const;

  // The capture gaps overlapping `interval` (an open gap counts as lasting),
  // by start. Rows with an unknown reason are skipped; an unknown source reads
  // as none.
  std::expected<std::vector<core::CaptureGap>, platform::SqlError> captureGaps(
      const core::DateInterval& interval) const;

  // The segments of a session in time order (start, then sequence number);
  // rows that do not decode are skipped.
  std::expected<std::vector<core::Segment>, platform::SqlError> segments(std::string_view sessionID) const;
  // The same, for the segments started strictly after `startedAfter` (all
  // of them when absent).
  std::expected<std::vector<core::Segment>, platform::SqlError> segments(
      std::string_view sessionID, const std::optional<platform::Date>& startedAfter) const;
  // Another name for segments(sessionID), as the search reads call it.
  std::expected<std::vector<core::Segment>, platform::SqlError> allSegments(std::string_view sessionID) const {
    return segments(sessionID);
  }

  // The session's action items that are not dismissed, in insertion order,
  // with their segment ids; only the user's own ("me") unless `includeOthers`.
  std::expected<std::vector<core::ActionItem>, platform::SqlError> actionItems(std::string_view sessionID,
                                                                               bool includeOthers) const;

  // The session's summary sentences in insertion order; a `segment_ids`
  // text that is no JSON array of texts gives an empty list.
  std::expected<std::vector<core::GroundedText>, platform::SqlError> summarySentences(
      std::string_view sessionID) const;

  // At most 20 stored counterpart names, most frequent first, ties in
  // ascending text order; NULL counterparts are not counted.
  std::expected<std::vector<std::string>, platform::SqlError> topCounterparts() const;

  // The numbers of sessions and of transcript segments (with or without a
  // session) that started before `before`; every row when absent. Fails with
  // `misuse` for a bound that is not finite or out of range.
  std::expected<core::RecordCount, platform::SqlError> recordCount(const std::optional<platform::Date>& before) const;

  // The newest segments matching the query's terms and filters with their
  // sessions; without terms one hit per session (its earliest matching
  // segment), newest session first. A query without any criterion gives an
  // empty page without reading. A negative limit counts as 0. With the
  // query's calendar, morning and afternoon are told apart in its zone at
  // each segment's own start (secondsFromGMT is then not used), so a
  // segment keeps its hour across the zone's clock changes.
  std::expected<Found<core::SearchHit>, platform::SqlError> recentSegments(const core::SearchQuery& query) const;

  // The user's settings with defaults and per-key validation. Never fails:
  // when the table cannot be read the failure is logged and
  // LoadedSettings::unreadable() is returned.
  core::LoadedSettings settings() const;

  // ---- Assistant threads (assistant_thread_reads.cc, assistant_updates.cc) ----
  //
  // Each read fails only with the database's error; stored data that does
  // not decode is read with a default or left out, never an error.

  // The thread list, newest activity first: every thread, or those whose
  // item text or a message's plain text contains `search` literally.
  std::expected<std::vector<AssistantThreadSummary>, platform::SqlError> assistantThreads(
      const std::optional<std::string>& search) const;
  // assistantThreads(search) as a live stream.
  platform::AsyncStream<std::vector<AssistantThreadSummary>> observeAssistantThreads(
      const std::optional<std::string>& search) const;
  // The thread's messages that decode, oldest first, without seems-done
  // remarks whose cited segments are all gone.
  std::expected<std::vector<core::AssistantThreadMessage>, platform::SqlError> assistantMessages(
      std::string_view threadID) const;
  // The scope and answer target of a question thread; none for any other thread.
  std::expected<std::optional<QuestionScope>, platform::SqlError> questionScope(std::string_view threadID) const;
  // Both events of an event-change thread; none unless both are found.
  std::expected<std::optional<ChangedEvents>, platform::SqlError> changedEvents(std::string_view threadID) const;
  // At most 10 open commitments (with threads) of the sessions related to
  // `sessionID` (the same counterpart, or without one the 14 days up to its
  // start), most recently started session first.
  std::expected<std::vector<AssistantCommitment>, platform::SqlError> relatedCommitments(
      std::string_view sessionID) const;
  // What happened after `since`: new open commitment and event-change
  // threads, and seems-done remarks still awaiting an answer, oldest first
  // (ties by thread id). Fails with `misuse` for a date that is not finite.
  std::expected<std::vector<AssistantUpdate>, platform::SqlError> assistantUpdates(platform::Date since) const;
  // The ids among `threadIDs` without a thread and among `messageIDs`
  // without a visible message that decodes.
  std::expected<std::set<std::string>, platform::SqlError> goneAssistantIDs(
      const std::vector<std::string>& threadIDs, const std::vector<std::string>& messageIDs) const;
  // The brief threads among `threadIDs` that went stale, in the given order:
  // without a brief message, or listing an action item that is gone.
  std::expected<std::vector<std::string>, platform::SqlError> morningBriefStatus(
      const std::vector<std::string>& threadIDs) const;

  // ---- Enrichment source ----

  // The destination and fallback recorded for the session's enrichment; both
  // none for an unknown session or texts that are not known forms.
  std::expected<EnrichmentSource, platform::SqlError> enrichmentSource(std::string_view sessionID) const;

  // The fallback recorded for the enriched session that ended last; none when
  // no session was enriched or its fallback column holds no known text.
  std::expected<std::optional<core::EnrichmentFallback>, platform::SqlError> lastEnrichmentFallback() const;

  // ---- Automation runs (automation_runs.cc) ----
  //
  // Run lists come back ordered by end time (queue time for a run that has
  // not ended), then insertion order; rows whose trigger or status text is
  // unknown are left out. Every read fails only with the database's error.

  // The non-live, non-trial runs that the session triggered (a session a
  // run's step only found does not list it), oldest first.
  std::expected<std::vector<AutomationRun>, platform::SqlError> automationRuns(std::string_view sessionID) const;
  // The newest `limit` runs of the automation (none for 0 or less), oldest first.
  std::expected<std::vector<AutomationRun>, platform::SqlError> automationRuns(std::string_view automationID,
                                                                               std::int64_t limit) const;
  // The run with this id; none when there is none or its row does not decode.
  std::expected<std::optional<AutomationRun>, platform::SqlError> automationRun(std::string_view id) const;
  // The session's completed live runs that still hold a result, oldest first.
  std::expected<std::vector<AutomationRun>, platform::SqlError> liveAutomationResults(
      std::string_view sessionID) const;
  // The non-trial scheduled runs that ended within `endedIn` (end excluded).
  // Fails with `misuse` for a bound that is not finite.
  std::expected<std::vector<AutomationRun>, platform::SqlError> scheduledAutomationRuns(
      const core::DateInterval& endedIn) const;
  // Per automation its latest non-trial run, without result text and with
  // the cleared form of its step log.
  std::expected<std::map<std::string, AutomationRun>, platform::SqlError> latestAutomationRuns() const;
  // The end of the latest period a non-trial run of the automation covered
  // (failed and timed-out runs do not count); none when there is none.
  std::expected<std::optional<platform::Date>, platform::SqlError> lastPeriodEnd(
      std::string_view automationID) const;
  // The end times, earliest first, of the sessions that ended within
  // `interval` and still wait for their summary (enrichment neither done nor
  // failed). Fails with `misuse` for a bound that is not finite.
  std::expected<std::vector<platform::Date>, platform::SqlError> sessionEndsAwaitingSummary(
      const core::DateInterval& interval) const;
  // The sessions that ended within `interval`, earliest start first. Fails
  // with `misuse` for a bound that is not finite.
  std::expected<std::vector<core::Session>, platform::SqlError> sessionsEnded(
      const core::DateInterval& interval) const;

  // ---- Workflow results (automation_runs.cc) ----

  // One page of finished workflow runs (completed, failed or timed out, with
  // a start, an end and a step log; no trial, live or notes-organizer runs),
  // newest start first then id descending, each with its linked sessions in
  // link order; a negative limit reads none. Fails with `misuse` for an
  // interval bound that is not finite.
  std::expected<Found<WorkflowResultRun>, platform::SqlError> workflowResults(const WorkflowResultMatch& match) const;
  // The ids among `among` whose run had its result cleared or no longer exists.
  std::expected<std::set<std::string>, platform::SqlError> clearedResultRunIDs(
      const std::vector<std::string>& among) const;
  // The ids of every run whose result is not cleared, now and after each
  // change of that set.
  platform::AsyncStream<std::set<std::string>> observeUnclearedResultRunIDs() const;

  // ---- Observation streams ----

  // A stream that yields the value of `fetch` now and again after each
  // committed write of the database that changes it (a value `equal` to the
  // last one delivered is not yielded). Its buffer keeps only the newest
  // undelivered value. A failing read logs "observation failed: <type>" and
  // finishes the stream. Dropping or cancelling the stream ends the
  // observation. Changes are seen when the database is a store's pool.
  template <class T>
  platform::AsyncStream<T> observe(std::function<std::expected<T, platform::SqlError>(platform::Connection&)> fetch,
                                   std::function<bool(const T&, const T&)> equal = std::equal_to<T>{}) const;

  platform::AsyncStream<std::vector<core::Session>> observeSessions(
      std::function<std::expected<std::vector<core::Session>, platform::SqlError>(platform::Connection&)> fetch) const {
    return observe<std::vector<core::Session>>(std::move(fetch));
  }
  platform::AsyncStream<std::vector<core::CaptureGap>> observeCaptureGaps(
      std::function<std::expected<std::vector<core::CaptureGap>, platform::SqlError>(platform::Connection&)> fetch)
      const {
    return observe<std::vector<core::CaptureGap>>(std::move(fetch));
  }
  platform::AsyncStream<std::string> observeString(
      std::function<std::expected<std::string, platform::SqlError>(platform::Connection&)> fetch) const {
    return observe<std::string>(std::move(fetch));
  }
  platform::AsyncStream<std::set<std::string>> observeStringSet(
      std::function<std::expected<std::set<std::string>, platform::SqlError>(platform::Connection&)> fetch) const {
    return observe<std::set<std::string>>(std::move(fetch));
  }

  // sessions(interval) as a live stream.
  platform::AsyncStream<std::vector<core::Session>> sessionsStream(const core::DateInterval& interval) const;
  // captureGaps(interval) as a live stream.
  platform::AsyncStream<std::vector<core::CaptureGap>> captureGapsStream(const core::DateInterval& interval) const;

 private:
  std::shared_ptr<platform::DatabaseReader> database_;
};

template <class T>
platform::AsyncStream<T> StoreReader::observe(
    std::function<std::expected<T, platform::SqlError>(platform::Connection&)> fetch,
    std::function<bool(const T&, const T&)> equal) const {
  platform::AsyncStream<T> stream(1);
  auto continuation = stream.continuation();
  // The fetch keeps the database alive for as long as the observation runs.
  auto keptFetch = [database = database_, fetch = std::move(fetch)](platform::Connection& connection) {
    return fetch(connection);
  };
  platform::ValueObservation<T> observation(std::move(keptFetch), std::move(equal));
  auto token = std::make_shared<platform::ObservationToken>(observation.start(
      *database_, [continuation](const T& value) { continuation.yield(value); },
      [continuation](const platform::SqlError& error) {
        reader_detail::logObservationFailure(error);
        continuation.finish();
      }));
  stream.setOnTermination([token] { token->cancel(); });
  return stream;
}

}  // namespace nuvaro::store
