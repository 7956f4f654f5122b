// The thread list read table by table. Every table that the list's
// statement joins is read once, in its own order, and joined here by key:
// with tens of thousands of threads, the statement's five or more B-tree
// seeks by text key per thread cost several times these passes. Joined
// rows go to their thread's place in the list, found by views of the
// threads' own key texts.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>

#include "store/reader/assistant_thread_rows.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/schema/json_string_array.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

template <class T>
using Read = std::expected<T, SqlError>;

// The slot of each wanted key, for at most a given number of keys; the
// views point into the rows that hold the keys. One open-addressed array:
// a look-up reads one entry and the key's text, where a map of nodes reads
// a bucket, a node and the text, for each of tens of thousands of rows.
class Slots {
 public:
  explicit Slots(std::size_t most) {
    std::size_t capacity = 16;
    while (capacity < 2 * most) capacity *= 2;
    entries_.resize(capacity);
  }

  // The slot of `key`: the one it had, or `slot` when it is new.
  std::pair<std::uint32_t, bool> tryEmplace(std::string_view key, std::uint32_t slot) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      Entry& entry = entries_[at];
      if (entry.slot == kEmpty) {
        entry = Entry{hash, key, slot};
        ++size_;
        return {slot, true};
      }
      if (entry.hash == hash && entry.key == key) return {entry.slot, false};
    }
  }

  std::optional<std::uint32_t> find(std::string_view key) const {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Entry& entry = entries_[at];
      if (entry.slot == kEmpty) return std::nullopt;
      if (entry.hash == hash && entry.key == key) return entry.slot;
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  std::vector<std::string> keys() const {
    std::vector<std::string> keys;
    keys.reserve(size_);
    for (const Entry& entry : entries_) {
      if (entry.slot != kEmpty) keys.emplace_back(entry.key);
    }
    return keys;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Entry {
    std::size_t hash = 0;
    std::string_view key;
    std::uint32_t slot = kEmpty;
  };
  std::size_t mask() const { return entries_.size() - 1; }

  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

// Reads into `commitment` a row of the items' statement (the item's leading
// columns, then snoozed_until and session_id), its session's fields other
// than the id left for the sessions' pass.
Read<void> readCommitment(const Statement& row, AssistantCommitment& commitment) {
  if (auto item = readActionItemFromLeadingColumns(row, commitment.item); !item) return item;
  auto snoozedUntil = row.optionalInt64(8);
  if (!snoozedUntil) return std::unexpected(snoozedUntil.error());
  if (*snoozedUntil) commitment.snoozedUntil = platform::dateFromMillisecondsSince1970(**snoozedUntil);
  auto sessionID = row.textView(9);
  if (!sessionID) return std::unexpected(sessionID.error());
  commitment.sessionID.assign(*sessionID);
  return {};
}

// The newest message of a thread, or its first from the user, so far: its
// place in the thread's order (time, then insertion) and its stored values.
struct MessagePlace {
  std::int64_t createdAt = 0;
  std::int64_t rowID = 0;
  bool operator<(const MessagePlace& other) const {
    return createdAt != other.createdAt ? createdAt < other.createdAt : rowID < other.rowID;
  }
};

struct StoredMessage {
  MessagePlace place;
  std::string id, role, body;
};

// What a thread's messages add to it.
struct MessageFacts {
  std::int64_t replies = 0;
  std::optional<std::int64_t> lastNuvaro;
  std::optional<MessagePlace> firstReplyPlace;
  std::optional<std::string> firstWords;
  std::optional<StoredMessage> newest;
};

struct SessionRow {
  std::optional<std::string> title;
  std::optional<std::int64_t> startedAt;
};

// A speaker of a session: its key, shown name and the key it was merged
// into, the last two read only when a commitment needs them.
struct SpeakerRow {
  std::string key;
  Read<std::optional<std::string>> name;
  Read<std::optional<std::string>> mergedInto;
};

// A session that items of the list were said in.
struct SessionSlot {
  std::optional<Read<SessionRow>> row;
  std::vector<SpeakerRow> speakers;
};

// Where a key that is only looked up, never kept, lies in the texts that
// all threads' such keys are appended to: one allocation for all of them,
// not one each.
struct KeyText {
  std::size_t at = 0;
  std::size_t size = 0;
};

// Appends the text of a key column, when it is not NULL, to `keyTexts`.
Read<std::optional<KeyText>> appendKey(const Statement& row, int index, std::string& keyTexts) {
  auto key = row.optionalTextView(index);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::optional<KeyText>();
  const KeyText text{keyTexts.size(), (*key)->size()};
  keyTexts.append(**key);
  return text;
}

// A thread's row, with the keys of the rows the list joins to it.
struct ThreadRow {
  std::string id;
  std::string kind;
  std::int64_t lastActivityAt = 0;
  std::optional<std::int64_t> readAt;
  bool isClosed = false;
  std::optional<std::string> briefDay;
  std::optional<KeyText> itemID;
  std::optional<KeyText> newerEventID;
  std::optional<std::string> automationRunID;
};

// Reads a thread's row into `thread`, reusing its room.
Read<void> readThreadRow(const Statement& row, std::string& keyTexts, ThreadRow& thread) {
  auto id = row.textView(0);
  if (!id) return std::unexpected(id.error());
  thread.id.assign(*id);
  auto kind = row.textView(1);
  if (!kind) return std::unexpected(kind.error());
  thread.kind.assign(*kind);
  auto lastActivity = row.int64(2);
  if (!lastActivity) return std::unexpected(lastActivity.error());
  thread.lastActivityAt = *lastActivity;
  auto readAt = row.optionalInt64(3);
  if (!readAt) return std::unexpected(readAt.error());
  thread.readAt = *readAt;
  auto closed = row.boolean(4);
  if (!closed) return std::unexpected(closed.error());
  thread.isClosed = *closed;
  auto briefDay = row.optionalTextView(5);
  if (!briefDay) return std::unexpected(briefDay.error());
  if (*briefDay) thread.briefDay.emplace(**briefDay);
  auto itemID = appendKey(row, 6, keyTexts);
  if (!itemID) return std::unexpected(itemID.error());
  thread.itemID = *itemID;
  auto eventID = appendKey(row, 7, keyTexts);
  if (!eventID) return std::unexpected(eventID.error());
  thread.newerEventID = *eventID;
  auto runID = row.optionalTextView(8);
  if (!runID) return std::unexpected(runID.error());
  if (*runID) thread.automationRunID.emplace(**runID);
  return {};
}

// The most threads room is made for before the first is read.
constexpr std::int64_t kThreadsReserved = 1 << 22;

// The length of the ids the store makes: an uppercase UUID.
constexpr std::size_t kKeyLength = 36;

// A look-up by key costs about this many rows of a pass over the table:
// a seek in the key's index, then one in the table.
constexpr std::int64_t kRowsPerLookup = 4;

// How the rows of a table that the threads join are read.
struct Lookup {
  Connection& connection;
  JoinedRows joinedRows;
};

// The largest rowid of `table`, one seek: about its number of rows.
Read<std::int64_t> tableSize(Connection& connection, std::string_view table) {
  auto select = connection.prepare("SELECT max(rowid) FROM " + std::string(table));
  if (!select) return std::unexpected(select.error());
  auto rows = select->fetchOne([](Statement& row) { return row.optionalInt64(0); });
  if (!rows) return std::unexpected(rows.error());
  return rows->value_or(std::nullopt).value_or(0);
}

// Whether the rows of `keys` in `table` are better looked up than read with
// the whole table.
Read<bool> looksUp(const Lookup& lookup, std::string_view table, std::size_t keys) {
  if (lookup.joinedRows != JoinedRows::chosen) return lookup.joinedRows == JoinedRows::lookedUp;
  auto size = tableSize(lookup.connection, table);
  if (!size) return std::unexpected(size.error());
  return static_cast<std::int64_t>(keys) * kRowsPerLookup < *size;
}

// Calls `use` with the slot of each row of "SELECT `columns` FROM `table`"
// (the first column `keyColumn`) whose key is in `slots`: looked up by key,
// or read with the whole table in its order. Nothing runs for no keys.
Read<void> forRowsInSlots(const Lookup& lookup, std::string_view columns, std::string_view table,
                          std::string_view keyColumn, const Slots& slots,
                          const std::function<Read<void>(Statement&, std::uint32_t)>& use) {
  if (slots.empty()) return {};
  auto lookUp = looksUp(lookup, table, slots.size());
  if (!lookUp) return std::unexpected(lookUp.error());
  std::string select = "SELECT " + std::string(columns) + " FROM " + std::string(table);
  // The keys go in as one bound JSON array; a key that JSON cannot carry
  // (a text that is not UTF-8) leaves the whole table to be read.
  std::optional<std::string> keys;
  if (*lookUp) {
    if (auto encoded = encodeJSONStringArray(slots.keys())) keys = std::move(*encoded);
  }
  if (keys) select += " WHERE " + std::string(keyColumn) + " IN (SELECT value FROM json_each(?))";
  auto statement = lookup.connection.prepare(select);
  if (!statement) return std::unexpected(statement.error());
  if (keys) {
    if (auto bound = statement->bind(1, *keys); !bound) return std::unexpected(bound.error());
  }
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    // The key is only looked up, never kept: read in place.
    auto key = statement->optionalTextView(0);
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    auto found = slots.find(**key);
    if (!found) continue;
    if (auto used = use(*statement, *found); !used) {
      statement->reset();
      return used;
    }
  }
  statement->reset();
  return {};
}

// The optional text of one row joined to a thread: none where the thread
// has no such row; a text that does not read fails the list when its
// thread's turn comes.
using JoinedText = std::optional<Read<std::optional<std::string>>>;

// The second of `columns` (after the id) of the rows of `table` whose id is
// in `slots`, by the slot, for `places` slots.
Read<std::vector<JoinedText>> joinedTexts(const Lookup& lookup, std::string_view columns, std::string_view table,
                                          const Slots& slots, std::size_t places) {
  std::vector<JoinedText> texts(places);
  if (auto joined = forRowsInSlots(lookup, columns, table, "id", slots,
                                   [&](Statement& row, std::uint32_t place) -> Read<void> {
                                     texts[place] = row.optionalText(1);
                                     return {};
                                   });
      !joined) {
    return std::unexpected(joined.error());
  }
  return texts;
}

// Folds one message row (thread_id, id, role, body, text, created_at,
// rowid) into its thread's facts: the user's replies, the assistant's newest
// time, the user's first words and the newest message.
// The role is only compared, and a kept text is assigned over the one it
// replaces, reusing its room: most rows are read and dropped.
Read<void> addMessage(Statement& row, MessageFacts& facts) {
  auto role = row.textView(2);
  if (!role) return std::unexpected(role.error());
  auto createdAt = row.int64(5);
  if (!createdAt) return std::unexpected(createdAt.error());
  auto rowID = row.int64(6);
  if (!rowID) return std::unexpected(rowID.error());
  const MessagePlace place{*createdAt, *rowID};
  if (*role == "user") {
    ++facts.replies;
    if (!facts.firstReplyPlace || place < *facts.firstReplyPlace) {
      auto text = row.textView(4);
      if (!text) return std::unexpected(text.error());
      facts.firstReplyPlace = place;
      if (facts.firstWords) {
        facts.firstWords->assign(*text);
      } else {
        facts.firstWords.emplace(*text);
      }
    }
  } else if (*role == "nuvaro") {
    facts.lastNuvaro = std::max(facts.lastNuvaro.value_or(std::numeric_limits<std::int64_t>::min()), *createdAt);
  }
  if (!facts.newest || facts.newest->place < place) {
    auto id = row.textView(1);
    if (!id) return std::unexpected(id.error());
    auto body = row.textView(3);
    if (!body) return std::unexpected(body.error());
    if (!facts.newest) facts.newest.emplace();
    facts.newest->place = place;
    facts.newest->id.assign(*id);
    facts.newest->role.assign(*role);
    facts.newest->body.assign(*body);
  }
  return {};
}

const SpeakerRow* speakerOf(const std::vector<SpeakerRow>& speakers, std::string_view key) {
  auto found = std::ranges::find(speakers, key, &SpeakerRow::key);
  return found == speakers.end() ? nullptr : &*found;
}

// The shown name of the speaker that the owner's key was merged into, or of
// the owner's own speaker when it was not merged; none without either.
Read<std::optional<std::string>> ownerNameOf(std::string_view ownerKey, const std::vector<SpeakerRow>& speakers) {
  std::string_view key = ownerKey;
  if (const SpeakerRow* owner = speakerOf(speakers, key)) {
    if (!owner->mergedInto) return std::unexpected(owner->mergedInto.error());
    if (*owner->mergedInto) key = **owner->mergedInto;
  }
  const SpeakerRow* shown = speakerOf(speakers, key);
  if (shown == nullptr) return std::optional<std::string>();
  return shown->name;
}

// The commitment of a found item, completed from its session once the
// sessions are read: its title and start, and the owner's shown name. A
// missing session leaves the session's fields empty.
Read<void> completeCommitment(AssistantCommitment& commitment, const SessionSlot& session) {
  if (commitment.item.ownerSpeakerKey) {
    auto ownerName = ownerNameOf(*commitment.item.ownerSpeakerKey, session.speakers);
    if (!ownerName) return std::unexpected(ownerName.error());
    commitment.ownerName = shownOwnerName(std::move(*ownerName));
  }
  if (!session.row) {
    commitment.sessionID.clear();
    return {};
  }
  if (!*session.row) return std::unexpected(session.row->error());
  commitment.sessionTitle = (*session.row)->title;
  commitment.sessionStartedAt = platform::dateFromMillisecondsSince1970((*session.row)->startedAt.value_or(0));
  return {};
}

}  // namespace

Read<std::vector<AssistantThreadSummary>> threadListByTables(Connection& connection,
                                                             const SqlCondition& threadCondition,
                                                             JoinedRows joinedRows) {
  const Lookup lookup{connection, joinedRows};
  std::string threadSelect =
      "SELECT t.id, t.kind, t.last_activity_at, t.read_at, t.closed_at IS NOT NULL, t.brief_day, t.action_item_id, "
      "t.newer_event_id, t.automation_run_id FROM assistant_threads t";
  if (!threadCondition.sql.empty()) threadSelect += " WHERE " + threadCondition.sql;
  auto threadStatement = connection.prepare(threadSelect);
  if (!threadStatement) return std::unexpected(threadStatement.error());
  if (auto bound = bindArguments(*threadStatement, threadCondition.arguments); !bound) {
    return std::unexpected(bound.error());
  }
  // Room for every thread up front (the largest rowid stands for their
  // number, within reason), so that the rows are not moved as the list grows.
  auto largestRowID = tableSize(connection, "assistant_threads");
  if (!largestRowID) return std::unexpected(largestRowID.error());
  const auto reserved = static_cast<std::size_t>(std::clamp<std::int64_t>(*largestRowID, 0, kThreadsReserved));
  std::vector<ThreadRow> threads;
  threads.reserve(reserved);
  // Most threads have an item or an event, whose ids are as long as theirs.
  std::string keyTexts;
  keyTexts.reserve(reserved * kKeyLength);
  while (true) {
    auto ready = threadStatement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    if (auto read = readThreadRow(*threadStatement, keyTexts, threads.emplace_back()); !read) {
      return std::unexpected(read.error());
    }
  }
  threadStatement->reset();
  if (threads.empty()) return std::vector<AssistantThreadSummary>();

  // The list's order, newest activity first, then by id as SQLite compares
  // texts: byte by byte. Everything joined goes to the thread's place in it.
  std::vector<ThreadRow*> ordered;
  ordered.reserve(threads.size());
  for (ThreadRow& thread : threads) ordered.push_back(&thread);
  std::ranges::sort(ordered, [](const ThreadRow* a, const ThreadRow* b) {
    if (a->lastActivityAt != b->lastActivityAt) return a->lastActivityAt > b->lastActivityAt;
    return a->id < b->id;
  });
  std::size_t items = 0, events = 0, runs = 0;
  for (const ThreadRow& thread : threads) {
    items += thread.itemID.has_value();
    events += thread.newerEventID.has_value();
    runs += thread.automationRunID.has_value();
  }
  // Views of the appended keys, taken now that no key is appended any more.
  const auto keyOf = [&keyTexts](KeyText key) { return std::string_view(keyTexts).substr(key.at, key.size); };
  Slots byID(ordered.size()), byItem(items), byEvent(events), byRun(runs);
  for (std::uint32_t place = 0; place < ordered.size(); ++place) {
    const ThreadRow& thread = *ordered[place];
    byID.tryEmplace(thread.id, place);
    if (thread.itemID) byItem.tryEmplace(keyOf(*thread.itemID), place);
    if (thread.newerEventID) byEvent.tryEmplace(keyOf(*thread.newerEventID), place);
    if (thread.automationRunID) byRun.tryEmplace(*thread.automationRunID, place);
  }

  // Every message in the table's order, each folded into its thread's facts.
  std::vector<MessageFacts> messages(ordered.size());
  if (auto folded = forRowsInSlots(
          Lookup{connection, JoinedRows::scanned}, "thread_id, id, role, body, text, created_at, rowid",
          "assistant_messages", "thread_id", byID,
          [&](Statement& row, std::uint32_t place) { return addMessage(row, messages[place]); });
      !folded) {
    return std::unexpected(folded.error());
  }

  // The items, each straight into its summary's commitment; a row that does
  // not read fails the list when its thread's turn comes, as the statement's
  // row would.
  std::vector<AssistantThreadSummary> summaries(ordered.size());
  std::unordered_map<std::uint32_t, SqlError> itemErrors;
  if (auto joined = forRowsInSlots(lookup,
                                   "id, text, status, segment_ids, owner, owner_speaker_key, due_text, due_at, "
                                   "snoozed_until, session_id",
                                   "action_items", "id", byItem,
                                   [&](Statement& row, std::uint32_t place) -> Read<void> {
                                     std::optional<AssistantCommitment>& commitment = summaries[place].commitment;
                                     if (auto read = readCommitment(row, commitment.emplace()); !read) {
                                       commitment.reset();
                                       itemErrors.insert_or_assign(place, std::move(read.error()));
                                     }
                                     return {};
                                   });
      !joined) {
    return std::unexpected(joined.error());
  }

  // The items' sessions, keyed by views of the commitments' session ids,
  // which stay in place until the last pass below.
  Slots bySession(items);
  std::vector<SessionSlot> sessions;
  std::vector<std::uint32_t> sessionOf(summaries.size(), 0);
  for (std::uint32_t place = 0; place < summaries.size(); ++place) {
    if (!summaries[place].commitment) continue;
    auto [slot, added] =
        bySession.tryEmplace(summaries[place].commitment->sessionID, static_cast<std::uint32_t>(sessions.size()));
    if (added) sessions.emplace_back();
    sessionOf[place] = slot;
  }
  if (auto joined = forRowsInSlots(lookup, "id, title, started_at", "sessions", "id", bySession,
                                   [&](Statement& row, std::uint32_t slot) -> Read<void> {
                                     auto title = row.optionalText(1);
                                     if (!title) return std::unexpected(title.error());
                                     auto startedAt = row.optionalInt64(2);
                                     if (!startedAt) return std::unexpected(startedAt.error());
                                     sessions[slot].row = SessionRow{std::move(*title), *startedAt};
                                     return {};
                                   });
      !joined) {
    return std::unexpected(joined.error());
  }
  if (auto joined = forRowsInSlots(
          lookup,
          "session_id, speaker_key, " + speakerNameSQL("ss") + ", merged_into", "session_speakers ss",
          "session_id", bySession,
          [&](Statement& row, std::uint32_t slot) -> Read<void> {
            auto key = row.text(1);
            if (!key) return std::unexpected(key.error());
            sessions[slot].speakers.push_back(SpeakerRow{std::move(*key), row.optionalText(2), row.optionalText(3)});
            return {};
          });
      !joined) {
    return std::unexpected(joined.error());
  }
  auto newerTexts = joinedTexts(lookup, "id, text", "events", byEvent, summaries.size());
  if (!newerTexts) return std::unexpected(newerTexts.error());
  auto automationIDs = joinedTexts(lookup, "id, automation_id", "automation_runs", byRun, summaries.size());
  if (!automationIDs) return std::unexpected(automationIDs.error());

  for (std::uint32_t place = 0; place < summaries.size(); ++place) {
    // The keys' views are not used from here on: the texts move out.
    ThreadRow& thread = *ordered[place];
    ThreadFacts facts;
    facts.id = std::move(thread.id);
    facts.kind = std::move(thread.kind);
    facts.lastActivityAt = thread.lastActivityAt;
    facts.readAt = thread.readAt;
    facts.isClosed = thread.isClosed;
    facts.briefDay = std::move(thread.briefDay);
    facts.automationRunID = std::move(thread.automationRunID);
    MessageFacts& folded = messages[place];
    facts.replies = folded.replies;
    facts.lastNuvaro = folded.lastNuvaro;
    facts.firstWords = std::move(folded.firstWords);
    if (folded.newest) {
      facts.lastMessage = threadMessageOf(std::move(folded.newest->id), facts.id, folded.newest->role,
                                          folded.newest->body, folded.newest->place.createdAt);
    }
    if (auto& newerText = (*newerTexts)[place]) {
      if (!*newerText) return std::unexpected(newerText->error());
      facts.newerText = std::move(**newerText);
    }
    if (auto& automationID = (*automationIDs)[place]) {
      if (!*automationID) return std::unexpected(automationID->error());
      facts.automationID = std::move(**automationID);
    }
    if (auto failed = itemErrors.find(place); failed != itemErrors.end()) return std::unexpected(failed->second);
    AssistantThreadSummary& summary = summaries[place];
    if (summary.commitment) {
      if (auto completed = completeCommitment(*summary.commitment, sessions[sessionOf[place]]); !completed) {
        return std::unexpected(completed.error());
      }
    }
    completeThreadSummary(std::move(facts), summary);
  }
  if (auto hidden = hideGoneSeemsDone(summaries, connection); !hidden) return std::unexpected(hidden.error());
  return summaries;
}

}  // namespace nuvaro::store
