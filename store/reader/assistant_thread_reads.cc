// The assistant's thread list, messages, question scopes, changed events
// and related commitments.
#include <algorithm>

#include "store/reader/assistant_thread_rows.h"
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

// Starts from threads and LEFT JOINs the rest, so a thread with no item, session, message or newer
// event still yields its row, with NULLs there. The aliases aid, sid, mid and rid keep the several
// id columns apart, because the row readers look columns up by name and plain "id" is the
// thread's. The owner's name follows one merge step: if speaker B was merged into A, the inner
// select gives A and A's name is shown; for an unmerged speaker it gives NULL and COALESCE keeps
// the item's own key.
std::string buildThreadListSelect() {
  // The facts text is a WITH clause and has to come first in the statement; message_facts, joined
  // below as f, is defined there.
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

// Reads the item half of a list row. threadSummaryFromRow calls this once it has seen that aid is
// not NULL, since the item's columns come from a LEFT JOIN.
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
  // The session is LEFT JOINed too, so an item whose session row is missing still gives a
  // commitment, with an empty session ID, no title and a start of 0 milliseconds since 1970.
  commitment.sessionID = sessionID->value_or("");
  auto title = row.optionalText("session_title");
  if (!title) return std::unexpected(title.error());
  commitment.sessionTitle = std::move(*title);
  auto startedAt = row.optionalInt64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  commitment.sessionStartedAt = platform::dateFromMillisecondsSince1970(startedAt->value_or(0));
  auto ownerName = row.optionalText("owner_name");
  if (!ownerName) return std::unexpected(ownerName.error());
  // An empty stored name becomes none here, which keeps the rule that ownerName is never empty.
  commitment.ownerName = shownOwnerName(std::move(*ownerName));
  return commitment;
}

// The summary of one row of the list's statement.
std::expected<AssistantThreadSummary, SqlError> threadSummaryFromRow(const Statement& row) {
  // Columns are gathered into ThreadFacts first, and threadSummaryOf derives the title and the
  // marks from them, so those rules stay out of the row reading. The first column that fails to
  // read ends the row with its error.
  ThreadFacts facts;
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  facts.id = std::move(*id);
  auto kind = row.text("kind");
  if (!kind) return std::unexpected(kind.error());
  facts.kind = std::move(*kind);
  auto lastActivity = row.int64("last_activity_at");
  if (!lastActivity) return std::unexpected(lastActivity.error());
  facts.lastActivityAt = *lastActivity;
  auto readAt = row.optionalInt64("read_at");
  if (!readAt) return std::unexpected(readAt.error());
  facts.readAt = *readAt;
  auto open = row.isNull("closed_at");
  if (!open) return std::unexpected(open.error());
  // A thread is closed when closed_at holds a time; the time itself is not kept.
  facts.isClosed = !*open;
  auto briefDay = row.optionalText("brief_day");
  if (!briefDay) return std::unexpected(briefDay.error());
  facts.briefDay = std::move(*briefDay);
  // The statement coalesces the count to 0, so a thread without messages can be read here as a
  // plain integer.
  auto replies = row.int64("replies");
  if (!replies) return std::unexpected(replies.error());
  facts.replies = *replies;
  auto lastNuvaro = row.optionalInt64("last_nuvaro");
  if (!lastNuvaro) return std::unexpected(lastNuvaro.error());
  facts.lastNuvaro = *lastNuvaro;
  auto firstWords = row.optionalText("first_words");
  if (!firstWords) return std::unexpected(firstWords.error());
  facts.firstWords = std::move(*firstWords);
  auto noMessage = row.isNull("mid");
  if (!noMessage) return std::unexpected(noMessage.error());
  // mid is NULL for a thread without messages. The check has to come first, because
  // threadMessageFromRow reads its columns as required values.
  if (!*noMessage) {
    // The message's thread ID is taken from "id", the thread's own column, since the join already
    // ties the two. A message that does not decode leaves lastMessage empty, while replies and
    // last_nuvaro, computed in SQL, still count it.
    auto message = threadMessageFromRow(row, MessageColumns{"mid", "id", "mrole", "mbody", "mtime"});
    if (!message) return std::unexpected(message.error());
    facts.lastMessage = std::move(*message);
  }
  auto newerText = row.optionalText("newer_text");
  if (!newerText) return std::unexpected(newerText.error());
  facts.newerText = std::move(*newerText);
  auto runID = row.optionalText("rid");
  if (!runID) return std::unexpected(runID.error());
  facts.automationRunID = std::move(*runID);
  auto automationID = row.optionalText("raid");
  if (!automationID) return std::unexpected(automationID.error());
  facts.automationID = std::move(*automationID);

  std::optional<AssistantCommitment> commitment;
  auto noItem = row.isNull("aid");
  if (!noItem) return std::unexpected(noItem.error());
  if (!*noItem) {
    auto read = commitmentFromThreadRow(row);
    if (!read) return std::unexpected(read.error());
    commitment = std::move(*read);
  }
  return threadSummaryOf(std::move(facts), std::move(commitment));
}

// Reads one side of an event change. The inner joins mean that a missing thread, an unset event
// column, or an event or session that is gone all give no row, and so an empty optional rather
// than an error.
std::expected<std::optional<ChangedEvent>, SqlError> changedEvent(Connection& connection, std::string_view column,
                                                                  std::string_view threadID) {
  // A column name cannot be bound as a parameter, so it is spliced into the text. changedEvents
  // passes one of two literals; keep it to fixed names, and bind values such as the thread ID.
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
    // json_group_array gives "[]" for an event without segments, which decodes to an empty list.
    event.segmentIDs = decodeJSONStringArray(segments->value_or(""));
    return event;
  });
}

// A selector of the sessions related to `sessionID`: those with its
// counterpart, or without one those of the fourteen days up to its start;
// none for an unknown session.
std::expected<std::optional<SqlCondition>, SqlError> relatedSessions(Connection& connection,
                                                                     std::string_view sessionID) {
  // Builds the selector without running it: the result is a SELECT of session IDs with its
  // arguments, which relatedCommitments embeds as a subquery. Its placeholders and arguments must
  // therefore stay in the same order.
  auto select = connection.prepare("SELECT counterpart, started_at FROM sessions WHERE id = ?", sessionID);
  if (!select) return std::unexpected(select.error());
  return select->fetchOne([&](Statement& row) -> std::expected<SqlCondition, SqlError> {
    auto counterpart = row.optionalText(0);
    if (!counterpart) return std::unexpected(counterpart.error());
    auto startedAt = row.int64(1);
    if (!startedAt) return std::unexpected(startedAt.error());
    // An empty counterpart counts as none; matching on it would relate all sessions that have an
    // empty one.
    if (*counterpart && !(*counterpart)->empty()) {
      return SqlCondition{"SELECT id FROM sessions WHERE counterpart = ? AND id != ?",
                          {std::move(**counterpart), std::string(sessionID)}};
    }
    // BETWEEN includes both ends. For a session that started at 1,300,000,000 the range is
    // 90,400,000 to 1,300,000,000, so another session with the very same start is related, while
    // the id test leaves out the session itself.
    return SqlCondition{"SELECT id FROM sessions WHERE started_at BETWEEN ? AND ? AND id != ?",
                        {*startedAt - kRelatedWindowMilliseconds, *startedAt, std::string(sessionID)}};
  });
}

}  // namespace

const std::string& threadListSelect() {
  // A function-local static is initialized once, even with concurrent first calls, and the
  // returned reference stays valid while the program runs. Callers copy the text before adding to
  // it.
  static const std::string sql = buildThreadListSelect();
  return sql;
}

core::AssistantState AssistantThreadSummary::state(platform::Date now, const platform::Calendar& calendar) const {
  using core::AssistantState;
  const AssistantState closed{AssistantState::Closed{std::nullopt}};
  switch (kind) {
    case AssistantThreadKind::commitment:
      // The item can be missing although the kind says commitment, and its state cannot be worked
      // out without it, so such a thread reads as closed.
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
      // Leaves the switch for the return below it, which also gives a result for a kind value
      // outside the listed cases.
      break;
  }
  return isClosed ? closed : AssistantState{AssistantState::WorkflowRun{}};
}

std::int64_t AssistantThreadSummary::needsActionCount(std::span<const AssistantThreadSummary> summaries,
                                                      platform::Date now, const platform::Calendar& calendar) {
  return std::ranges::count_if(summaries, [&](const AssistantThreadSummary& summary) {
    // The kind is tested first, so the state is worked out for commitment threads alone.
    return summary.kind == AssistantThreadKind::commitment && summary.state(now, calendar).needsAction();
  });
}

// Looks for one surviving segment and stops at the first slice that has one. Bodies other than
// seems-done return before any query. With no cited IDs the loop does not run and the result is
// false. The join to sessions means that a segment whose session row is gone does not count.
std::expected<bool, SqlError> citedSegmentsVisible(const AssistantMessageBody& body, Connection& connection) {
  const auto* seemsDone = std::get_if<AssistantMessageBody::SeemsDone>(&body.value);
  if (seemsDone == nullptr) return true;
  const std::vector<std::string>& ids = seemsDone->segmentIDs;
  for (std::size_t start = 0; start < ids.size(); start += kSegmentIDsPerStatement) {
    // The last slice takes what is left: 1,200 IDs are tested as 500, 500 and 200.
    const std::size_t count = std::min(kSegmentIDsPerStatement, ids.size() - start);
    std::string sql =
        "SELECT EXISTS(SELECT 1 FROM transcript_segments g JOIN sessions x ON x.id = g.session_id\n  WHERE g.id IN (";
    // Writes one placeholder for each ID of the slice, so a count of 3 gives "?, ?, ?". The
    // statement is built anew for each slice because the last may be shorter.
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    sql += "))";
    auto select = connection.prepare(sql);
    if (!select) return std::unexpected(select.error());
    for (std::size_t i = 0; i < count; ++i) {
      // SQLite numbers parameters from 1 and the slice is offset by start: in the second slice, i
      // = 0 binds ids[500] to parameter 1.
      if (auto bound = select->bind(static_cast<int>(i + 1), ids[start + i]); !bound) {
        return std::unexpected(bound.error());
      }
    }
    auto found = select->fetchOne([](Statement& row) { return row.optionalBoolean(0); });
    if (!found) return std::unexpected(found.error());
    // The three steps ask whether there is a row, whether its value is not NULL, and whether that
    // value is true.
    if (*found && **found && ***found) return true;
  }
  return false;
}

std::expected<std::vector<AssistantThreadSummary>, SqlError> threadSummaries(Connection& connection,
                                                                           const ThreadListNarrowing& narrowing) {
  // Takes a copy, as the shared statement text must stay unchanged for later calls.
  std::string sql = threadListSelect();
  if (!narrowing.condition.sql.empty()) sql += " WHERE " + narrowing.condition.sql;
  // The parentheses are needed because + binds tighter than ?:. The order has no arguments of its
  // own, so the condition's arguments are the statement's full set, bound in the order of its
  // placeholders.
  sql += " ORDER BY " + (narrowing.order.empty() ? std::string(kNewestActivityFirst) : narrowing.order);
  auto select = connection.prepare(sql);
  if (!select) return std::unexpected(select.error());
  if (auto bound = bindArguments(*select, narrowing.condition.arguments); !bound) return std::unexpected(bound.error());
  auto summaries = select->fetchAll(threadSummaryFromRow);
  if (!summaries) return std::unexpected(summaries.error());
  // Runs after the rows are fetched and changes summaries without removing them, so the number and
  // order of threads stay as SQL gave them.
  if (auto hidden = hideGoneSeemsDone(*summaries, connection); !hidden) return std::unexpected(hidden.error());
  return summaries;
}

std::expected<std::vector<AssistantThreadSummary>, SqlError> assistantThreadList(
    Connection& connection, const std::optional<std::string>& search) {
  SqlCondition threads;
  if (search && !search->empty()) {
    // A thread whose item's text, or one of whose messages' plain text,
    // contains the search: both sets found once, in one pass each.
    const std::string pattern = likeContainsPattern(*search);
    // The pattern is passed twice, once for each placeholder. The outer parentheses keep the OR
    // together if the text is combined with other conditions. It names just the alias t, as
    // threadListByTables requires. A thread without an item has a NULL action_item_id and can
    // still match through its messages.
    threads = {"(t.action_item_id IN (SELECT id FROM action_items WHERE text LIKE ? ESCAPE '\\') OR t.id IN "
               "(SELECT thread_id FROM assistant_messages WHERE text LIKE ? ESCAPE '\\'))",
               {pattern, pattern}};
  }
  return threadListByTables(connection, threads);
}

std::expected<std::vector<AssistantThreadSummary>, SqlError> StoreReader::assistantThreads(
    const std::optional<std::string>& search) const {
  return read([&](Connection& connection) { return assistantThreadList(connection, search); });
}

platform::AsyncStream<std::vector<AssistantThreadSummary>> StoreReader::observeAssistantThreads(
    const std::optional<std::string>& search) const {
  // The search is captured by value because the stream can run the query again after this call has
  // returned, when the caller's string may be gone.
  return observe<std::vector<AssistantThreadSummary>>(
      [search](Connection& connection) { return assistantThreadList(connection, search); });
}

std::expected<std::vector<AssistantThreadMessage>, SqlError> StoreReader::assistantMessages(
    std::string_view threadID) const {
  return read([&](Connection& connection) -> std::expected<std::vector<AssistantThreadMessage>, SqlError> {
    // rowid settles messages with the same created_at. This is the order kThreadMessageFacts uses,
    // so the last row here is the one the list takes as newest.
    auto select =
        connection.prepare("SELECT * FROM assistant_messages WHERE thread_id = ? ORDER BY created_at, rowid", threadID);
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll([](Statement& row) { return threadMessageFromRow(row, MessageColumns{}); });
    if (!rows) return std::unexpected(rows.error());
    std::vector<AssistantThreadMessage> messages;
    for (auto& message : *rows) {
      // A message that does not decode is skipped, so one such row does not make the whole thread
      // unreadable.
      if (!message) continue;
      // Older seems-done remarks are tested as well, whereas the list tests just the newest
      // message of a thread.
      auto visible = citedSegmentsVisible(message->body, connection);
      if (!visible) return std::unexpected(visible.error());
      if (*visible) messages.push_back(std::move(*message));
    }
    return messages;
  });
}

std::expected<std::optional<QuestionScope>, SqlError> StoreReader::questionScope(std::string_view threadID) const {
  return read([&](Connection& connection) -> std::expected<std::optional<QuestionScope>, SqlError> {
    // The kind is part of the condition, so an unknown thread and a thread of another kind both
    // give an empty result. A question thread with NULL columns instead gives a QuestionScope
    // whose fields are empty.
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
    // Both sides are fetched inside one read, on the same connection.
    auto older = changedEvent(connection, "older_event_id", threadID);
    if (!older) return std::unexpected(older.error());
    auto newer = changedEvent(connection, "newer_event_id", threadID);
    if (!newer) return std::unexpected(newer.error());
    // A change is shown with both sides or not at all: if either event or its session is gone, the
    // result is empty, not an error.
    if (!*older || !*newer) return std::optional<ChangedEvents>();
    return std::optional(ChangedEvents{std::move(**older), std::move(**newer)});
  });
}

std::expected<std::vector<AssistantCommitment>, SqlError> StoreReader::relatedCommitments(
    std::string_view sessionID) const {
  return read([&](Connection& connection) -> std::expected<std::vector<AssistantCommitment>, SqlError> {
    auto related = relatedSessions(connection, sessionID);
    if (!related) return std::unexpected(related.error());
    // The session is unknown, which gives an empty list and not an error.
    if (!*related) return std::vector<AssistantCommitment>();
    // The ten open items of related sessions, newest session first and in
    // list order within one, found from the sessions' items rather than by a
    // walk over every thread; a status text the list does not know reads as
    // open, so only the known others are left out here.
    ThreadListNarrowing narrowing;
    // The aliases th and ai differ from the outer statement's t and a, so the subquery's names do
    // not shadow them. The related sessions' SELECT is embedded whole, with its placeholders after
    // the two for status.
    narrowing.condition.sql =
        "t.id IN (SELECT th.id FROM assistant_threads th JOIN action_items ai ON ai.id = th.action_item_id "
        "WHERE ai.status NOT IN (?, ?) AND ai.session_id IN (" + (*related)->sql + "))";
    narrowing.condition.arguments = {std::string(core::rawValue(core::ActionStatus::done)),
                                     std::string(core::rawValue(core::ActionStatus::dismissed))};
    // Arguments follow the placeholders: done and dismissed first, then the selector's. With a
    // counterpart that makes four in all: done, dismissed, the counterpart and the session ID;
    // with the time window it makes five.
    for (SqlArgument& argument : (*related)->arguments) narrowing.condition.arguments.push_back(std::move(argument));
    // The order ends in a LIMIT, which works because threadSummaries puts this text last in the
    // statement.
    narrowing.order = "s.started_at DESC, " + std::string(kNewestActivityFirst) + " LIMIT 10";
    auto summaries = threadSummaries(connection, narrowing);
    if (!summaries) return std::unexpected(summaries.error());
    std::vector<AssistantCommitment> commitments;
    for (AssistantThreadSummary& summary : *summaries) {
      // Tests the status as decoded, and guards the optional before the commitment is moved out.
      if (summary.commitment && summary.commitment->item.status == core::ActionStatus::open) {
        commitments.push_back(std::move(*summary.commitment));
      }
    }
    return commitments;
  });
}

}  // namespace nuvaro::store
