// The assistant's threads as the host's assistant view reads them: thread
// summaries with their commitments, the two sides of an event change, feed
// updates, and the reads shared by the thread list and the updates feed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/assistant/assistant_message.h"
#include "core/assistant/assistant_payloads.h"
#include "core/assistant/assistant_state.h"
#include "core/intelligence/action_item.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "store/schema/sql_condition.h"

namespace nuvaro::store {

// The commitment behind a commitment thread, with the session it was said in.
struct AssistantCommitment {
  core::ActionItem item;
  std::optional<platform::Date> snoozedUntil;
  std::string sessionID;
  std::optional<std::string> sessionTitle;
  platform::Date sessionStartedAt = 0;
  std::optional<std::string> ownerName;  // the owner's shown name in that session; never empty
  bool operator==(const AssistantCommitment&) const = default;
};

// One thread of the assistant's list, identified by `id`.
struct AssistantThreadSummary {
  std::string id;
  core::AssistantThreadKind kind = core::AssistantThreadKind::question;
  std::string title;
  platform::Date lastActivityAt = 0;
  bool isUnread = false;  // the assistant wrote into it after the user last read it
  std::int64_t replyCount = 0;  // the user's messages
  bool isClosed = false;
  std::optional<core::AssistantThreadMessage> lastMessage;
  std::optional<AssistantCommitment> commitment;
  bool awaitsAnswer = false;  // the newest message asks the user for a day or whether it seems done
  std::optional<std::string> automationRunID;
  std::optional<std::string> automationID;

  // The thread's state at `now` in `calendar`'s days: a commitment's from its
  // item; a brief is always a brief; other kinds are closed when closed.
  core::AssistantState state(platform::Date now, const platform::Calendar& calendar) const;

  // How many commitment threads of `summaries` need action at `now`.
  static std::int64_t needsActionCount(std::span<const AssistantThreadSummary> summaries, platform::Date now,
                                       const platform::Calendar& calendar);

  bool operator==(const AssistantThreadSummary&) const = default;
};

// One side of an event change.
struct ChangedEvent {
  std::string text;
  std::string sessionID;
  std::optional<std::string> sessionTitle;
  platform::Date sessionStartedAt = 0;
  std::vector<std::string> segmentIDs;
  bool operator==(const ChangedEvent&) const = default;
};

struct ChangedEvents {
  ChangedEvent older;
  ChangedEvent newer;
  bool operator==(const ChangedEvents&) const = default;
};

// The host's texts of a question thread, stored as given.
struct QuestionScope {
  std::optional<std::string> scope;
  std::optional<std::string> answerTarget;
  bool operator==(const QuestionScope&) const = default;
};

// One entry of the assistant's updates feed.
struct AssistantUpdate {
  enum class Kind { commitment, seemsDone, eventChange };

  Kind kind = Kind::commitment;
  AssistantThreadSummary thread;
  std::optional<std::string> messageID;  // the seems-done message, for seemsDone only
  platform::Date createdAt = 0;
  bool isRead = false;
  bool operator==(const AssistantUpdate&) const = default;
};

// The thread list's statement before its search condition and order: one
// row per thread with its item, session, owner name, counts and newest
// message. Built once per process.
const std::string& threadListSelect();

// The thread list's order: newest activity first.
inline constexpr std::string_view kNewestActivityFirst = "t.last_activity_at DESC, t.id";

// A part of the thread list: the rows that meet `condition` (over the
// statement's tables: t the thread, a its item, s the item's session, lm the
// newest message; all rows when empty), in `order` (the list's when empty),
// which may end in a LIMIT.
struct ThreadListNarrowing {
  SqlCondition condition;
  std::string order;
};

// The summaries of the thread list's rows that `narrowing` keeps, as the
// whole list has them. Fails with the database's error.
std::expected<std::vector<AssistantThreadSummary>, platform::SqlError> threadSummaries(
    platform::Connection& connection, const ThreadListNarrowing& narrowing);

// The thread list, newest activity first, on the connection of the caller's
// read: every thread, or those whose item text or a message's plain text
// contains `search` literally (an empty search matches all). A newest
// message that is a seems-done remark whose cited segments are all gone is
// left out of its summary. Fails with the database's error.
std::expected<std::vector<AssistantThreadSummary>, platform::SqlError> assistantThreadList(
    platform::Connection& connection, const std::optional<std::string>& search);

// False for a seems-done body that cites no segment, or none that still
// exists in a session; true for every other body. Fails with the database's
// error.
std::expected<bool, platform::SqlError> citedSegmentsVisible(const core::AssistantMessageBody& body,
                                                             platform::Connection& connection);

}  // namespace nuvaro::store
