// The assistant's thread list, messages, question scopes, changed events
// and related commitments.
#include <algorithm>

#include "store/reader/assistant_threads.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/reader/store_reader.h"
#include "store/schema/json_string_array.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using core::AssistantThreadKind;
using core::AssistantThreadMessage;
using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Cited segments are tested in slices of this many ids: SQLite refuses
// statements with too many placeholders.
constexpr std::size_t kSegmentIDsPerStatement = 500;

// Fourteen days, the window of related sessions without a counterpart.
constexpr std::int64_t kRelatedWindowMilliseconds = 1'209'600'000;

// What the list shows of each thread's messages, in one pass over them in
// the order of their index (thread, time, then insertion): the user's
// replies, the newest assistant time, the first words of the user's first
// message and the newest message's id. Threads without messages have no row.
constexpr std::string_view kThreadMessageFacts =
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

std::string buildThreadListSelect() {
  return std::string(kThreadMessageFacts) +
         "SELECT t.id, t.kind, t.created_at, t.last_activity_at, t.read_at, t.closed_at, t.brief_day,\n"
         "  a.id AS aid, a.text, a.status, a.segment_ids, a.owner, a.owner_speaker_key, a.due_text, a.due_at, "
         "a.snoozed_until,\n"
         "  s.id AS sid, s.title AS session_title, s.started_at,\n"
         "  (SELECT " +
         speakerNameSQL("ss") +
         " FROM session_speakers ss WHERE ss.session_id = a.session_id AND ss.speaker_key = COALESCE(\n"
         "    (SELECT mk.merged_into FROM session_speakers mk WHERE mk.session_id = a.session_id AND mk.speaker_key = "
         "a.owner_speaker_key),\n"
         "    a.owner_speaker_key)) AS owner_name,\n"
         "  coalesce(f.replies, 0) AS replies, f.last_nuvaro, f.first_words,\n"
         "  lm.id AS mid, lm.role AS mrole, lm.body AS mbody, lm.created_at AS mtime, ne.text AS newer_text,\n"
         "  t.automation_run_id AS rid, (SELECT r.automation_id FROM automation_runs r WHERE r.id = "
         "t.automation_run_id) AS raid\n"
         "FROM assistant_threads t\n"
         "LEFT JOIN message_facts f ON f.thread_id = t.id\n"
         "LEFT JOIN events ne ON ne.id = t.newer_event_id\n"
         "LEFT JOIN action_items a ON a.id = t.action_item_id\n"
         "LEFT JOIN sessions s ON s.id = a.session_id\n"
         "LEFT JOIN assistant_messages lm ON lm.id = f.newest_id";
}

std::optional<platform::Date> optionalDate(const std::optional<std::int64_t>& milliseconds) {
  if (!milliseconds) return std::nullopt;
  return platform::dateFromMillisecondsSince1970(*milliseconds);
}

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
std::expected<std::optional<AssistantThreadMessage>, SqlError> threadMessageFromRow(const Statement& row,
                                                                                  const MessageColumns& columns) {
  auto bodyText = row.text(columns.body);
  if (!bodyText) return std::unexpected(bodyText.error());
  auto roleText = row.text(columns.role);
  if (!roleText) return std::unexpected(roleText.error());
  auto body = AssistantMessageBody::fromJsonText(*bodyText);
  auto role = core::assistantMessageRoleFromRawValue(*roleText);
  if (!body || !role) return std::optional<AssistantThreadMessage>();
  auto id = row.text(columns.id);
  if (!id) return std::unexpected(id.error());
  auto threadID = row.text(columns.threadID);
  if (!threadID) return std::unexpected(threadID.error());
  auto createdAt = row.int64(columns.createdAt);
  if (!createdAt) return std::unexpected(createdAt.error());
  return AssistantThreadMessage{std::move(*id), std::move(*threadID), *role, std::move(*body),
                                platform::dateFromMillisecondsSince1970(*createdAt)};
}

std::expected<AssistantCommitment, SqlError> commitmentFromThreadRow(const Statement& row) {
  // The row's "id" is the thread's; the item's own id is "aid".
  auto item = actionItemFromRow(row, true);
  if (!item) return std::unexpected(item.error());
  auto itemID = row.text("aid");
  if (!itemID) return std::unexpected(itemID.error());
  item->id = std::move(*itemID);
  AssistantCommitment commitment;
  commitment.item = std::move(*item);
  auto snoozedUntil = row.optionalInt64("snoozed_until");
  if (!snoozedUntil) return std::unexpected(snoozedUntil.error());
  commitment.snoozedUntil = optionalDate(*snoozedUntil);
  auto sessionID = row.optionalText("sid");
  if (!sessionID) return std::unexpected(sessionID.error());
  commitment.sessionID = sessionID->value_or("");
  auto title = row.optionalText("session_title");
  if (!title) return std::unexpected(title.error());
  commitment.sessionTitle = std::move(*title);
  auto startedAt = row.optionalInt64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  commitment.sessionStartedAt = platform::dateFromMillisecondsSince1970(startedAt->value_or(0));
  auto ownerName = row.optionalText("owner_name");
  if (!ownerName) return std::unexpected(ownerName.error());
  if (*ownerName && !(*ownerName)->empty()) commitment.ownerName = std::move(*ownerName);
  return commitment;
}

std::expected<std::string, SqlError> textOrEmpty(const Statement& row, std::string_view column) {
  auto text = row.optionalText(column);
  if (!text) return std::unexpected(text.error());
  return text->value_or("");
}

std::expected<AssistantThreadSummary, SqlError> threadSummaryFromRow(const Statement& row) {
  AssistantThreadSummary summary;
  auto kindText = row.text("kind");
  if (!kindText) return std::unexpected(kindText.error());
  summary.kind = core::assistantThreadKindFromRawValue(*kindText).value_or(AssistantThreadKind::question);

  auto itemID = row.isNull("aid");
  if (!itemID) return std::unexpected(itemID.error());
  if (!*itemID) {
    auto commitment = commitmentFromThreadRow(row);
    if (!commitment) return std::unexpected(commitment.error());
    summary.commitment = std::move(*commitment);
  }

  auto noMessage = row.isNull("mid");
  if (!noMessage) return std::unexpected(noMessage.error());
  if (!*noMessage) {
    auto message = threadMessageFromRow(row, MessageColumns{"mid", "id", "mrole", "mbody", "mtime"});
    if (!message) return std::unexpected(message.error());
    summary.lastMessage = std::move(*message);
  }

  std::expected<std::string, SqlError> title;
  switch (summary.kind) {
    case AssistantThreadKind::commitment:
      title = summary.commitment ? summary.commitment->item.text : std::string();
      break;
    case AssistantThreadKind::brief:
      title = textOrEmpty(row, "brief_day");
      break;
    case AssistantThreadKind::question:
      title = textOrEmpty(row, "first_words");
      break;
    case AssistantThreadKind::eventChange:
      title = textOrEmpty(row, "newer_text");
      break;
    case AssistantThreadKind::workflowRun:
      title = std::string();
      break;
  }
  if (!title) return std::unexpected(title.error());
  summary.title = std::move(*title);

  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  summary.id = std::move(*id);
  auto lastActivity = row.int64("last_activity_at");
  if (!lastActivity) return std::unexpected(lastActivity.error());
  summary.lastActivityAt = platform::dateFromMillisecondsSince1970(*lastActivity);
  auto replies = row.int64("replies");
  if (!replies) return std::unexpected(replies.error());
  summary.replyCount = *replies;
  auto closedAt = row.isNull("closed_at");
  if (!closedAt) return std::unexpected(closedAt.error());
  summary.isClosed = !*closedAt;

  auto lastNuvaro = row.optionalInt64("last_nuvaro");
  if (!lastNuvaro) return std::unexpected(lastNuvaro.error());
  auto readAt = row.optionalInt64("read_at");
  if (!readAt) return std::unexpected(readAt.error());
  summary.isUnread = *lastNuvaro && readAt->value_or(0) < **lastNuvaro;

  summary.awaitsAnswer = summary.lastMessage && summary.lastMessage->body.asksUser();

  auto runID = row.optionalText("rid");
  if (!runID) return std::unexpected(runID.error());
  summary.automationRunID = std::move(*runID);
  auto automationID = row.optionalText("raid");
  if (!automationID) return std::unexpected(automationID.error());
  summary.automationID = std::move(*automationID);
  return summary;
}

std::expected<std::optional<ChangedEvent>, SqlError> changedEvent(Connection& connection, std::string_view column,
                                                                  std::string_view threadID) {
  const std::string sql =
      "SELECT e.id, e.text, s.id AS sid, s.title, s.started_at,\n"
      "  (SELECT json_group_array(es.segment_id) FROM event_segments es WHERE es.event_id = e.id) AS segments\n"
      "FROM assistant_threads t JOIN events e ON e.id = t." +
      std::string(column) + " JOIN sessions s ON s.id = e.session_id\nWHERE t.id = ?";
  auto select = connection.prepare(sql, threadID);
  if (!select) return std::unexpected(select.error());
  return select->fetchOne([](Statement& row) -> std::expected<ChangedEvent, SqlError> {
    ChangedEvent event;
    auto text = row.text("text");
    if (!text) return std::unexpected(text.error());
    event.text = std::move(*text);
    auto sessionID = row.text("sid");
    if (!sessionID) return std::unexpected(sessionID.error());
    event.sessionID = std::move(*sessionID);
    auto title = row.optionalText("title");
    if (!title) return std::unexpected(title.error());
    event.sessionTitle = std::move(*title);
    auto startedAt = row.int64("started_at");
    if (!startedAt) return std::unexpected(startedAt.error());
    event.sessionStartedAt = platform::dateFromMillisecondsSince1970(*startedAt);
    auto segments = row.optionalText("segments");
    if (!segments) return std::unexpected(segments.error());
    event.segmentIDs = decodeJSONStringArray(segments->value_or(""));
    return event;
  });
}

// A selector of the sessions related to `sessionID`: those with its
// counterpart, or without one those of the fourteen days up to its start;
// none for an unknown session.
std::expected<std::optional<SqlCondition>, SqlError> relatedSessions(Connection& connection,
                                                                     std::string_view sessionID) {
  auto select = connection.prepare("SELECT counterpart, started_at FROM sessions WHERE id = ?", sessionID);
  if (!select) return std::unexpected(select.error());
  return select->fetchOne([&](Statement& row) -> std::expected<SqlCondition, SqlError> {
    auto counterpart = row.optionalText(0);
    if (!counterpart) return std::unexpected(counterpart.error());
    auto startedAt = row.int64(1);
    if (!startedAt) return std::unexpected(startedAt.error());
    if (*counterpart && !(*counterpart)->empty()) {
      return SqlCondition{"SELECT id FROM sessions WHERE counterpart = ? AND id != ?",
                          {std::move(**counterpart), std::string(sessionID)}};
    }
    return SqlCondition{"SELECT id FROM sessions WHERE started_at BETWEEN ? AND ? AND id != ?",
                        {*startedAt - kRelatedWindowMilliseconds, *startedAt, std::string(sessionID)}};
  });
}

}  // namespace

const std::string& threadListSelect() {
  static const std::string sql = buildThreadListSelect();
  return sql;
}

core::AssistantState AssistantThreadSummary::state(platform::Date now, const platform::Calendar& calendar) const {
  using core::AssistantState;
  const AssistantState closed{AssistantState::Closed{std::nullopt}};
  switch (kind) {
    case AssistantThreadKind::commitment:
      if (!commitment) return closed;
      return AssistantState::forCommitment(commitment->item, commitment->snoozedUntil, isClosed, awaitsAnswer, now,
                                           calendar);
    case AssistantThreadKind::brief:
      return AssistantState{AssistantState::Brief{}};
    case AssistantThreadKind::question:
      return isClosed ? closed : AssistantState{AssistantState::Question{}};
    case AssistantThreadKind::eventChange:
      return isClosed ? closed : AssistantState{AssistantState::EventChange{}};
    case AssistantThreadKind::workflowRun:
      break;
  }
  return isClosed ? closed : AssistantState{AssistantState::WorkflowRun{}};
}

std::int64_t AssistantThreadSummary::needsActionCount(std::span<const AssistantThreadSummary> summaries,
                                                      platform::Date now, const platform::Calendar& calendar) {
  return std::ranges::count_if(summaries, [&](const AssistantThreadSummary& summary) {
    return summary.kind == AssistantThreadKind::commitment && summary.state(now, calendar).needsAction();
  });
}

std::expected<bool, SqlError> citedSegmentsVisible(const AssistantMessageBody& body, Connection& connection) {
  const auto* seemsDone = std::get_if<AssistantMessageBody::SeemsDone>(&body.value);
  if (seemsDone == nullptr) return true;
  const std::vector<std::string>& ids = seemsDone->segmentIDs;
  for (std::size_t start = 0; start < ids.size(); start += kSegmentIDsPerStatement) {
    const std::size_t count = std::min(kSegmentIDsPerStatement, ids.size() - start);
    std::string sql =
        "SELECT EXISTS(SELECT 1 FROM transcript_segments g JOIN sessions x ON x.id = g.session_id\n  WHERE g.id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    sql += "))";
    auto select = connection.prepare(sql);
    if (!select) return std::unexpected(select.error());
    for (std::size_t i = 0; i < count; ++i) {
      if (auto bound = select->bind(static_cast<int>(i + 1), ids[start + i]); !bound) {
        return std::unexpected(bound.error());
      }
    }
    auto found = select->fetchOne([](Statement& row) { return row.optionalBoolean(0); });
    if (!found) return std::unexpected(found.error());
    if (*found && **found && ***found) return true;
  }
  return false;
}

std::expected<std::vector<AssistantThreadSummary>, SqlError> threadSummaries(Connection& connection,
                                                                           const ThreadListNarrowing& narrowing) {
  std::string sql = threadListSelect();
  if (!narrowing.condition.sql.empty()) sql += " WHERE " + narrowing.condition.sql;
  sql += " ORDER BY " + (narrowing.order.empty() ? std::string(kNewestActivityFirst) : narrowing.order);
  auto select = connection.prepare(sql);
  if (!select) return std::unexpected(select.error());
  if (auto bound = bindArguments(*select, narrowing.condition.arguments); !bound) return std::unexpected(bound.error());
  auto summaries = select->fetchAll(threadSummaryFromRow);
  if (!summaries) return std::unexpected(summaries.error());
  for (AssistantThreadSummary& summary : *summaries) {
    if (!summary.lastMessage) continue;
    auto visible = citedSegmentsVisible(summary.lastMessage->body, connection);
    if (!visible) return std::unexpected(visible.error());
    if (!*visible) {
      summary.lastMessage.reset();
      summary.awaitsAnswer = false;
    }
  }
  return summaries;
}

std::expected<std::vector<AssistantThreadSummary>, SqlError> assistantThreadList(
    Connection& connection, const std::optional<std::string>& search) {
  ThreadListNarrowing narrowing;
  if (search && !search->empty()) {
    const std::string pattern = likeContainsPattern(*search);
    narrowing.condition = {
        "(a.text LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM assistant_messages m WHERE m.thread_id = t.id AND "
        "m.text LIKE ? ESCAPE '\\'))",
        {pattern, pattern}};
  }
  return threadSummaries(connection, narrowing);
}

std::expected<std::vector<AssistantThreadSummary>, SqlError> StoreReader::assistantThreads(
    const std::optional<std::string>& search) const {
  return read([&](Connection& connection) { return assistantThreadList(connection, search); });
}

platform::AsyncStream<std::vector<AssistantThreadSummary>> StoreReader::observeAssistantThreads(
    const std::optional<std::string>& search) const {
  return observe<std::vector<AssistantThreadSummary>>(
      [search](Connection& connection) { return assistantThreadList(connection, search); });
}

std::expected<std::vector<AssistantThreadMessage>, SqlError> StoreReader::assistantMessages(
    std::string_view threadID) const {
  return read([&](Connection& connection) -> std::expected<std::vector<AssistantThreadMessage>, SqlError> {
    auto select =
        connection.prepare("SELECT * FROM assistant_messages WHERE thread_id = ? ORDER BY created_at, rowid", threadID);
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll([](Statement& row) { return threadMessageFromRow(row, MessageColumns{}); });
    if (!rows) return std::unexpected(rows.error());
    std::vector<AssistantThreadMessage> messages;
    for (auto& message : *rows) {
      if (!message) continue;
      auto visible = citedSegmentsVisible(message->body, connection);
      if (!visible) return std::unexpected(visible.error());
      if (*visible) messages.push_back(std::move(*message));
    }
    return messages;
  });
}

std::expected<std::optional<QuestionScope>, SqlError> StoreReader::questionScope(std::string_view threadID) const {
  return read([&](Connection& connection) -> std::expected<std::optional<QuestionScope>, SqlError> {
    auto select = connection.prepare(
        "SELECT scope, answer_target FROM assistant_threads WHERE id = ? AND kind = 'question'", threadID);
    if (!select) return std::unexpected(select.error());
    return select->fetchOne([](Statement& row) -> std::expected<QuestionScope, SqlError> {
      auto scope = row.optionalText(0);
      if (!scope) return std::unexpected(scope.error());
      auto target = row.optionalText(1);
      if (!target) return std::unexpected(target.error());
      return QuestionScope{std::move(*scope), std::move(*target)};
    });
  });
}

std::expected<std::optional<ChangedEvents>, SqlError> StoreReader::changedEvents(std::string_view threadID) const {
  return read([&](Connection& connection) -> std::expected<std::optional<ChangedEvents>, SqlError> {
    auto older = changedEvent(connection, "older_event_id", threadID);
    if (!older) return std::unexpected(older.error());
    auto newer = changedEvent(connection, "newer_event_id", threadID);
    if (!newer) return std::unexpected(newer.error());
    if (!*older || !*newer) return std::optional<ChangedEvents>();
    return std::optional(ChangedEvents{std::move(**older), std::move(**newer)});
  });
}

std::expected<std::vector<AssistantCommitment>, SqlError> StoreReader::relatedCommitments(
    std::string_view sessionID) const {
  return read([&](Connection& connection) -> std::expected<std::vector<AssistantCommitment>, SqlError> {
    auto related = relatedSessions(connection, sessionID);
    if (!related) return std::unexpected(related.error());
    if (!*related) return std::vector<AssistantCommitment>();
    // The ten open items of related sessions, newest session first and in
    // list order within one, found from the sessions' items rather than by a
    // walk over every thread; a status text the list does not know reads as
    // open, so only the known others are left out here.
    ThreadListNarrowing narrowing;
    narrowing.condition.sql =
        "t.id IN (SELECT th.id FROM assistant_threads th JOIN action_items ai ON ai.id = th.action_item_id "
        "WHERE ai.status NOT IN (?, ?) AND ai.session_id IN (" + (*related)->sql + "))";
    narrowing.condition.arguments = {std::string(core::rawValue(core::ActionStatus::done)),
                                     std::string(core::rawValue(core::ActionStatus::dismissed))};
    for (SqlArgument& argument : (*related)->arguments) narrowing.condition.arguments.push_back(std::move(argument));
    narrowing.order = "s.started_at DESC, " + std::string(kNewestActivityFirst) + " LIMIT 10";
    auto summaries = threadSummaries(connection, narrowing);
    if (!summaries) return std::unexpected(summaries.error());
    std::vector<AssistantCommitment> commitments;
    for (AssistantThreadSummary& summary : *summaries) {
      if (summary.commitment && summary.commitment->item.status == core::ActionStatus::open) {
        commitments.push_back(std::move(*summary.commitment));
      }
    }
    return commitments;
  });
}

}  // namespace nuvaro::store
