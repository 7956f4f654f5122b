// The one step through which every store write adds a message to an
// assistant thread, run inside the caller's write transaction.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/assistant/assistant_message.h"
#include "platform/sql/connection.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"

namespace nuvaro::store {

// Inserts a message with a new upper-case UUID id into thread `threadID`
// (its body's JSON text, its plain text or '' for bodies without one, `at` in
// milliseconds) and moves the thread's last activity to `at`. Returns the new
// id. Fails with `unwritableJson` when the body has no JSON text,
// `invalidDate` for an unusable `at`, or the database's error (a missing
// thread fails on its foreign key); the caller's transaction should then be
// rolled back.
std::expected<std::string, StoreWriteError> appendAssistantMessage(platform::Connection& db, std::string_view threadID,
                                                                   core::AssistantMessageRole role,
                                                                   const core::AssistantMessageBody& body,
                                                                   platform::Date at);

}  // namespace nuvaro::store
