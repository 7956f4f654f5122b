// The thread list read table by table. Every table that the list's
// statement joins is read once, in its own order, and joined here by key:
// with tens of thousands of threads, the statement's five or more B-tree
// seeks by text key per thread cost several times these passes.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "store/reader/assistant_thread_rows.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

template <class T>
using Read = std::expected<T, SqlError>;

using Keys = std::unordered_set<std::string>;

// How the rows of a table that the threads join are read.
struct Lookup {
  Connection& connection;
  std::size_t rowsLookedUp;
};

// Calls `use` on the rows of `select` (over one table, without a condition)
// whose `keyColumn` is among `keys`, and perhaps on other rows of the table:
// `use` leaves those out itself. Nothing runs for no keys.
Read<void> forRowsOfKeys(const Lookup& lookup, std::string select, std::string_view keyColumn, const Keys& keys,
                         const std::function<Read<void>(Statement&)>& use) {
  if (keys.empty()) return {};
  const bool lookUp = keys.size() <= lookup.rowsLookedUp;
  if (lookUp) {
    select += " WHERE " + std::string(keyColumn) + " IN (";
    for (std::size_t i = 0; i < keys.size(); ++i) select += i == 0 ? "?" : ", ?";
    select += ")";
  }
  auto statement = lookup.connection.prepare(select);
  if (!statement) return std::unexpected(statement.error());
  if (lookUp) {
    int index = 0;
    for (const std::string& key : keys) {
      if (auto bound = statement->bind(++index, key); !bound) return std::unexpected(bound.error());
    }
  }
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    if (auto used = use(*statement); !used) return used;
  }
  statement->reset();
  return {};
}

// A key read from the first column; none when the row is not one of `keys`.
Read<std::optional<std::string>> wantedKey(const Statement& row, const Keys& keys) {
  auto key = row.optionalText(0);
  if (!key) return std::unexpected(key.error());
  if (!*key || !keys.contains(**key)) return std::optional<std::string>();
  return key;
}

// A thread's row, with the keys of the rows it joins.
struct ThreadRow {
  ThreadFacts facts;
  std::optional<std::string> itemID;
  std::optional<std::string> newerEventID;
};

Read<ThreadRow> threadRowFrom(const Statement& row) {
  ThreadRow thread;
  ThreadFacts& facts = thread.facts;
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  facts.id = std::move(*id);
  auto kind = row.text(1);
  if (!kind) return std::unexpected(kind.error());
  facts.kind = std::move(*kind);
  auto lastActivity = row.int64(2);
  if (!lastActivity) return std::unexpected(lastActivity.error());
  facts.lastActivityAt = *lastActivity;
  auto readAt = row.optionalInt64(3);
  if (!readAt) return std::unexpected(readAt.error());
  facts.readAt = *readAt;
  auto closed = row.boolean(4);
  if (!closed) return std::unexpected(closed.error());
  facts.isClosed = *closed;
  auto briefDay = row.optionalText(5);
  if (!briefDay) return std::unexpected(briefDay.error());
  facts.briefDay = std::move(*briefDay);
  auto itemID = row.optionalText(6);
  if (!itemID) return std::unexpected(itemID.error());
  thread.itemID = std::move(*itemID);
  auto eventID = row.optionalText(7);
  if (!eventID) return std::unexpected(eventID.error());
  thread.newerEventID = std::move(*eventID);
  auto runID = row.optionalText(8);
  if (!runID) return std::unexpected(runID.error());
  facts.automationRunID = std::move(*runID);
  return thread;
}

// What a thread's messages add to it.
struct MessageFacts {
  std::int64_t replies = 0;
  std::optional<std::int64_t> lastNuvaro;
  std::optional<std::string> firstWords;
  std::optional<core::AssistantThreadMessage> lastMessage;
};

Read<MessageFacts> messageFactsFrom(const Statement& row) {
  MessageFacts facts;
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
  if (!*noMessage) {
    auto message = threadMessageFromRow(row, MessageColumns{"mid", "id", "mrole", "mbody", "mtime"});
    if (!message) return std::unexpected(message.error());
    facts.lastMessage = std::move(*message);
  }
  return facts;
}

// An action item with the columns the list takes beside the item.
struct ItemRow {
  core::ActionItem item;
  std::optional<std::int64_t> snoozedUntil;
  std::string sessionID;
};

Read<ItemRow> itemRowFrom(const Statement& row) {
  auto item = actionItemFromRow(row, true);
  if (!item) return std::unexpected(item.error());
  auto snoozedUntil = row.optionalInt64("snoozed_until");
  if (!snoozedUntil) return std::unexpected(snoozedUntil.error());
  auto sessionID = row.text("session_id");
  if (!sessionID) return std::unexpected(sessionID.error());
  return ItemRow{std::move(*item), *snoozedUntil, std::move(*sessionID)};
}

struct SessionRow {
  std::optional<std::string> title;
  std::optional<std::int64_t> startedAt;
};

Read<SessionRow> sessionRowFrom(const Statement& row) {
  auto title = row.optionalText(1);
  if (!title) return std::unexpected(title.error());
  auto startedAt = row.optionalInt64(2);
  if (!startedAt) return std::unexpected(startedAt.error());
  return SessionRow{std::move(*title), *startedAt};
}

// A speaker of a session: its key, shown name and the key it was merged
// into, each read only when a commitment needs it.
struct SpeakerRow {
  std::string key;
  Read<std::optional<std::string>> name;
  Read<std::optional<std::string>> mergedInto;
};

using SpeakersBySession = std::unordered_map<std::string, std::vector<SpeakerRow>>;

const SpeakerRow* speakerOf(const std::vector<SpeakerRow>& speakers, std::string_view key) {
  auto found = std::ranges::find(speakers, key, &SpeakerRow::key);
  return found == speakers.end() ? nullptr : &*found;
}

// The shown name of the speaker that the item's owner was merged into, or
// of the owner's own speaker when it was not merged; none without either.
Read<std::optional<std::string>> ownerNameOf(const ItemRow& item, const SpeakersBySession& speakers) {
  if (!item.item.ownerSpeakerKey) return std::optional<std::string>();
  auto session = speakers.find(item.sessionID);
  if (session == speakers.end()) return std::optional<std::string>();
  std::string_view key = *item.item.ownerSpeakerKey;
  if (const SpeakerRow* owner = speakerOf(session->second, key)) {
    if (!owner->mergedInto) return std::unexpected(owner->mergedInto.error());
    if (*owner->mergedInto) key = **owner->mergedInto;
  }
  const SpeakerRow* shown = speakerOf(session->second, key);
  if (shown == nullptr) return std::optional<std::string>();
  return shown->name;
}

// Reads one row per wanted key of `select`'s table into `rows`.
template <class Row>
Read<void> readRowsOfKeys(const Lookup& lookup, std::string select, std::string_view keyColumn, const Keys& keys,
                          Read<Row> (*decode)(const Statement&), std::unordered_map<std::string, Read<Row>>& rows) {
  return forRowsOfKeys(lookup, std::move(select), keyColumn, keys, [&](Statement& row) -> Read<void> {
    auto key = wantedKey(row, keys);
    if (!key) return std::unexpected(key.error());
    if (*key) rows.insert_or_assign(std::move(**key), decode(row));
    return {};
  });
}

Read<std::optional<std::string>> secondColumnText(const Statement& row) { return row.optionalText(1); }

// The value found for `key`, failing with a row's read error; none when
// there is no row.
template <class Row>
Read<std::optional<Row>> takeRow(std::unordered_map<std::string, Read<Row>>& rows,
                                 const std::optional<std::string>& key) {
  if (!key) return std::optional<Row>();
  auto found = rows.find(*key);
  if (found == rows.end()) return std::optional<Row>();
  if (!found->second) return std::unexpected(found->second.error());
  return std::optional<Row>(std::move(*found->second));
}

}  // namespace

Read<std::vector<AssistantThreadSummary>> threadListByTables(Connection& connection,
                                                             const SqlCondition& threadCondition,
                                                             std::size_t rowsLookedUp) {
  const Lookup lookup{connection, rowsLookedUp};
  std::string threadSelect =
      "SELECT t.id, t.kind, t.last_activity_at, t.read_at, t.closed_at IS NOT NULL, t.brief_day, t.action_item_id, "
      "t.newer_event_id, t.automation_run_id FROM assistant_threads t";
  if (!threadCondition.sql.empty()) threadSelect += " WHERE " + threadCondition.sql;
  auto threadStatement = connection.prepare(threadSelect);
  if (!threadStatement) return std::unexpected(threadStatement.error());
  if (auto bound = bindArguments(*threadStatement, threadCondition.arguments); !bound) {
    return std::unexpected(bound.error());
  }
  auto threads = threadStatement->fetchAll(threadRowFrom);
  if (!threads) return std::unexpected(threads.error());
  if (threads->empty()) return std::vector<AssistantThreadSummary>();

  Keys threadIDs, itemIDs, eventIDs, runIDs;
  for (const ThreadRow& thread : *threads) {
    threadIDs.insert(thread.facts.id);
    if (thread.itemID) itemIDs.insert(*thread.itemID);
    if (thread.newerEventID) eventIDs.insert(*thread.newerEventID);
    if (thread.facts.automationRunID) runIDs.insert(*thread.facts.automationRunID);
  }

  std::unordered_map<std::string, Read<MessageFacts>> messages;
  {
    auto select = connection.prepare(
        std::string(kThreadMessageFacts) +
        "SELECT f.thread_id AS id, f.replies, f.last_nuvaro, f.first_words, lm.id AS mid, lm.role AS mrole, "
        "lm.body AS mbody, lm.created_at AS mtime FROM message_facts f LEFT JOIN assistant_messages lm ON lm.id = "
        "f.newest_id");
    if (!select) return std::unexpected(select.error());
    while (true) {
      auto ready = select->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto key = wantedKey(*select, threadIDs);
      if (!key) return std::unexpected(key.error());
      if (*key) messages.insert_or_assign(std::move(**key), messageFactsFrom(*select));
    }
    select->reset();
  }

  std::unordered_map<std::string, Read<ItemRow>> items;
  if (auto read = readRowsOfKeys(lookup,
                                 "SELECT id, text, status, segment_ids, owner, owner_speaker_key, due_text, due_at, "
                                 "snoozed_until, session_id FROM action_items",
                                 "id", itemIDs, itemRowFrom, items);
      !read) {
    return std::unexpected(read.error());
  }
  Keys sessionIDs, ownerSessionIDs;
  for (const auto& [id, item] : items) {
    if (!item) continue;
    sessionIDs.insert(item->sessionID);
    if (item->item.ownerSpeakerKey) ownerSessionIDs.insert(item->sessionID);
  }
  std::unordered_map<std::string, Read<SessionRow>> sessions;
  if (auto read = readRowsOfKeys(lookup, "SELECT id, title, started_at FROM sessions", "id", sessionIDs,
                                 sessionRowFrom, sessions);
      !read) {
    return std::unexpected(read.error());
  }
  SpeakersBySession speakers;
  if (auto read = forRowsOfKeys(
          lookup,
          "SELECT session_id, speaker_key, " + speakerNameSQL("ss") + " AS name, merged_into FROM session_speakers ss",
          "session_id", ownerSessionIDs,
          [&](Statement& row) -> Read<void> {
            auto session = wantedKey(row, ownerSessionIDs);
            if (!session) return std::unexpected(session.error());
            if (!*session) return {};
            auto key = row.text(1);
            if (!key) return std::unexpected(key.error());
            speakers[std::move(**session)].push_back(
                SpeakerRow{std::move(*key), row.optionalText(2), row.optionalText(3)});
            return {};
          });
      !read) {
    return std::unexpected(read.error());
  }
  std::unordered_map<std::string, Read<std::optional<std::string>>> newerTexts, automationIDs;
  if (auto read = readRowsOfKeys(lookup, "SELECT id, text FROM events", "id", eventIDs, secondColumnText,
                                 newerTexts);
      !read) {
    return std::unexpected(read.error());
  }
  if (auto read = readRowsOfKeys(lookup, "SELECT id, automation_id FROM automation_runs", "id", runIDs,
                                 secondColumnText, automationIDs);
      !read) {
    return std::unexpected(read.error());
  }

  // Newest activity first, then by id as SQLite compares texts: byte by byte.
  std::vector<ThreadRow*> ordered;
  ordered.reserve(threads->size());
  for (ThreadRow& thread : *threads) ordered.push_back(&thread);
  std::ranges::sort(ordered, [](const ThreadRow* a, const ThreadRow* b) {
    if (a->facts.lastActivityAt != b->facts.lastActivityAt) return a->facts.lastActivityAt > b->facts.lastActivityAt;
    return a->facts.id < b->facts.id;
  });

  std::vector<AssistantThreadSummary> summaries;
  summaries.reserve(ordered.size());
  for (ThreadRow* thread : ordered) {
    ThreadFacts& facts = thread->facts;
    auto message = takeRow(messages, facts.id);
    if (!message) return std::unexpected(message.error());
    if (*message) {
      facts.replies = (*message)->replies;
      facts.lastNuvaro = (*message)->lastNuvaro;
      facts.firstWords = std::move((*message)->firstWords);
      facts.lastMessage = std::move((*message)->lastMessage);
    }
    auto newerText = takeRow(newerTexts, thread->newerEventID);
    if (!newerText) return std::unexpected(newerText.error());
    if (*newerText) facts.newerText = std::move(**newerText);
    auto automationID = takeRow(automationIDs, facts.automationRunID);
    if (!automationID) return std::unexpected(automationID.error());
    if (*automationID) facts.automationID = std::move(**automationID);

    std::optional<AssistantCommitment> commitment;
    auto item = takeRow(items, thread->itemID);
    if (!item) return std::unexpected(item.error());
    if (*item) {
      commitment.emplace();
      auto ownerName = ownerNameOf(**item, speakers);
      if (!ownerName) return std::unexpected(ownerName.error());
      commitment->ownerName = shownOwnerName(std::move(*ownerName));
      if (auto session = sessions.find((*item)->sessionID); session != sessions.end()) {
        if (!session->second) return std::unexpected(session->second.error());
        commitment->sessionID = (*item)->sessionID;
        commitment->sessionTitle = session->second->title;
        commitment->sessionStartedAt = platform::dateFromMillisecondsSince1970(session->second->startedAt.value_or(0));
      }
      if ((*item)->snoozedUntil) {
        commitment->snoozedUntil = platform::dateFromMillisecondsSince1970(*(*item)->snoozedUntil);
      }
      commitment->item = std::move((*item)->item);
    }
    summaries.push_back(threadSummaryOf(std::move(facts), std::move(commitment)));
  }
  if (auto hidden = hideGoneSeemsDone(summaries, connection); !hidden) return std::unexpected(hidden.error());
  return summaries;
}

}  // namespace nuvaro::store
