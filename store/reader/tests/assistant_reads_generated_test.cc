// The assistant view's reads on generated stores with threads of every kind
// of message history, against the statement and the filtering they replaced:
// four correlated sub-queries per thread, and the whole list read and
// filtered afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/generator/data_folder_generator.h"
#include "platform/testing/temporary_folder.h"
#include "store/reader/assistant_thread_rows.h"
#include "store/reader/assistant_threads.h"
#include "store/reader/session_rows.h"
#include "store/reader/sql_arguments.h"
#include "store/reader/store_reader.h"
#include "store/writer/store.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using platform::Connection;
using platform::SqlError;
using platform::Statement;

// The thread list's statement as it was.
std::string oldListSelect() {
  // The column order is part of the comparison: the tests set this statement against
  // threadListSelect() with EXCEPT, which matches columns by position, and they read replies, mid,
  // first_words and last_nuvaro by name. The LEFT JOINs keep threads that have no action item,
  // newer event or message. The last message is the latest by created_at and then by rowid, while
  // first_words takes the earliest user message in the same two-step order, so messages with equal
  // times still give one definite answer.
  return "SELECT t.id, t.kind, t.created_at, t.last_activity_at, t.read_at, t.closed_at, t.brief_day,\n"
         "  a.id AS aid, a.text, a.status, a.segment_ids, a.owner, a.owner_speaker_key, a.due_text, a.due_at, "
         "a.snoozed_until,\n"
         "  s.id AS sid, s.title AS session_title, s.started_at,\n"
         "  (SELECT " +
         speakerNameSQL("ss") +
         " FROM session_speakers ss WHERE ss.session_id = a.session_id AND ss.speaker_key = COALESCE(\n"
         "    (SELECT mk.merged_into FROM session_speakers mk WHERE mk.session_id = a.session_id AND mk.speaker_key = "
         "a.owner_speaker_key),\n"
         "    a.owner_speaker_key)) AS owner_name,\n"
         "  (SELECT COUNT(*) FROM assistant_messages m WHERE m.thread_id = t.id AND m.role = 'user') AS replies,\n"
         "  (SELECT MAX(m.created_at) FROM assistant_messages m WHERE m.thread_id = t.id AND m.role = 'nuvaro') AS "
         "last_nuvaro,\n"
         "  (SELECT m.text FROM assistant_messages m WHERE m.thread_id = t.id AND m.role = 'user' ORDER BY "
         "m.created_at, m.rowid LIMIT 1) AS first_words,\n"
         "  lm.id AS mid, lm.role AS mrole, lm.body AS mbody, lm.created_at AS mtime, ne.text AS newer_text,\n"
         "  t.automation_run_id AS rid, (SELECT r.automation_id FROM automation_runs r WHERE r.id = "
         "t.automation_run_id) AS raid\n"
         "FROM assistant_threads t\n"
         "LEFT JOIN events ne ON ne.id = t.newer_event_id\n"
         "LEFT JOIN action_items a ON a.id = t.action_item_id\n"
         "LEFT JOIN sessions s ON s.id = a.session_id\n"
         "LEFT JOIN assistant_messages lm ON lm.id = (SELECT m.id FROM assistant_messages m WHERE m.thread_id = t.id"
         "\n  ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1)";
}

// Unwraps a read without stopping the test: a failed read is recorded as a test failure and an
// empty T is returned, so the comparisons after it still run. T must be default constructible.
template <class T>
T valueOf(std::expected<T, SqlError> result) {
  // The error is described only when there is one, because calling error() on a result that holds
  // a value is undefined.
  EXPECT_TRUE(result.has_value()) << (result ? "" : platform::describe(result.error()));
  return result.value_or(T{});
}

// Each test gets a freshly generated store for its seed. The data is written through a Store
// first, and the reads under test then go through a read-only reader on the same file.
class AssistantReadsOnGeneratedStoreTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  // The order matters: addMessageHistories walks the threads present at that moment, so the added
  // briefs, questions and runs must already be there to get messages. The reader is opened last,
  // after all writes. A fatal failure here keeps the test body from running.
  void SetUp() override {
    bench::GeneratorOptions options;
    options.dataFolder = folder_.path();
    options.segmentCount = 6000;
    options.seed = GetParam();
    options.memoryItemCount = 0;
    ASSERT_TRUE(bench::generateDataFolder(options).has_value());
    auto store = Store::open(folder_.path() / kDatabaseFileName);
    ASSERT_TRUE(store.has_value());
    addOtherThreadsAndNames(**store);
    addMessageHistories(**store);
    auto reader = StoreReader::open(folder_.path() / kDatabaseFileName);
    ASSERT_TRUE(reader.has_value());
    reader_.emplace(std::move(*reader));
  }

  // Threads of the kinds the generator leaves out (briefs, questions,
  // workflow runs, a kind the list does not know) and owners whose speakers
  // were merged into another or renamed by the user, to an empty name too.
  void addOtherThreadsAndNames(Store& store) {
    // The rowid remainders make the cases overlap. Speaker row 6 is merged (6 % 3 = 0) and also
    // named 'named 6' (6 % 4 = 2), row 9 is merged with an empty name, and row 5 only gets the
    // empty name. A session with a single speaker has no other key, so min() gives NULL and
    // nothing is merged. Among the question threads, session row 30 becomes 'later' while row 12
    // stays 'question'. The GROUP BY leaves one brief per calendar day.
    auto done = store.write([&](Connection& db) -> std::expected<void, SqlError> {
      for (const char* sql : {
               "INSERT INTO assistant_threads (id, kind, brief_day, created_at, last_activity_at) "
               "SELECT 'brief-' || id, 'brief', date(started_at / 1000, 'unixepoch'), started_at, started_at "
               "FROM sessions WHERE rowid % 7 = 0 GROUP BY date(started_at / 1000, 'unixepoch')",
               "INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) "
               "SELECT 'question-' || id, CASE WHEN rowid % 5 = 0 THEN 'later' ELSE 'question' END, started_at, "
               "started_at FROM sessions WHERE rowid % 6 = 0",
               "INSERT INTO assistant_threads (id, kind, automation_run_id, created_at, last_activity_at) "
               "SELECT 'run-' || id, 'workflowRun', id, queued_at, queued_at FROM automation_runs WHERE rowid % 2 = 0",
               "UPDATE session_speakers SET merged_into = (SELECT min(o.speaker_key) FROM session_speakers o "
               "WHERE o.session_id = session_speakers.session_id AND o.speaker_key != session_speakers.speaker_key) "
               "WHERE rowid % 3 = 0",
               "UPDATE session_speakers SET is_user_set = 1, user_name = CASE WHEN rowid % 4 = 1 THEN '' ELSE "
               "'named ' || rowid END WHERE rowid % 4 IN (1, 2)",
           }) {
        // Stops at the first failing statement, so the assertion below prints that statement's
        // error.
        if (auto changed = db.execute(sql); !changed) return changed;
      }
      return {};
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }

  // Every thread gets none to six messages of drawn roles (an unknown one
  // among them), bodies (replies, questions, seems-done remarks citing kept
  // and gone segments, text that is no body) and times with many ties; some
  // threads are read or closed.
  void addMessageHistories(Store& store) {
    // Seeded with the test parameter, and the draws use plain remainders instead of library
    // distributions, whose results differ between implementations. The same seed thus repeats the
    // same draws. Adding or moving a draw changes everything drawn after it.
    std::mt19937_64 random(GetParam());
    auto done = store.write([&](Connection& db) -> std::expected<void, SqlError> {
      // Only threads with an action item have a session here; for the others the session and its
      // smallest segment id are NULL.
      auto threads = db.prepare(
          "SELECT t.id, t.created_at, a.session_id, (SELECT min(g.id) FROM transcript_segments g WHERE g.session_id = "
          "a.session_id) FROM assistant_threads t LEFT JOIN action_items a ON a.id = t.action_item_id");
      if (!threads) return std::unexpected(threads.error());
      struct Thread {
        std::string id;
        std::int64_t createdAt;
        std::string session, segment;
      };
      // All rows are collected before the loop writes, since the loop updates assistant_threads,
      // the very table this statement reads.
      auto rows = threads->fetchAll([](Statement& row) -> std::expected<Thread, SqlError> {
        // The nullable columns need two fallbacks: the first value_or covers a failed column read,
        // the second a NULL. Both end as an empty string.
        return Thread{row.text(0).value_or(""), row.int64(1).value_or(0), row.optionalText(2).value_or("").value_or(""),
                      row.optionalText(3).value_or("").value_or("")};
      });
      if (!rows) return std::unexpected(rows.error());
      int n = 0;
      for (const Thread& thread : *rows) {
        const int messages = static_cast<int>(random() % 7);
        // Starts at the creation time, so a thread that draws no messages keeps its creation as
        // its last activity.
        std::int64_t last = thread.createdAt;
        for (int k = 0; k < messages; ++k) {
          static constexpr const char* kRoles[] = {"user", "nuvaro", "nuvaro", "user", "system"};
          const std::string role = kRoles[random() % 5];
          // The body is drawn independently of the role, so a user message can hold a seems-done
          // remark and the other way round. Draws 3 and 4 keep this user text, which makes it the
          // most frequent body.
          AssistantMessageBody body{AssistantMessageBody::UserText{"words " + std::to_string(n)}};
          switch (random() % 5) {
            case 0: body.value = AssistantMessageBody::AskDay{}; break;
            // Cites a segment that exists when the thread's session has one. For a thread without
            // an action item both ids are empty, so the remark cites an empty id.
            case 1: body.value = AssistantMessageBody::SeemsDone{thread.session, {thread.segment}}; break;
            case 2: body.value = AssistantMessageBody::SeemsDone{thread.session, {"gone"}}; break;
            default: break;
          }
          std::string json = body.jsonText().value_or("");
          // An unfinished JSON object that cannot decode as a body. The text column still gets the
          // plain text, so a search can find a message whose body is unreadable.
          if (random() % 9 == 0) json = "{";
          // Only four times are possible, zero to three hours after creation, so a thread with
          // five or six messages is certain to have a tie, which the rowid must then settle.
          const std::int64_t at = thread.createdAt + static_cast<std::int64_t>(random() % 4) * 3'600'000;
          last = std::max(last, at);
          // The counter numbers both the id and the words: message m12 with user text says "words
          // 12". That is why the search for "words 1" below can match 1, 10 to 19, 100 and so on.
          if (auto inserted = db.run("INSERT INTO assistant_messages (id, thread_id, role, body, text, created_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?)",
                                     "m" + std::to_string(n++), thread.id, role, json, std::string(body.plainText()), at);
              !inserted) {
            return inserted;
          }
        }
        // One draw decides both marks: 0 reads the thread exactly at its last activity, 1 reads it
        // one millisecond earlier, 5 closes it, and 2 to 4 leave it open and never read. The
        // one-millisecond case tests the boundary between read and unread.
        const auto draw = random() % 6;
        if (auto touched = db.run("UPDATE assistant_threads SET last_activity_at = ?, read_at = ?, closed_at = ? "
                                  "WHERE id = ?",
                                  last, draw < 2 ? std::optional<std::int64_t>(last - static_cast<std::int64_t>(draw))
                                                 : std::nullopt,
                                  draw == 5 ? std::optional<std::int64_t>(last) : std::nullopt, thread.id);
            !touched) {
          return touched;
        }
      }
      return {};
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }

  // Returns the first column of each row as text, in the statement's order. Queries for numbers
  // therefore cast them to TEXT or join them into a string.
  std::vector<std::string> texts(const std::string& sql) {
    return valueOf(reader_->read([&](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
      auto statement = db.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      return statement->fetchAll([](Statement& row) { return row.text(0); });
    }));
  }

  // The related commitments as they were read: the whole list, then the
  // open items of related sessions, newest session first, ten at most.
  std::vector<AssistantCommitment> oldRelatedCommitments(const std::string& sessionID) {
    // A NULL and an empty counterpart both count as none. In that case the sessions started in the
    // 14 days up to this one's start are related (14 × 86,400,000 = 1,209,600,000 ms), with both
    // ends included. The session itself is left out.
    const auto related = texts(
        "SELECT r.id FROM sessions x JOIN sessions r ON r.id != x.id AND CASE WHEN coalesce(x.counterpart, '') != '' "
        "THEN r.counterpart = x.counterpart ELSE r.started_at BETWEEN x.started_at - 1209600000 AND x.started_at END "
        "WHERE x.id = '" + sessionID + "'");
    const std::set<std::string> ids(related.begin(), related.end());
    std::vector<AssistantCommitment> commitments;
    for (AssistantThreadSummary& summary : valueOf(reader_->assistantThreads(std::nullopt))) {
      if (summary.commitment && summary.commitment->item.status == core::ActionStatus::open &&
          ids.contains(summary.commitment->sessionID)) {
        commitments.push_back(std::move(*summary.commitment));
      }
    }
    // Sorting must come before the cut to ten, or newer sessions' items could be lost. The sort is
    // stable, so items of sessions with equal starts stay in the list's newest-activity order.
    std::ranges::stable_sort(commitments, std::greater<>(), &AssistantCommitment::sessionStartedAt);
    if (commitments.size() > 10) commitments.resize(10);
    return commitments;
  }

  // The updates feed as it was read: from the whole list.
  std::vector<AssistantUpdate> oldUpdates(platform::Date since) {
    const std::int64_t sinceMilliseconds = millisecondsArgument(since).value_or(0);
    const auto newest = texts(
        "SELECT CAST(coalesce(MAX(t), 0) AS TEXT) FROM (SELECT MAX(created_at) AS t FROM assistant_threads UNION ALL SELECT "
        "MAX(created_at) FROM assistant_messages)");
    // Nothing can be new when no thread or message was created after the bound. The coalesce in
    // the query gives "0" for empty tables, so the conversion always has a number to read.
    if (std::stoll(newest.front()) <= sinceMilliseconds) return {};
    const auto summaries = valueOf(reader_->assistantThreads(std::nullopt));
    // The map points into summaries, which must stay alive and unmoved while the map is used.
    std::unordered_map<std::string, const AssistantThreadSummary*> byID;
    for (const auto& summary : summaries) byID.emplace(summary.id, &summary);
    auto isOpenCommitment = [](const AssistantThreadSummary& summary) {
      return summary.commitment && summary.commitment->item.status == core::ActionStatus::open;
    };
    std::vector<AssistantUpdate> updates;
    // The three values are joined by spaces and split again by the stream below, so an id must not
    // contain a space. A thread never read gives -1, which is less than its creation time and so
    // counts as unseen.
    for (const std::string& row : texts("SELECT id || ' ' || created_at || ' ' || coalesce(read_at, -1) FROM "
                                        "assistant_threads WHERE created_at > " + std::to_string(sinceMilliseconds) +
                                        " AND kind IN ('commitment', 'eventChange') AND closed_at IS NULL")) {
      std::istringstream fields(row);
      std::string id;
      std::int64_t createdAt = 0, readAt = 0;
      fields >> id >> createdAt >> readAt;
      const auto found = byID.find(id);
      if (found == byID.end()) continue;
      const AssistantThreadSummary& summary = *found->second;
      const platform::Date at = platform::dateFromMillisecondsSince1970(createdAt);
      if (summary.kind == core::AssistantThreadKind::eventChange) {
        updates.push_back({AssistantUpdate::Kind::eventChange, summary, std::nullopt, at, !summary.isUnread});
      } else if (isOpenCommitment(summary)) {
        // Seen here means read at or after the creation, whatever came later. A thread created at
        // 1000 with a message at 3,601,000 and read at 3,600,999 is seen as a commitment, although
        // its latest activity came after the reading.
        updates.push_back({AssistantUpdate::Kind::commitment, summary, std::nullopt, at, readAt >= createdAt});
      }
    }
    // Looks only at each thread's last message, so a remark followed by another message gives no
    // update. A new commitment thread can appear twice, once for itself and once for its remark.
    for (const auto& summary : summaries) {
      if (!summary.lastMessage || !summary.awaitsAnswer || summary.isClosed || !isOpenCommitment(summary)) continue;
      const auto& message = *summary.lastMessage;
      if (!std::holds_alternative<AssistantMessageBody::SeemsDone>(message.body.value) || !(message.createdAt > since)) {
        continue;
      }
      updates.push_back({AssistantUpdate::Kind::seemsDone, summary, message.id, message.createdAt, !summary.isUnread});
    }
    // When one thread's commitment and remark have the same time, both keys are equal and the
    // stable sort keeps the commitment first, as it was added first.
    std::ranges::stable_sort(updates, [](const AssistantUpdate& a, const AssistantUpdate& b) {
      if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
      return a.thread.id < b.thread.id;
    });
    return updates;
  }

  // Declared before the reader so that it is destroyed after it: the reader lets go of the
  // database before the folder goes away.
  platform::testing::TemporaryFolder folder_;
  std::optional<StoreReader> reader_;
};

// The ids are compared in order first. EXCEPT then compares whole rows and treats NULLs as equal,
// but it ignores order and repeated rows, so it has to run in both directions to find rows missing
// on either side. The expected "001111" at the end proves the data is varied: some threads have at
// most one reply and some have more, some have messages and some have none, and both first_words
// and last_nuvaro are filled somewhere.
TEST_P(AssistantReadsOnGeneratedStoreTest, TheThreadListStatementGivesTheOldRows) {
  const std::string order = " ORDER BY " + std::string(kNewestActivityFirst);
  EXPECT_EQ(texts("SELECT id FROM (" + threadListSelect() + order + ")"),
            texts("SELECT id FROM (" + oldListSelect() + order + ")"));
  for (const auto& [from, minus] : {std::pair{threadListSelect(), oldListSelect()}, {oldListSelect(), threadListSelect()}}) {
    EXPECT_EQ(texts("SELECT CAST(count(*) AS TEXT) FROM (SELECT * FROM (" + from + ") EXCEPT SELECT * FROM (" + minus + "))"),
              std::vector<std::string>{"0"});
  }
  // The histories reach every column that the messages decide.
  EXPECT_EQ(texts("SELECT '' || min(replies > 1) || min(mid IS NULL) || max(replies > 1) || max(mid IS NULL) || "
                  "max(first_words IS NOT NULL) || max(last_nuvaro IS NOT NULL) FROM (" + threadListSelect() + ")"),
            std::vector<std::string>{"001111"});
}

// The list read table by table against the summaries of the list's
// statement with the search as its condition.
TEST_P(AssistantReadsOnGeneratedStoreTest, TheThreadListIsTheStatementsList) {
  // The unfiltered list is checked for variety first: five thread kinds, owners with and without a
  // resolved name, and owners merged into another speaker. Without these the comparisons below
  // could pass while leaving cases untried.
  const auto listed = valueOf(reader_->assistantThreads(std::nullopt));
  std::set<core::AssistantThreadKind> kinds;
  std::size_t named = 0, withoutOwnerName = 0;
  for (const auto& summary : listed) {
    kinds.insert(summary.kind);
    if (summary.commitment && summary.commitment->item.ownerSpeakerKey) {
      ++(summary.commitment->ownerName ? named : withoutOwnerName);
    }
  }
  EXPECT_EQ(kinds.size(), 5u);
  EXPECT_GT(named, 0u);
  EXPECT_GT(withoutOwnerName, 0u);
  EXPECT_GT(texts("SELECT id FROM session_speakers ss JOIN action_items a ON a.session_id = ss.session_id AND "
                  "a.owner_speaker_key = ss.speaker_key WHERE ss.merged_into IS NOT NULL").size(), 0u);

  std::size_t narrowed = 0;  // searches that keep some threads but not all
  // No search and an empty search must both give the whole list. "WORDS 2" relies on LIKE ignoring
  // ASCII case, and "%", "_" and "\" have a meaning in LIKE patterns but must be matched
  // literally.
  for (const std::optional<std::string>& search :
       std::vector<std::optional<std::string>>{std::nullopt, "", "する", "words 1", "WORDS 2", "%", "_", "\\",
                                               "no such words"}) {
    SCOPED_TRACE(search.value_or("(none)"));
    ThreadListNarrowing narrowing;
    // The pattern is given twice because the condition has two placeholders, one for the item's
    // text and one for the messages' text.
    if (search && !search->empty()) {
      const std::string pattern = likeContainsPattern(*search);
      narrowing.condition = {
          "(a.text LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM assistant_messages m WHERE m.thread_id = t.id AND "
          "m.text LIKE ? ESCAPE '\\'))",
          {pattern, pattern}};
    }
    const auto byStatement = valueOf(reader_->read([&](Connection& db) { return threadSummaries(db, narrowing); }));
    EXPECT_EQ(valueOf(reader_->assistantThreads(search)), byStatement);
    narrowed += !byStatement.empty() && byStatement.size() < listed.size();
    // Each table's rows looked up by key, and each read whole.
    SqlCondition threads;
    // The search is wrapped in a sub-query that joins action_items itself, so from the outer
    // statement the condition needs only the alias t. The placeholders stay the same, so the
    // arguments are reused in their order.
    if (search && !search->empty()) {
      threads = {"t.id IN (SELECT t.id FROM assistant_threads t LEFT JOIN action_items a ON a.id = t.action_item_id "
                 "WHERE " + narrowing.condition.sql + ")",
                 narrowing.condition.arguments};
    }
    // Both ways of fetching the joined rows must give the same list as the single statement, in
    // content and order.
    for (const JoinedRows joined : {JoinedRows::scanned, JoinedRows::lookedUp}) {
      EXPECT_EQ(valueOf(reader_->read([&](Connection& db) { return threadListByTables(db, threads, joined); })),
                byStatement);
    }
  }
  // Guards against searches that match everything or nothing, which would say little about the
  // filtering.
  EXPECT_GE(narrowed, 3u);
}

// Runs over every session, so those with no related commitments are compared too. The final count
// makes sure the lists were not all empty.
TEST_P(AssistantReadsOnGeneratedStoreTest, RelatedCommitmentsAreTheOldOnes) {
  std::size_t found = 0;
  for (const std::string& session : texts("SELECT id FROM sessions ORDER BY started_at")) {
    SCOPED_TRACE(session);
    const auto commitments = valueOf(reader_->relatedCommitments(session));
    EXPECT_EQ(commitments, oldRelatedCommitments(session));
    found += commitments.size();
  }
  EXPECT_GT(found, 0u);
}

TEST_P(AssistantReadsOnGeneratedStoreTest, TheUpdatesFeedIsTheOldOne) {
  const std::int64_t newest = std::stoll(texts("SELECT CAST(max(created_at) AS TEXT) FROM assistant_threads").front());
  std::set<AssistantUpdate::Kind> kinds;
  // The bounds lie 0, 1, 7 and 90 days before the newest thread, and the last one reaches back to
  // the 1970 epoch, so it takes in the whole history. With 0 no thread is new, and only seems-done
  // remarks written later can appear.
  for (const std::int64_t back : {std::int64_t{0}, std::int64_t{86'400'000}, std::int64_t{7 * 86'400'000},
                                  std::int64_t{90} * 86'400'000, newest}) {
    // A few hundred microseconds off a whole millisecond, as the host's instants are.
    const platform::Date since = platform::dateFromMillisecondsSince1970(newest - back) + 0.0003;
    SCOPED_TRACE(back);
    const auto updates = valueOf(reader_->assistantUpdates(since));
    EXPECT_EQ(updates, oldUpdates(since));
    for (const auto& update : updates) kinds.insert(update.kind);
  }
  // Each of the three update kinds has to turn up for at least one of the bounds.
  EXPECT_EQ(kinds.size(), 3u);
}

// A new seed must also satisfy the variety checks in the tests, such as the five thread kinds and
// the three narrowing searches, not only the comparisons.
INSTANTIATE_TEST_SUITE_P(Seeds, AssistantReadsOnGeneratedStoreTest, ::testing::Values(20230401u, 7u));

}  // namespace
}  // namespace nuvaro::store
