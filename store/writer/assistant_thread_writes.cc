/*
 * Runs the writes on assistant threads: marking read, opening, linking sessions, closing,
 * deleting, and adding two kinds of message. Each public function does its database work inside
 * one `store.write` callback, and an error met there is returned as the result. Functions that put
 * a date straight into a column convert it to milliseconds first, so a date that cannot be stored
 * fails before the write starts. The two that add messages leave the date to
 * `appendAssistantMessage`. Opening a thread and adding sessions later share one linking helper.
 */
#include "store/writer/assistant_thread_writes.h"

#include <vector>

#include "core/assistant/assistant_message.h"
#include "platform/uuid/uuid.h"
#include "store/schema/assistant_message_append.h"
#include "store/schema/selects_true.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using core::AssistantMessageRole;
using platform::Connection;
using platform::SqlError;

// Selecting the id from `sessions` makes an unknown session insert no row instead of failing: of
// {a, b} with only a stored, just a is linked. OR IGNORE passes over a link that is already there,
// but in SQLite it does not cover foreign key failures, so a missing thread still surfaces as an
// error.
std::expected<void, SqlError> linkThreadSessions(Connection& db, std::string_view threadID,
                                                 const std::set<std::string>& sessionIDs) {
  for (const std::string& sessionID : sessionIDs) {
    if (auto linked = db.run(
            "INSERT OR IGNORE INTO assistant_thread_sessions (thread_id, session_id)\nSELECT ?, id FROM sessions WHERE "
            "id = ?",
            threadID, sessionID);
        !linked) {
      return std::unexpected(linked.error());
    }
  }
  return {};
}

}  // namespace

std::expected<void, StoreWriteError> markThreadRead(Store& store, std::string_view threadID, platform::Date at) {
  auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    if (auto updated = db.run("UPDATE assistant_threads SET read_at = ? WHERE id = ?", *milliseconds, threadID);
        !updated) {
      return std::unexpected(updated.error());
    }
    return {};
  });
}

std::expected<std::string, StoreWriteError> openQuestionThread(Store& store, const std::optional<std::string>& scope,
                                                               const std::optional<std::string>& answerTarget,
                                                               const std::set<std::string>& sessionIDs,
                                                               platform::Date now) {
  auto milliseconds = storedMilliseconds(now);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  std::string id = platform::UUID::random().text();
  return store.write([&](Connection& db) -> std::expected<std::string, StoreWriteError> {
    // One value fills all three times, so the thread starts with nothing newer than its read time.
    // The row goes in before the links, which refer to it.
    if (auto inserted = db.run(
            "INSERT INTO assistant_threads (id, kind, scope, answer_target, created_at, last_activity_at, read_at)\n"
            "VALUES (?, 'question', ?, ?, ?, ?, ?)",
            id, scope, answerTarget, *milliseconds, *milliseconds, *milliseconds);
        !inserted) {
      return std::unexpected(inserted.error());
    }
    if (auto linked = linkThreadSessions(db, id, sessionIDs); !linked) return std::unexpected(linked.error());
    return id;
  });
}

std::expected<void, SqlError> addThreadSessions(Store& store, std::string_view threadID,
                                                const std::set<std::string>& sessionIDs) {
  return store.write([&](Connection& db) { return linkThreadSessions(db, threadID, sessionIDs); });
}

std::expected<void, SqlError> setAnswerTarget(Store& store, std::string_view threadID, std::string_view answerTarget) {
  return store.write([&](Connection& db) {
    return db.run("UPDATE assistant_threads SET answer_target = ? WHERE id = ?", answerTarget, threadID);
  });
}

std::expected<std::int64_t, StoreWriteError> interruptUnansweredQuestions(Store& store, platform::Date now) {
  return store.write([&](Connection& db) -> std::expected<std::int64_t, StoreWriteError> {
    // Messages with equal times are ordered by rowid, so if a question and its answer share a
    // millisecond, the one with the higher rowid decides. A thread without messages gives NULL,
    // which is not equal to 'user', and is skipped.
    auto select = db.prepare(
        "SELECT t.id FROM assistant_threads t WHERE t.kind = 'question' AND (SELECT m.role FROM assistant_messages m\n"
        "  WHERE m.thread_id = t.id ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1) = 'user'");
    if (!select) return std::unexpected(select.error());
    // All ids are collected before the first append, because the appends change the tables this
    // query reads.
    auto threads = select->fetchAll([](platform::Statement& row) { return row.text(0); });
    if (!threads) return std::unexpected(threads.error());
    const AssistantMessageBody interrupted{AssistantMessageBody::AnswerFailed{core::AnswerFailureKind::interrupted}};
    for (const std::string& threadID : *threads) {
      // The append also moves the thread's last activity to now.
      if (auto appended = appendAssistantMessage(db, threadID, AssistantMessageRole::nuvaro, interrupted, now);
          !appended) {
        return std::unexpected(appended.error());
      }
    }
    // Every selected thread has its answer by now, since a failed append returns earlier.
    return static_cast<std::int64_t>(threads->size());
  });
}

std::expected<void, StoreWriteError> closeThread(Store& store, std::string_view threadID, bool closed,
                                                 platform::Date at) {
  // Left empty for a reopen, which stores NULL. `at` is then never converted, so reopening cannot
  // fail on its date.
  std::optional<std::int64_t> closedAt;
  if (closed) {
    auto milliseconds = storedMilliseconds(at);
    if (!milliseconds) return std::unexpected(milliseconds.error());
    closedAt = *milliseconds;
  }
  return store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    if (auto updated = db.run("UPDATE assistant_threads SET closed_at = ? WHERE id = ?", closedAt, threadID);
        !updated) {
      return std::unexpected(updated.error());
    }
    return {};
  });
}

std::expected<bool, SqlError> deleteQuestionThread(Store& store, std::string_view threadID) {
  return store.write([&](Connection& db) -> std::expected<bool, SqlError> {
    if (auto deleted = db.run("DELETE FROM assistant_threads WHERE id = ? AND kind = 'question'", threadID);
        !deleted) {
      return std::unexpected(deleted.error());
    }
    // Read straight after the DELETE, before another statement can replace the count. It is 0 for
    // an unknown id as well as for another kind of thread.
    return db.changes() > 0;
  });
}

std::expected<bool, StoreWriteError> postSeemsDone(Store& store, std::string_view itemID, std::string_view sessionID,
                                                   std::span<const std::string> segmentIDs, platform::Date now) {
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto select = db.prepare("SELECT id FROM assistant_threads WHERE action_item_id = ?", itemID);
    if (!select) return std::unexpected(select.error());
    auto thread = select->fetchOne([](platform::Statement& row) { return row.text(0); });
    if (!thread) return std::unexpected(thread.error());
    if (!*thread) return false;
    // Only the session is compared, not the segments: a second remark about s1 with new evidence
    // is dropped, while one about s2 is posted. The path must match the key names in the stored
    // body, or repeats would go unnoticed.
    auto posted = selectsTrue(db,
                         "SELECT EXISTS(SELECT 1 FROM assistant_messages WHERE thread_id = ? AND "
                         "json_extract(body, '$.seemsDone.sessionID') = ?)",
                         **thread, sessionID);
    if (!posted) return std::unexpected(posted.error());
    if (*posted) return false;
    const AssistantMessageBody body{AssistantMessageBody::SeemsDone{
        std::string(sessionID), std::vector<std::string>(segmentIDs.begin(), segmentIDs.end())}};
    if (auto appended = appendAssistantMessage(db, **thread, AssistantMessageRole::nuvaro, body, now); !appended) {
      return std::unexpected(appended.error());
    }
    return true;
  });
}

}  // namespace nuvaro::store
