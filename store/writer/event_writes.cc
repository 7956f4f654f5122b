/*
 * Keeps the links by which one event supersedes another consistent while events are replaced,
 * deleted and judged. A save deletes the session's old events through the repairing delete,
 * inserts the new ones and queues a job; completing such a job writes the judged links and
 * replaces the change threads. A link is stored on the newer event's row and names the older one,
 * and an index allows one superseder per older event, so links are cleared before others take
 * their targets. The functions that take a connection return at the first error and leave the
 * rollback to the caller's transaction.
 */
#include "store/writer/event_writes.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/assistant/assistant_message.h"
#include "platform/uuid/uuid.h"
#include "store/schema/assistant_message_append.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// An event outside the deleted sessions whose link points into them, as read before anything is
// changed. The session id is kept because that session needs a new judgement once the link has
// moved.
struct LinkedEvent {
  std::string id;
  std::string sessionID;
  std::optional<std::string> supersedes;
};

// Where the link of an outside event that pointed at `start` (a deleted
// event) should point now: along the deleted events' links to the first id
// that is not deleted, or none. A loop among the deleted events, or a chain
// that comes back to the outside event itself, yields none.
std::optional<std::string> survivingTarget(const std::unordered_map<std::string, std::optional<std::string>>& deleted,
                                           std::string start, std::string_view outsideEventID) {
  std::optional<std::string> target = std::move(start);
  std::unordered_set<std::string> seen;
  // With deleted links C to B and B to A, a start of C walks C, B, A and stops at A, which is not
  // in the map. Were A deleted too and without a link, the target would become empty and end the
  // loop with none.
  while (target) {
    auto found = deleted.find(*target);
    if (found == deleted.end()) break;
    // With B to C and C to B both deleted, the second arrival at B fails to insert. Without this
    // the walk would never end.
    if (!seen.insert(*target).second) return std::nullopt;
    target = found->second;
  }
  // If X points at deleted C and C points back at X, the walk stops at X because X is not deleted;
  // returning it would make X supersede itself.
  if (target && *target == outsideEventID) return std::nullopt;
  return target;
}

// No date is a success that holds an empty optional; only a date that is present and cannot be
// stored is an error. Callers therefore check the outer result before they read the inner value.
std::expected<std::optional<std::int64_t>, StoreWriteError> optionalMilliseconds(
    const std::optional<platform::Date>& date) {
  if (!date) return std::optional<std::int64_t>();
  auto milliseconds = storedMilliseconds(*date);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return std::optional<std::int64_t>(*milliseconds);
}

}  // namespace

// The test for a pending job and the insert are one statement. When a pending job exists the
// SELECT yields no row, so nothing is inserted and the call still succeeds; the result does not
// tell the two cases apart.
std::expected<void, SqlError> enqueueSupersedeJob(Connection& db, std::string_view sessionID,
                                                  std::int64_t nowMilliseconds) {
  const std::string_view type = rawValue(JobType::supersede);
  // Arguments are bound by position: type, target and time fill the new row, then target comes
  // before type in the inner query. Changing the order of the SQL conditions means changing it
  // here too.
  return db.run(
      "INSERT INTO jobs (id, type, target_id, status, attempts, updated_at) "
      "SELECT lower(hex(randomblob(16))), ?, ?, 'pending', 0, ? "
      "WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE target_id = ? AND type = ? AND status = 'pending')",
      type, sessionID, nowMilliseconds, sessionID, type);
}

// Both the selected events and the outside events that point at them are read before the first
// change, because the unlinking and the delete destroy what the repair is worked out from.
std::expected<void, SqlError> deleteEventsRepairingSupersedes(Connection& db, const SqlCondition& selector,
                                                              std::int64_t nowMilliseconds) {
  // The deleted events are named by the selector itself, never by a list of
  // their ids, so the number of events has no bearing on the statements.
  const std::string inSelection = "session_id IN (" + selector.sql + ")";

  auto selectDeleted = db.prepare("SELECT id, supersedes FROM events WHERE " + inSelection);
  if (!selectDeleted) return std::unexpected(selectDeleted.error());
  if (auto bound = bindArguments(*selectDeleted, selector.arguments, 1); !bound) return std::unexpected(bound.error());
  auto deletedRows = selectDeleted->fetchAll(
      [](Statement& row) -> std::expected<std::pair<std::string, std::optional<std::string>>, SqlError> {
        auto id = row.text(0);
        if (!id) return std::unexpected(id.error());
        auto supersedes = row.optionalText(1);
        if (!supersedes) return std::unexpected(supersedes.error());
        return std::pair(std::move(*id), std::move(*supersedes));
      });
  if (!deletedRows) return std::unexpected(deletedRows.error());
  // With no event selected there can be no link into the selection, so nothing needs repair and no
  // job is queued.
  if (deletedRows->empty()) return {};
  std::unordered_map<std::string, std::optional<std::string>> deleted(deletedRows->begin(), deletedRows->end());

  auto selectOutside =
      db.prepare("SELECT id, session_id, supersedes FROM events WHERE supersedes IN (SELECT id FROM events WHERE " +
                 inSelection + ") AND NOT " + inSelection);
  if (!selectOutside) return std::unexpected(selectOutside.error());
  // The condition occurs twice in this statement, so its arguments are bound twice. With one
  // argument the first pass fills parameter 1 and the second starts at 2, the position the first
  // pass returned.
  auto next = bindArguments(*selectOutside, selector.arguments, 1);
  if (!next) return std::unexpected(next.error());
  if (auto bound = bindArguments(*selectOutside, selector.arguments, *next); !bound) {
    return std::unexpected(bound.error());
  }
  auto outside = selectOutside->fetchAll([](Statement& row) -> std::expected<LinkedEvent, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto sessionID = row.text(1);
    if (!sessionID) return std::unexpected(sessionID.error());
    auto supersedes = row.optionalText(2);
    if (!supersedes) return std::unexpected(supersedes.error());
    return LinkedEvent{std::move(*id), std::move(*sessionID), std::move(*supersedes)};
  });
  if (!outside) return std::unexpected(outside.error());

  // The deleted events let go of their links first, so that re-pointing an
  // outside event never meets the one-superseder index on a link that is
  // about to go.
  auto unlink = db.prepare("UPDATE events SET supersedes = NULL WHERE supersedes IS NOT NULL AND " + inSelection);
  if (!unlink) return std::unexpected(unlink.error());
  if (auto bound = bindArguments(*unlink, selector.arguments, 1); !bound) return std::unexpected(bound.error());
  if (auto unlinked = unlink->run(); !unlinked) return unlinked;

  auto repoint = db.prepare("UPDATE events SET supersedes = ? WHERE id = ?");
  if (!repoint) return std::unexpected(repoint.error());
  std::set<std::string> repairedSessions;
  for (const LinkedEvent& event : *outside) {
    // The map still holds the links as read before the unlinking. If X points at deleted D and D
    // pointed at A, X moves to A although D's row now holds NULL.
    std::optional<std::string> target =
        event.supersedes ? survivingTarget(deleted, *event.supersedes, event.id) : std::nullopt;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so every
    // round of a reused statement starts with a reset.
    repoint->reset();
    if (auto bound = repoint->bindAll(target, event.id); !bound) return bound;
    if (auto repointed = repoint->run(); !repointed) return repointed;
    // A set, so a session with three repaired events is queued once. It is included even when the
    // link ended in nothing, since its event then has no older one until it is judged again.
    repairedSessions.insert(event.sessionID);
  }

  // No link names a selected event any more: their own links are NULL and the outside ones were
  // moved to ids that are not in the selection.
  auto remove = db.prepare("DELETE FROM events WHERE " + inSelection);
  if (!remove) return std::unexpected(remove.error());
  if (auto bound = bindArguments(*remove, selector.arguments, 1); !bound) return std::unexpected(bound.error());
  if (auto removed = remove->run(); !removed) return removed;

  // These are sessions outside the selection only. The sessions whose events were deleted get no
  // job here; a save queues one for its own session afterwards.
  for (const std::string& sessionID : repairedSessions) {
    if (auto queued = enqueueSupersedeJob(db, sessionID, nowMilliseconds); !queued) return queued;
  }
  return {};
}

// Events get fresh ids on every save, so a link from another session to an old event is moved past
// this session even if the same event is saved again. The job queued at the end is what lets links
// be judged anew.
std::expected<void, StoreWriteError> saveEvents(Connection& db, std::span<const core::Event> events,
                                                std::string_view sessionID, std::int64_t nowMilliseconds) {
  if (auto removed = deleteEventsRepairingSupersedes(db, sessionIDSelector(sessionID), nowMilliseconds); !removed) {
    return std::unexpected(removed.error());
  }
  if (events.empty()) return {};

  auto insertEvent = db.prepare(
      "INSERT INTO events (id, session_id, kind, text, said_at, target_started_at, target_ended_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (!insertEvent) return std::unexpected(insertEvent.error());
  // OR IGNORE drops a repeated pair, as when an event lists the same segment twice. SQLite does
  // not apply it to foreign keys, so an unknown segment still fails the save.
  auto insertSegment = db.prepare("INSERT OR IGNORE INTO event_segments (event_id, segment_id) VALUES (?, ?)");
  if (!insertSegment) return std::unexpected(insertSegment.error());
  auto insertEntity = db.prepare("INSERT OR IGNORE INTO event_entities (event_id, kind, name) VALUES (?, ?, ?)");
  if (!insertEntity) return std::unexpected(insertEntity.error());

  for (const core::Event& event : events) {
    // Dates are converted one event at a time, after the old events were deleted. A bad date in
    // the third event returns with two already inserted, so the caller must roll back on error.
    auto saidAt = storedMilliseconds(event.saidAt);
    if (!saidAt) return std::unexpected(saidAt.error());
    // Start and end are taken from the same optional target, so both columns are filled or both
    // stay empty.
    auto targetStart = optionalMilliseconds(event.target ? std::optional(event.target->start) : std::nullopt);
    if (!targetStart) return std::unexpected(targetStart.error());
    auto targetEnd = optionalMilliseconds(event.target ? std::optional(event.target->end) : std::nullopt);
    if (!targetEnd) return std::unexpected(targetEnd.error());

    const std::string id = platform::UUID::random().text();
    insertEvent->reset();
    if (auto bound = insertEvent->bindAll(id, sessionID, core::rawValue(event.kind), event.text, *saidAt, *targetStart,
                                          *targetEnd);
        !bound) {
      return std::unexpected(bound.error());
    }
    if (auto inserted = insertEvent->run(); !inserted) return std::unexpected(inserted.error());

    for (const std::string& segmentID : event.segmentIDs) {
      insertSegment->reset();
      if (auto bound = insertSegment->bindAll(id, segmentID); !bound) return std::unexpected(bound.error());
      if (auto inserted = insertSegment->run(); !inserted) return std::unexpected(inserted.error());
    }
    for (const core::EventEntity& entity : event.entities) {
      insertEntity->reset();
      if (auto bound = insertEntity->bindAll(id, core::rawValue(entity.kind), entity.name); !bound) {
        return std::unexpected(bound.error());
      }
      if (auto inserted = insertEntity->run(); !inserted) return std::unexpected(inserted.error());
    }
  }

  if (auto queued = enqueueSupersedeJob(db, sessionID, nowMilliseconds); !queued) {
    return std::unexpected(queued.error());
  }
  return {};
}

// An id that names no event and an event without a link look the same to the caller: neither has
// an entry in the map.
std::expected<std::map<std::string, std::string>, SqlError> currentSupersedes(Connection& db,
                                                                              std::span<const std::string> eventIDs) {
  std::map<std::string, std::string> links;
  if (eventIDs.empty()) return links;
  // One statement, reused with one id at a time: the list may be longer than
  // SQLite's limit of parameters.
  auto select = db.prepare("SELECT id, supersedes FROM events WHERE id = ? AND supersedes IS NOT NULL");
  if (!select) return std::unexpected(select.error());
  for (const std::string& eventID : eventIDs) {
    select->reset();
    if (auto bound = select->bind(1, eventID); !bound) return std::unexpected(bound.error());
    auto row = select->fetchOne([](Statement& found) -> std::expected<std::pair<std::string, std::string>, SqlError> {
      auto id = found.text(0);
      if (!id) return std::unexpected(id.error());
      auto supersedes = found.text(1);
      if (!supersedes) return std::unexpected(supersedes.error());
      return std::pair(std::move(*id), std::move(*supersedes));
    });
    if (!row) return std::unexpected(row.error());
    // The result has two layers: an error, or an optional row. An empty optional is a normal
    // outcome, and a repeated id finds its entry already present and leaves it as it is.
    if (*row) links.insert(std::move(**row));
  }
  return links;
}

// Success does not mean that a thread was opened. A missing event, two events of one session and
// an existing thread all return without an error and without writing.
std::expected<void, StoreWriteError> openEventChangeThread(Connection& db, std::string_view newerEventID,
                                                           std::string_view olderEventID,
                                                           std::int64_t nowMilliseconds) {
  auto select = db.prepare("SELECT id, session_id FROM events WHERE id IN (?, ?)", newerEventID, olderEventID);
  if (!select) return std::unexpected(select.error());
  auto rows = select->fetchAll([](Statement& row) -> std::expected<std::pair<std::string, std::string>, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto sessionID = row.text(1);
    if (!sessionID) return std::unexpected(sessionID.error());
    return std::pair(std::move(*id), std::move(*sessionID));
  });
  if (!rows) return std::unexpected(rows.error());
  // The query gives no order for its rows, so they are looked up by id. The transparent comparator
  // lets the string_view ids be searched for directly.
  const std::map<std::string, std::string, std::less<>> sessionOf(rows->begin(), rows->end());
  const auto newer = sessionOf.find(newerEventID);
  const auto older = sessionOf.find(olderEventID);
  // Passing the same id twice also ends here: one row comes back, both look-ups find it, and its
  // session equals itself.
  if (newer == sessionOf.end() || older == sessionOf.end() || newer->second == older->second) return {};

  const std::string threadID = platform::UUID::random().text();
  if (auto inserted = db.run(
          "INSERT INTO assistant_threads (id, kind, newer_event_id, older_event_id, created_at, last_activity_at) "
          "VALUES (?, 'eventChange', ?, ?, ?, ?) ON CONFLICT DO NOTHING",
          threadID, newerEventID, olderEventID, nowMilliseconds, nowMilliseconds);
      !inserted) {
    return std::unexpected(inserted.error());
  }
  // Zero means ON CONFLICT skipped the insert, so threadID names no row and must get neither
  // message nor sessions. The count belongs to the latest insert, update or delete, so it has to
  // be read before another one runs.
  if (db.changes() == 0) return {};

  const core::AssistantMessageBody body{core::AssistantMessageBody::EventChanged{}};
  if (auto appended = appendAssistantMessage(db, threadID, core::AssistantMessageRole::nuvaro, body,
                                             platform::dateFromMillisecondsSince1970(nowMilliseconds));
      !appended) {
    return std::unexpected(appended.error());
  }
  auto link = db.prepare("INSERT OR IGNORE INTO assistant_thread_sessions (thread_id, session_id) VALUES (?, ?)");
  if (!link) return std::unexpected(link.error());
  for (const std::string& sessionID : {older->second, newer->second}) {
    link->reset();
    if (auto bound = link->bindAll(threadID, sessionID); !bound) return std::unexpected(bound.error());
    if (auto linked = link->run(); !linked) return std::unexpected(linked.error());
  }
  return {};
}

// Returning false is a success for the transaction, so what was written up to then is kept;
// returning an error undoes it, the job's completion included.
std::expected<bool, StoreWriteError> completeSupersedeJob(Store& store, const SupersedeJob& job,
                                                          std::span<const core::SupersedeChange> changes) {
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    const std::int64_t now = currentTimeMilliseconds();

    // Distinct ids, so that the count of those found can be compared with the set's size. Changes
    // B to A and C to B name three events, A, B and C, and all three must exist.
    std::set<std::string> named;
    for (const core::SupersedeChange& change : changes) {
      named.insert(change.eventID);
      if (change.supersedes) named.insert(*change.supersedes);
    }
    // One look-up per id with one reused statement: a change list may name
    // more events than SQLite takes parameters.
    std::int64_t existing = 0;
    if (!named.empty()) {
      auto exists = db.prepare("SELECT EXISTS(SELECT 1 FROM events WHERE id = ?)");
      if (!exists) return std::unexpected(exists.error());
      for (const std::string& id : named) {
        exists->reset();
        if (auto bound = exists->bind(1, id); !bound) return std::unexpected(bound.error());
        auto found = exists->fetchOne([](Statement& row) { return row.boolean(0); });
        if (!found) return std::unexpected(found.error());
        if (found->value_or(false)) ++existing;
      }
    }

    // Taken before any link is touched, so a result for a job that is no longer running leaves the
    // links alone.
    auto completed = completeRunningJob(db, job.id, now);
    if (!completed) return std::unexpected(completed.error());
    if (!*completed) return false;
    // Checked after the completion on purpose of order: a judgement that names a vanished event is
    // dropped while its job stays completed. An empty change list passes, as 0 equals 0, and the
    // call returns true.
    if (existing != static_cast<std::int64_t>(named.size())) return false;

    std::vector<std::string> judged;
    judged.reserve(changes.size());
    for (const core::SupersedeChange& change : changes) judged.push_back(change.eventID);
    // The links must be read before they are cleared below, since the last loop compares them with
    // the judged ones to find which threads are out of date.
    auto previous = currentSupersedes(db, judged);
    if (!previous) return std::unexpected(previous.error());

    // Every judged link is cleared before any is set, so a judgement that
    // moves an older event from one superseder to another does not trip the
    // one-superseder index halfway.
    auto clear = db.prepare("UPDATE events SET supersedes = NULL WHERE id = ?");
    if (!clear) return std::unexpected(clear.error());
    for (const core::SupersedeChange& change : changes) {
      clear->reset();
      if (auto bound = clear->bind(1, change.eventID); !bound) return std::unexpected(bound.error());
      if (auto cleared = clear->run(); !cleared) return std::unexpected(cleared.error());
    }
    auto set = db.prepare("UPDATE events SET supersedes = ? WHERE id = ?");
    if (!set) return std::unexpected(set.error());
    for (const core::SupersedeChange& change : changes) {
      if (!change.supersedes) continue;
      set->reset();
      if (auto bound = set->bindAll(*change.supersedes, change.eventID); !bound) return std::unexpected(bound.error());
      if (auto linked = set->run(); !linked) return std::unexpected(linked.error());
    }

    for (const core::SupersedeChange& change : changes) {
      const auto old = previous->find(change.eventID);
      const std::optional<std::string> oldTarget =
          old == previous->end() ? std::nullopt : std::optional<std::string>(old->second);
      // An event judged to supersede the same older event as before keeps its thread and what was
      // said in it. Going from A to none deletes the thread and opens no other; going from none to
      // A finds nothing to delete and may open one.
      if (oldTarget == change.supersedes) continue;
      // The old thread has to go first: opening leaves an event that already has a thread alone,
      // which would keep the thread on the former older event.
      if (auto removed = db.run("DELETE FROM assistant_threads WHERE newer_event_id = ?", change.eventID); !removed) {
        return std::unexpected(removed.error());
      }
      if (change.supersedes) {
        if (auto opened = openEventChangeThread(db, change.eventID, *change.supersedes, now); !opened) {
          return std::unexpected(opened.error());
        }
      }
    }
    return true;
  });
}

}  // namespace nuvaro::store
