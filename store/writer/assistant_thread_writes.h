// The assistant's thread writes beside commitment changes and briefs:
// reading a thread, the life of question threads, closing out questions
// whose answer never came, and the remark that a commitment seems done.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Marks thread `threadID` (of any kind) read at `at`; a missing id changes
// nothing. Fails with `invalidDate` or the database's error.
std::expected<void, StoreWriteError> markThreadRead(Store& store, std::string_view threadID, platform::Date at);

// Opens a question thread, read and open at `now`, with the host's scope and
// answer target stored as given, linked to those of `sessionIDs` that exist.
// Returns the new thread's id. Fails with `invalidDate` or the database's error.
std::expected<std::string, StoreWriteError> openQuestionThread(Store& store, const std::optional<std::string>& scope,
                                                               const std::optional<std::string>& answerTarget,
                                                               const std::set<std::string>& sessionIDs,
                                                               platform::Date now);

// Links thread `threadID` to those of `sessionIDs` that exist; links that
// exist stay. Fails with the database's error (a missing thread fails on its
// foreign key).
std::expected<void, platform::SqlError> addThreadSessions(Store& store, std::string_view threadID,
                                                          const std::set<std::string>& sessionIDs);

// Sets the answer target of thread `threadID`, whatever its kind. Fails with
// the database's error.
std::expected<void, platform::SqlError> setAnswerTarget(Store& store, std::string_view threadID,
                                                        std::string_view answerTarget);

// Gives every question thread whose newest message is the user's an
// interrupted answer at `now`. Returns how many threads it marked. Fails with
// the write's error, and then marks none.
std::expected<std::int64_t, StoreWriteError> interruptUnansweredQuestions(Store& store, platform::Date now);

// Closes thread `threadID` at `at`, or reopens it when `closed` is false.
// Fails with `invalidDate` or the database's error.
std::expected<void, StoreWriteError> closeThread(Store& store, std::string_view threadID, bool closed,
                                                 platform::Date at);

// Deletes question thread `threadID` with its messages and links. True when
// one was deleted; threads of other kinds are left alone (false). Fails with
// the database's error.
std::expected<bool, platform::SqlError> deleteQuestionThread(Store& store, std::string_view threadID);

// Posts into item `itemID`'s commitment thread that session `sessionID`
// (with the evidence `segmentIDs`) suggests it is done, unless the thread
// already says so about that session. True when posted; false too when the
// item has no commitment thread. Fails with the write's error.
std::expected<bool, StoreWriteError> postSeemsDone(Store& store, std::string_view itemID, std::string_view sessionID,
                                                   std::span<const std::string> segmentIDs, platform::Date now);

}  // namespace nuvaro::store
