/*
 * Writes a day's brief as a new thread and posts its reminders into threads that exist already.
 * The whole sequence runs inside one store write: the day check, the thread row, the brief
 * message, then the reminders. Any error returned on the way ends the write, so a failing reminder
 * also takes back the brief.
 */
#include "store/writer/morning_brief.h"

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

// Posts the reminder unless its thread is missing or already holds it.
std::expected<void, StoreWriteError> postReminder(Connection& db, const std::string& threadID,
                                                  const core::AssistantPostReason& reason, platform::Date now) {
  auto threadExists = selectsTrue(db, "SELECT EXISTS(SELECT 1 FROM assistant_threads WHERE id = ?)", threadID);
  if (!threadExists) return std::unexpected(threadExists.error());
  const AssistantMessageBody body{AssistantMessageBody::Post{reason}};
  // The text is made before the missing-thread case is decided, so a reason that cannot be written
  // as JSON fails the write even when its thread is gone.
  auto text = body.jsonText();
  if (!text) return std::unexpected(StoreWriteError(StoreWriteErrorKind::unwritableJson));
  if (!*threadExists) return {};
  // Sameness is judged on the exact JSON text within this one thread; the same reason in another
  // thread does not count.
  auto posted = selectsTrue(db, "SELECT EXISTS(SELECT 1 FROM assistant_messages WHERE thread_id = ? AND body = ?)",
                            threadID, *text);
  if (!posted) return std::unexpected(posted.error());
  if (*posted) return {};
  if (auto appended = appendAssistantMessage(db, threadID, AssistantMessageRole::nuvaro, body, now); !appended) {
    return std::unexpected(appended.error());
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, StoreWriteError> postMorningBrief(Store& store,
                                                                            const MorningBriefDraft& draft,
                                                                            platform::Date now) {
  // The time is converted before the write starts, so a date that cannot be stored fails without
  // touching the database.
  auto milliseconds = storedMilliseconds(now);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return store.write([&](Connection& db) -> std::expected<std::optional<std::string>, StoreWriteError> {
    auto select = db.prepare("SELECT MAX(brief_day) FROM assistant_threads WHERE kind = 'brief'");
    if (!select) return std::unexpected(select.error());
    auto latest = select->fetchOne([](platform::Statement& row) { return row.optionalText(0); });
    if (!latest) return std::unexpected(latest.error());
    // MAX over no brief threads still yields a row, holding null, which lets the first brief
    // through. Days compare as text: with "2024-05-02" stored, a draft for "2024-05-02" returns
    // none and one for "2024-05-03" goes on.
    if (*latest && **latest && !(draft.day > ***latest)) return std::optional<std::string>();

    std::string threadID = platform::UUID::random().text();
    // The thread row goes in before the message that refers to its id.
    if (auto inserted = db.run(
            "INSERT INTO assistant_threads (id, kind, brief_day, created_at, last_activity_at) VALUES (?, 'brief', ?, "
            "?, ?)",
            threadID, draft.day, *milliseconds, *milliseconds);
        !inserted) {
      return std::unexpected(inserted.error());
    }
    const AssistantMessageBody brief{AssistantMessageBody::Brief{draft.counts, draft.itemIDs}};
    if (auto appended = appendAssistantMessage(db, threadID, AssistantMessageRole::nuvaro, brief, now); !appended) {
      return std::unexpected(appended.error());
    }
    // The map is ordered by thread id, the order the reminders are posted in.
    for (const auto& [postThreadID, reason] : draft.posts) {
      if (auto posted = postReminder(db, postThreadID, reason, now); !posted) return std::unexpected(posted.error());
    }
    return std::optional(std::move(threadID));
  });
}

}  // namespace nuvaro::store
