// A store with helpers to seed commitments and assistant threads and read
// their rows back, shared by the commitment, thread and brief tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/assistant/assistant_message.h"
#include "store/schema/assistant_message_append.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store::testing {

class AssistantFixture : public StoreFixture {
 protected:
  // An open action item of `session` (added when missing) with a commitment
  // thread of the same id plus "-t", created at kNow.
  void addCommitment(const std::string& item, const std::string& session = "S1", const std::string& status = "open",
                     const std::string& text = "send the deck") {
    if (count("SELECT COUNT(*) FROM sessions WHERE id = '" + session + "'") == 0) addSession(session, 0, 30);
    exec("INSERT INTO action_items (id, session_id, text, status) VALUES ('" + item + "', '" + session + "', '" +
         text + "', '" + status + "');"
         "INSERT INTO assistant_threads (id, kind, action_item_id, created_at, last_activity_at) VALUES ('" +
         item + "-t', 'commitment', '" + item + "', " + std::to_string(kNowMilliseconds) + ", " +
         std::to_string(kNowMilliseconds) + ");");
  }

  // A thread of `kind` without identifying columns, created at kNow plus `minutes`.
  void addThread(const std::string& id, const std::string& kind, std::int64_t minutes = 0) {
    const std::string at = std::to_string(kNowMilliseconds + minutes * 60'000);
    exec("INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES ('" + id + "', '" + kind +
         "', " + at + ", " + at + ")");
  }

  // Appends a message to `thread` `seconds` after kNow, returning its id.
  std::string addMessage(const std::string& thread, core::AssistantMessageRole role,
                         const core::AssistantMessageBody& body, double seconds = 0) {
    return valueOf(store().write([&](platform::Connection& db) {
      return appendAssistantMessage(db, thread, role, body, kNow + seconds);
    }));
  }

  // One column of one row as text ("NULL" for NULL, "" for no row).
  std::string column(const std::string& table, const std::string& id, const std::string& name) {
    auto values = texts("SELECT COALESCE(CAST(" + name + " AS TEXT), 'NULL') FROM " + table + " WHERE id = '" + id +
                        "'");
    return values.empty() ? std::string() : values.front();
  }

  // The message bodies of `thread` in insertion order.
  std::vector<std::string> bodies(const std::string& thread) {
    return texts("SELECT body FROM assistant_messages WHERE thread_id = '" + thread + "' ORDER BY rowid");
  }
};

inline core::AssistantMessageBody userText(std::string text) {
  return core::AssistantMessageBody{core::AssistantMessageBody::UserText{std::move(text)}};
}

inline core::AssistantMessageBody seemsDone(std::string session, std::vector<std::string> segments) {
  return core::AssistantMessageBody{core::AssistantMessageBody::SeemsDone{std::move(session), std::move(segments)}};
}

}  // namespace nuvaro::store::testing
