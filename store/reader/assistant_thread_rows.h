// What the thread list's two reads share: the values a summary is made of,
// the summary made from them, a message read from a row, and the step that
// hides a newest seems-done remark whose segments are gone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/assistant_message.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "store/reader/assistant_threads.h"

namespace nuvaro::store {

// The names of the message columns in a row that carries one message.
struct MessageColumns {
  std::string_view id = "id";
  std::string_view threadID = "thread_id";
  std::string_view role = "role";
  std::string_view body = "body";
  std::string_view createdAt = "created_at";
};

// The message of a row; none when its body does not decode or its role is
// neither "nuvaro" nor "user".
std::expected<std::optional<core::AssistantThreadMessage>, platform::SqlError> threadMessageFromRow(
    const platform::Statement& row, const MessageColumns& columns);

// The message of stored values, as threadMessageFromRow reads them.
std::optional<core::AssistantThreadMessage> threadMessageOf(std::string id, std::string threadID,
                                                            std::string_view role, std::string_view body,
                                                            std::int64_t createdAt);

// What the list shows of each thread's messages, in one pass over them in
// the order of their index (thread, time, then insertion): the user's
// replies, the newest assistant time, the first words of the user's first
// message and the newest message's id. Threads without messages have no row.
inline constexpr std::string_view kThreadMessageFacts =
    "WITH ordered_messages AS (\n"
    "  SELECT thread_id, id, role, text, created_at, row_number() OVER thread_order AS position,\n"
    "    count(*) OVER (PARTITION BY thread_id) AS in_thread,\n"
    "    sum(role = 'user') OVER (thread_order ROWS UNBOUNDED PRECEDING) AS user_position\n"
    "  FROM assistant_messages WINDOW thread_order AS (PARTITION BY thread_id ORDER BY created_at, rowid)),\n"
    "message_facts AS (\n"
    "  SELECT thread_id, sum(role = 'user') AS replies,\n"
    "    max(CASE WHEN role = 'nuvaro' THEN created_at END) AS last_nuvaro,\n"
    "    max(CASE WHEN role = 'user' AND user_position = 1 THEN text END) AS first_words,\n"
    "    max(CASE WHEN position = in_thread THEN id END) AS newest_id\n"
    "  FROM ordered_messages GROUP BY thread_id)\n";

// A thread as stored, with what its messages, newer event and workflow run
// add, before it becomes a summary.
struct ThreadFacts {
  std::string id;
  std::string kind;  // the stored text
  std::int64_t lastActivityAt = 0;
  std::optional<std::int64_t> readAt;
  bool isClosed = false;
  std::optional<std::string> briefDay;
  std::int64_t replies = 0;  // the user's messages
  std::optional<std::int64_t> lastNuvaro;  // the assistant's newest message time
  std::optional<std::string> firstWords;  // the user's first message
  std::optional<core::AssistantThreadMessage> lastMessage;  // the newest, when it decodes
  std::optional<std::string> newerText;  // the newer event's text
  std::optional<std::string> automationRunID;
  std::optional<std::string> automationID;
};

// The summary of a thread and its commitment: the title chosen by kind, the
// unread and awaiting-answer marks.
AssistantThreadSummary threadSummaryOf(ThreadFacts facts, std::optional<AssistantCommitment> commitment);

// The same summary made in place: `summary` holds the thread's commitment,
// if any, and takes the rest from `facts`, whose texts move into it.
void completeThreadSummary(ThreadFacts&& facts, AssistantThreadSummary& summary);

// The owner's name as a commitment shows it: none for a NULL or empty name.
std::optional<std::string> shownOwnerName(std::optional<std::string> name);

// Leaves out the newest message, and the wait for an answer, of every
// summary whose newest message is a seems-done remark that no longer cites
// a segment of a session. Fails with the database's error.
std::expected<void, platform::SqlError> hideGoneSeemsDone(std::vector<AssistantThreadSummary>& summaries,
                                                          platform::Connection& connection);

// How the list reads the rows that its threads join from another table.
enum class JoinedRows {
  chosen,    // looked up by key when they are few beside the table's rows, else read with the whole table
  scanned,   // always read with the whole table, in its order
  lookedUp,  // always looked up by key
};

// The whole thread list, or the threads that meet `threadCondition` (over
// the alias t, the thread, alone), newest activity first, as the list's
// statement gives them, but read in one pass over each table that the
// statement joins (or by key, for a few rows of a large table) rather than
// by look-ups per thread. Fails with the database's error.
std::expected<std::vector<AssistantThreadSummary>, platform::SqlError> threadListByTables(
    platform::Connection& connection, const SqlCondition& threadCondition,
    JoinedRows joinedRows = JoinedRows::chosen);

}  // namespace nuvaro::store
