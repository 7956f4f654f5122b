/*
 * Stores what enrichment produced for a session, keeps the record of failed tries and fallbacks,
 * and can put the session back to waiting. Functions that take a Store open a transaction of their
 * own; those that take a Connection run inside the caller's, so on an error the caller must let
 * that transaction fail, or half of the steps would stay. A finished job goes through
 * completeEnrichmentJob into writeEnrichmentResult, which replaces the derived rows of the
 * previous result. The shared state is the session's row, its job rows and the rows keyed by its
 * id.
 */
#include "store/writer/enrichment_writes.h"

#include <string>
#include <utility>

#include "store/schema/enriched_action_items.h"
#include "store/schema/json_string_array.h"
#include "store/writer/automation_run_results.h"
#include "store/writer/event_writes.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// NULL and a text that names no known fallback both come out as none, so callers cannot tell the
// two apart.
std::optional<core::EnrichmentFallback> fallbackFromColumn(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return core::enrichmentFallbackFromRawValue(*text);
}

// Removes the automatic names of the session that did not come from a
// remembered voice.
std::expected<void, SqlError> clearAutomaticSpeakerNames(Connection& db, std::string_view sessionID) {
  // The rows are updated, not deleted, because their other columns must outlive the automatic
  // name. IS NOT also matches rows whose auto_source is NULL, where <> would skip them.
  return db.run(
      "UPDATE session_speakers SET auto_name = NULL, auto_source = NULL, auto_segment_id = NULL "
      "WHERE session_id = ? AND auto_source IS NOT 'voice'",
      sessionID);
}

}  // namespace

std::expected<void, SqlError> clearSummaryRows(Connection& db, std::string_view sessionID) {
  if (auto topics = db.run("DELETE FROM session_topics WHERE session_id = ?", sessionID); !topics) return topics;
  return db.run("DELETE FROM summary_sentences WHERE session_id = ?", sessionID);
}

std::expected<void, SqlError> saveAutomaticSpeakerNames(Connection& db,
                                                        std::span<const core::AcceptedSpeakerName> names,
                                                        std::string_view sessionID) {
  // Clearing comes before the check for an empty list, so an empty list still removes the old
  // names.
  if (auto cleared = clearAutomaticSpeakerNames(db, sessionID); !cleared) return cleared;
  if (names.empty()) return {};
  // A voice-sourced row survives the clearing, so a new name for the same speaker key meets it
  // here and takes its place; the remembered voice link is dropped because the name no longer
  // comes from that voice. A voice-sourced speaker missing from the list keeps both name and link.
  // If a key occurs twice in the list, the later name wins.
  auto upsert = db.prepare(
      "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, auto_segment_id) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (session_id, speaker_key) DO UPDATE SET "
      "auto_name = excluded.auto_name, auto_source = excluded.auto_source, "
      "auto_segment_id = excluded.auto_segment_id, remembered_voice_id = NULL, remembered_voice_state = NULL");
  if (!upsert) return std::unexpected(upsert.error());
  for (const core::AcceptedSpeakerName& name : names) {
    // The one prepared statement serves all names; after a run it must be reset before new values
    // can be bound.
    upsert->reset();
    if (auto bound =
            upsert->bindAll(sessionID, name.speakerKey, name.name, core::rawValue(name.source), name.segmentID);
        !bound) {
      return bound;
    }
    if (auto saved = upsert->run(); !saved) return saved;
  }
  return {};
}

std::expected<void, StoreWriteError> writeEnrichmentResult(Connection& db, std::string_view sessionID,
                                                           const core::EnrichmentResult& result,
                                                           const core::AIDestination& destination,
                                                           std::int64_t nowMilliseconds) {
  // A successful result also takes back an earlier failed mark, in the same statement that sets
  // the new summary.
  if (auto updated =
          db.run("UPDATE sessions SET title = ?, summary = ?, counterpart = ?, enrichment_failed = 0, enriched_by = ? "
                 "WHERE id = ?",
                 result.title, result.summaryText(), result.counterpart, destination.stringValue(), sessionID);
      !updated) {
    return std::unexpected(updated.error());
  }
  // An on-device result leaves the recorded fallback standing, so enrichmentSource can return an
  // on-device destination together with a fallback.
  if (destination.kind() != core::AIDestination::Kind::onDevice) {
    if (auto cleared = db.run("UPDATE sessions SET enriched_fallback = NULL WHERE id = ?", sessionID); !cleared) {
      return std::unexpected(cleared.error());
    }
  }
  // Runs even when the new result has no topics or sentences; otherwise those of the previous
  // result would stay beside the new summary.
  if (auto cleared = clearSummaryRows(db, sessionID); !cleared) return std::unexpected(cleared.error());

  if (!result.topics.empty()) {
    auto insertTopic = db.prepare("INSERT INTO session_topics (session_id, topic) VALUES (?, ?)");
    if (!insertTopic) return std::unexpected(insertTopic.error());
    for (const std::string& topic : result.topics) {
      insertTopic->reset();
      if (auto bound = insertTopic->bindAll(sessionID, topic); !bound) return std::unexpected(bound.error());
      if (auto inserted = insertTopic->run(); !inserted) return std::unexpected(inserted.error());
    }
  }
  if (!result.summarySentences.empty()) {
    auto insertSentence = db.prepare("INSERT INTO summary_sentences (session_id, text, segment_ids) VALUES (?, ?, ?)");
    if (!insertSentence) return std::unexpected(insertSentence.error());
    for (const core::GroundedText& sentence : result.summarySentences) {
      // The segment ids of a sentence share one column as a JSON array. When they cannot be
      // encoded the whole write fails, although the session's row and the topics have already been
      // changed in this transaction.
      auto segmentIDs = encodeJSONStringArray(sentence.segmentIDs);
      if (!segmentIDs) return std::unexpected(StoreWriteError(StoreWriteErrorKind::unwritableJson));
      insertSentence->reset();
      if (auto bound = insertSentence->bindAll(sessionID, sentence.text, *segmentIDs); !bound) {
        return std::unexpected(bound.error());
      }
      if (auto inserted = insertSentence->run(); !inserted) return std::unexpected(inserted.error());
    }
  }

  // Unlike topics and sentences, existing action items are not cleared beforehand; reconciling old
  // with new is left to this call.
  if (auto items = saveEnrichedActionItems(db, result.actionItems, result.theirsWereMade, sessionID, nowMilliseconds);
      !items) {
    return std::unexpected(items.error());
  }
  // A missing event list becomes an empty one, so the session's old events still go. Speaker names
  // below differ: a missing list leaves the stored names alone, and only a present one, even if
  // empty, replaces them.
  const std::span<const core::Event> events =
      result.events ? std::span<const core::Event>(*result.events) : std::span<const core::Event>();
  if (auto saved = saveEvents(db, events, sessionID, nowMilliseconds); !saved) {
    return std::unexpected(saved.error());
  }
  if (result.speakerNames) {
    if (auto names = saveAutomaticSpeakerNames(db, *result.speakerNames, sessionID); !names) {
      return std::unexpected(names.error());
    }
  }
  return {};
}

std::expected<bool, StoreWriteError> completeEnrichmentJob(Store& store, const EnrichmentJob& job,
                                                           const core::EnrichmentResult& result,
                                                           const core::AIDestination& destination) {
  // Completing the job and writing its result share one transaction: an error in the write also
  // takes back the completion, and a job that is no longer running stops before the session is
  // touched.
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    // Read once, so that the job and the rows of its result carry the same time.
    const std::int64_t now = currentTimeMilliseconds();
    auto completed = completeRunningJob(db, job.id, now);
    if (!completed) return std::unexpected(completed.error());
    if (!*completed) return false;
    if (auto written = writeEnrichmentResult(db, job.sessionID, result, destination, now); !written) {
      return std::unexpected(written.error());
    }
    return true;
  });
}

std::expected<bool, StoreWriteError> failEnrichmentJob(Store& store, const EnrichmentJob& job, bool permanent,
                                                       platform::Date now) {
  // Converted before the transaction begins, so a date that cannot be stored fails without any
  // write.
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto failed = failRunningJob(db, job.id, job.attempts, permanent, *nowMilliseconds);
    if (!failed) return std::unexpected(failed.error());
    // Without this return, a try that did not leave the job failed would still mark the session
    // and keep it from being queued again.
    if (!*failed) return false;
    if (auto marked = db.run("UPDATE sessions SET enrichment_failed = 1 WHERE id = ?", job.sessionID); !marked) {
      return std::unexpected(marked.error());
    }
    return true;
  });
}

std::expected<bool, SqlError> markEnrichmentTriedExternal(Store& store, std::string_view sessionID) {
  return store.write([&](Connection& db) -> std::expected<bool, SqlError> {
    // Test and change are one statement, so the count of changed rows gives the answer. With the
    // flag at 0 the first call changes one row and returns true; a second call matches none and
    // returns false, as does an unknown session.
    if (auto marked = db.run(
            "UPDATE sessions SET enriched_attempted_external = 1 WHERE id = ? AND enriched_attempted_external = 0",
            sessionID);
        !marked) {
      return std::unexpected(marked.error());
    }
    // Must directly follow the update, since the count belongs to the connection's latest change.
    return db.changes() > 0;
  });
}

std::expected<bool, SqlError> enrichmentTriedExternal(Store& store, std::string_view sessionID) {
  return store.read([&](Connection& db) -> std::expected<bool, SqlError> {
    auto select = db.prepare("SELECT enriched_attempted_external = 1 FROM sessions WHERE id = ?", sessionID);
    if (!select) return std::unexpected(select.error());
    auto flag = select->fetchOne([](Statement& row) { return row.boolean(0); });
    if (!flag) return std::unexpected(flag.error());
    return flag->value_or(false);
  });
}

std::expected<void, SqlError> setEnrichmentFallback(Store& store, std::optional<core::EnrichmentFallback> fallback,
                                                    std::string_view sessionID) {
  const std::optional<std::string_view> text =
      fallback ? std::optional<std::string_view>(core::rawValue(*fallback)) : std::nullopt;
  return store.write([&](Connection& db) -> std::expected<void, SqlError> {
    // IS NOT compares NULL as a value: a stored NULL differs from a new text and is replaced,
    // while NULL against NULL matches nothing and spares the write. With <> a stored NULL could
    // never be replaced.
    if (auto set = db.run("UPDATE sessions SET enriched_fallback = ? WHERE id = ? AND enriched_fallback IS NOT ?", text,
                          sessionID, text);
        !set) {
      return set;
    }
    // Runs even if the same fallback was already stored and the update above changed nothing.
    // Afterwards markEnrichmentTriedExternal can return true for this session once more.
    if (fallback == core::EnrichmentFallback::logUnavailable) {
      return db.run("UPDATE sessions SET enriched_attempted_external = 0 WHERE id = ?", sessionID);
    }
    return {};
  });
}

std::expected<void, StoreWriteError> retryEnrichment(Store& store, std::string_view sessionID, platform::Date now) {
  auto nowMilliseconds = storedMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    // The mark has to go before the queueing below, because a marked session gets no new
    // enrichment job.
    if (auto unmarked = db.run("UPDATE sessions SET enrichment_failed = 0 WHERE id = ? AND summary IS NULL", sessionID);
        !unmarked) {
      return std::unexpected(unmarked.error());
    }
    // Only failed jobs are removed; one of the session's jobs in any other status is left as it
    // is.
    if (auto removed = db.run("DELETE FROM jobs WHERE target_id = ? AND status = 'failed'", sessionID); !removed) {
      return std::unexpected(removed.error());
    }
    if (auto queued = enqueueEnrichmentJobs(db, sessionIDCondition(sessionID), *nowMilliseconds); !queued) {
      return std::unexpected(queued.error());
    }
    return {};
  });
}

std::expected<void, SqlError> setActionItemStatus(Store& store, std::string_view actionItemID,
                                                  core::ActionStatus status) {
  return store.write([&](Connection& db) {
    // The revision rises even when the status stays the same: setting an item at revision 4 to the
    // status it already has makes it 5.
    return db.run("UPDATE action_items SET status = ?, revision = revision + 1 WHERE id = ?", core::rawValue(status),
                  actionItemID);
  });
}

std::expected<EnrichmentSource, SqlError> enrichmentSource(Connection& db, std::string_view sessionID) {
  auto select = db.prepare("SELECT enriched_by, enriched_fallback FROM sessions WHERE id = ?", sessionID);
  if (!select) return std::unexpected(select.error());
  auto row = select->fetchOne([](Statement& found) -> std::expected<EnrichmentSource, SqlError> {
    // A column of another type than text reads like an unknown text.
    const auto destination = found.optionalText(0).value_or(std::nullopt);
    const auto fallback = found.optionalText(1).value_or(std::nullopt);
    EnrichmentSource source;
    if (destination) source.destination = core::AIDestination::fromStringValue(*destination);
    source.fallback = fallbackFromColumn(fallback);
    return source;
  });
  if (!row) return std::unexpected(row.error());
  // With no row found, both fields are none, just as for a session that was never enriched.
  return row->value_or(EnrichmentSource{});
}

std::expected<std::optional<core::EnrichmentFallback>, SqlError> lastEnrichmentFallback(Connection& db) {
  // Only the newest enriched session counts: if it has no fallback the answer is none, even when
  // an older one has. Equal end times are decided by the later start, and a NULL end sorts after
  // all real ones.
  auto select = db.prepare(
      "SELECT enriched_fallback FROM sessions WHERE enriched_by IS NOT NULL "
      "ORDER BY ended_at DESC, started_at DESC LIMIT 1");
  if (!select) return std::unexpected(select.error());
  auto row = select->fetchOne([](Statement& found) -> std::optional<core::EnrichmentFallback> {
    return fallbackFromColumn(found.optionalText(0).value_or(std::nullopt));
  });
  if (!row) return std::unexpected(row.error());
  return row->value_or(std::nullopt);
}

std::expected<void, StoreWriteError> resetSessionDerivedData(Connection& db, std::string_view sessionID,
                                                             std::int64_t nowMilliseconds) {
  // Stops early for an unknown id, so that no step below, the queueing above all, runs for a
  // session that does not exist.
  auto exists = db.prepare("SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?)", sessionID);
  if (!exists) return std::unexpected(exists.error());
  auto found = exists->fetchOne([](Statement& row) { return row.boolean(0); });
  if (!found) return std::unexpected(found.error());
  if (!found->value_or(false)) return {};

  // Turns the database error of a step into this function's error type, so each step can be
  // returned as it is.
  const auto step = [](std::expected<void, SqlError> done) -> std::expected<void, StoreWriteError> {
    if (!done) return std::unexpected(done.error());
    return {};
  };
  // enriched_by and enriched_fallback are left out on purpose of the reset, so
  // lastEnrichmentFallback still counts this session while it waits.
  if (auto r = step(db.run("UPDATE sessions SET title = NULL, summary = NULL, counterpart = NULL, "
                           "enrichment_failed = 0 WHERE id = ?",
                           sessionID));
      !r) {
    return r;
  }
  if (auto r = step(clearSummaryRows(db, sessionID)); !r) return r;
  if (auto r = step(deleteEventsRepairingSupersedes(db, sessionIDSelector(sessionID), nowMilliseconds)); !r) return r;
  if (auto r = step(clearAutomaticSpeakerNames(db, sessionID)); !r) return r;
  if (auto r = step(db.run("DELETE FROM embeddings WHERE session_id = ?", sessionID)); !r) return r;
  // Dismissed suggestions stay, which keeps the record of what was turned down.
  if (auto r = step(db.run("DELETE FROM link_suggestions WHERE session_id = ? AND state <> 'dismissed'", sessionID));
      !r) {
    return r;
  }
  // Running jobs go too. A try still working on the old transcript then finds its job gone, and
  // completeEnrichmentJob returns false instead of storing an outdated result.
  if (auto r = step(db.run("DELETE FROM jobs WHERE target_id = ?", sessionID)); !r) return r;
  if (auto r = clearAutomationRunResults(db, sessionID); !r) return r;
  // Must stay after the deletion of the session's jobs, which would otherwise remove the job
  // queued here.
  return step(enqueueEnrichmentJobs(db, sessionIDCondition(sessionID), nowMilliseconds));
}

}  // namespace nuvaro::store
