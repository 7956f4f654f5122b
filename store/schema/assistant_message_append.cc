/*
 * Stores a message as a row and stamps its thread with the same millisecond value. The body and
 * the date are converted before the first statement, so input that cannot be stored fails with
 * nothing written.
 */
#include "store/schema/assistant_message_append.h"

#include "platform/uuid/uuid.h"

namespace nuvaro::store {

std::expected<std::string, StoreWriteError> appendAssistantMessage(platform::Connection& db, std::string_view threadID,
                                                                   core::AssistantMessageRole role,
                                                                   const core::AssistantMessageBody& body,
                                                                   platform::Date at) {
  auto json = body.jsonText();
  if (!json) return std::unexpected(StoreWriteError(StoreWriteErrorKind::unwritableJson));
  const auto milliseconds = storedMilliseconds(at);
  if (!milliseconds) return std::unexpected(milliseconds.error());

  std::string id = platform::UUID::random().text();
  const std::string_view roleText = core::rawValue(role);
  if (auto inserted = db.run(
          "INSERT INTO assistant_messages (id, thread_id, role, body, text, created_at) VALUES (?, ?, ?, ?, ?, ?)", id,
          threadID, roleText, *json, body.plainText(), *milliseconds);
      !inserted) {
    return std::unexpected(inserted.error());
  }
  // An UPDATE that matches no row still succeeds in SQLite, so this step would not notice a
  // missing thread. The insert has to come first, as its foreign key does.
  if (auto touched = db.run("UPDATE assistant_threads SET last_activity_at = ? WHERE id = ?", *milliseconds, threadID);
      !touched) {
    return std::unexpected(touched.error());
  }
  return id;
}

}  // namespace nuvaro::store
