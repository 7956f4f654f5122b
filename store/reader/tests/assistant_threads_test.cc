/*
 * Checks StoreReader's assistant-thread reads: summaries, search, message lists, related
 * commitments, the update feed, ids that are gone and stale briefs. The tests insert rows with raw
 * SQL or through the writer's functions, read them back through a StoreReader on the same store_,
 * and compare ids and derived fields. Times are milliseconds counted from kT0, so rows a single
 * step apart can settle ordering and boundaries. The last test writes no rows of its own; it fills
 * summaries by hand to check the state and the count computed from them.
 */
#include "store/reader/assistant_threads.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "store/reader/tests/reader_fixtures.h"
#include "store/schema/assistant_message_append.h"
#include "store/writer/assistant_thread_writes.h"
#include "store/writer/morning_brief.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using core::AssistantMessageRole;
using core::AssistantThreadKind;
using testing::SegmentRow;
using testing::SessionRow;
using testing::SpeakerRow;
using testing::valueOf;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

AssistantMessageBody userText(std::string text) {
  return AssistantMessageBody{AssistantMessageBody::UserText{std::move(text)}};
}
AssistantMessageBody seemsDone(std::string session, std::vector<std::string> segments) {
  return AssistantMessageBody{AssistantMessageBody::SeemsDone{std::move(session), std::move(segments)}};
}

class AssistantThreadsTest : public testing::ReaderTest {
 protected:
  // Item "A1" gets the thread "A1-t", and the expectations rely on that suffix. The item row goes
  // in before the update that links the thread to it, so action_item_id names an existing item.
  // createdAt reaches the thread alone. The owner is stored as speaker key remote-1, which yields
  // a name through the session's speaker rows.
  void addCommitment(const std::string& item, const std::string& session, std::int64_t createdAt,
                     const std::string& status = "open", const std::string& text = "send the deck") {
    run("INSERT INTO action_items (id, session_id, text, status, owner, owner_speaker_key) VALUES (?, ?, ?, ?, "
        "'them', 'remote-1')",
        item, session, text, status);
    addThread(item + "-t", "commitment", createdAt);
    run("UPDATE assistant_threads SET action_item_id = ? WHERE id = ?", item, item + "-t");
  }
  // Activity starts at the creation time, so a thread without messages still has a place in the
  // activity order.
  void addThread(const std::string& id, const std::string& kind, std::int64_t createdAt) {
    run("INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES (?, ?, ?, ?)", id, kind,
        createdAt, createdAt);
  }
  // Goes through the writer's append, so the body is encoded as the store expects. If the append
  // fails, the test is marked failed but goes on with an empty id.
  std::string addMessage(const std::string& thread, AssistantMessageRole role, const AssistantMessageBody& body,
                         std::int64_t at) {
    auto id = store_->write([&](platform::Connection& db) {
      return appendAssistantMessage(db, thread, role, body, platform::dateFromMillisecondsSince1970(at));
    });
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }
  std::vector<AssistantThreadSummary> threads(const std::optional<std::string>& search = std::nullopt) {
    return valueOf(StoreReader(store_).assistantThreads(search));
  }
  // The result refers into the list, so the list has to be a named variable that outlives it, not
  // a temporary from threads(). For an absent id it records a failure and returns the first
  // summary, which needs a list that is not empty.
  const AssistantThreadSummary& thread(const std::vector<AssistantThreadSummary>& list, const std::string& id) {
    for (const auto& summary : list) {
      if (summary.id == id) return summary;
    }
    ADD_FAILURE() << "no thread " << id;
    return list.front();
  }
  // Keeps the list's order, so comparing the ids checks the sorting as well as the contents.
  std::vector<std::string> ids(const std::vector<AssistantThreadSummary>& list) {
    std::vector<std::string> result;
    for (const auto& summary : list) result.push_back(summary.id);
    return result;
  }
};

TEST_F(AssistantThreadsTest, SummariesCarryTitlesFlagsAndTheCommitment) {
  addSession(SessionRow{.id = "S1", .startedAt = kT0, .title = "Sync"});
  // The commitment's owner key is remote-1, but this speaker was merged into remote-2. The name
  // has to be looked up through mergedInto to reach "Ana" instead of "R1".
  addSpeaker(SpeakerRow{.sessionID = "S1", .key = "remote-1", .autoName = "R1", .mergedInto = "remote-2"});
  addSpeaker(SpeakerRow{.sessionID = "S1", .key = "remote-2", .autoName = "R2", .userName = "Ana", .isUserSet = 1});
  addCommitment("A1", "S1", kT0);
  addMessage("A1-t", AssistantMessageRole::nuvaro, userText("reminder"), kT0 + 10);
  addThread("Q1", "question", kT0 + 1);  // the user's messages alone: read
  addMessage("Q1", AssistantMessageRole::user, userText("first words"), kT0 + 20);
  addMessage("Q1", AssistantMessageRole::user, userText("second"), kT0 + 30);
  addThread("B1", "brief", kT0 + 2);
  // The day set here is also the brief's title. Since read_at equals the time of the message added
  // next, the unread test has to be strict: a message at the read time counts as read.
  run("UPDATE assistant_threads SET brief_day = '2026-01-01', read_at = ? WHERE id = 'B1'", kT0 + 40);
  addMessage("B1", AssistantMessageRole::nuvaro, userText("brief"), kT0 + 40);  // read exactly then
  addThread("W1", "workflowRun", kT0 + 3);
  addThread("X1", "oddKind", kT0 + 4);  // reads as a question with no user message: empty title
  // A closing time long before the thread's creation still makes it closed.
  run("UPDATE assistant_threads SET closed_at = 1 WHERE id = 'X1'");

  const auto list = threads();
  // Latest activity first, not creation order: B1 at +40, Q1 at +30 and A1-t at +10 by their
  // messages, then X1 at +4 and W1 at +3 by their creation.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"B1", "Q1", "A1-t", "X1", "W1"}));
  const auto& commitment = thread(list, "A1-t");
  EXPECT_EQ(commitment.title, "send the deck");
  EXPECT_TRUE(commitment.isUnread);
  ASSERT_TRUE(commitment.commitment.has_value());
  EXPECT_EQ(commitment.commitment->item.id, "A1");
  EXPECT_EQ(commitment.commitment->ownerName, "Ana");  // through the merged-into key
  EXPECT_EQ(commitment.commitment->sessionTitle, "Sync");
  EXPECT_EQ(commitment.commitment->sessionStartedAt, testing::dateAt(kT0));

  const auto& question = thread(list, "Q1");
  // The title comes from the first user message, while lastMessage below holds the newest,
  // "second". Both messages count as replies.
  EXPECT_EQ(question.title, "first words");
  EXPECT_EQ(question.replyCount, 2);
  EXPECT_FALSE(question.isUnread);
  EXPECT_EQ(question.lastMessage->body, userText("second"));
  EXPECT_EQ(thread(list, "B1").title, "2026-01-01");
  EXPECT_FALSE(thread(list, "B1").isUnread);
  EXPECT_EQ(thread(list, "W1").title, "");
  EXPECT_FALSE(thread(list, "W1").lastMessage.has_value());
  // An unknown kind does not drop the thread from the list or fail the read.
  EXPECT_EQ(thread(list, "X1").kind, AssistantThreadKind::question);
  EXPECT_EQ(thread(list, "X1").title, "");
  EXPECT_TRUE(thread(list, "X1").isClosed);
}

TEST_F(AssistantThreadsTest, SeemsDoneStaysVisibleWhileACitedSegmentSurvives) {
  addSession(SessionRow{.id = "S1", .startedAt = kT0});
  addSegment(SegmentRow{.id = "g1", .sessionID = "S1", .startedAt = kT0, .endedAt = kT0 + 1});
  addSegment(SegmentRow{.id = "g2", .sessionID = "S1", .startedAt = kT0, .endedAt = kT0 + 1});
  addCommitment("A1", "S1", kT0);
  addCommitment("A2", "S1", kT0);
  // This message cites two segments, so it outlives the loss of g1. The next one cites none and
  // therefore is hidden from the start, although its append succeeded.
  const auto kept = addMessage("A1-t", AssistantMessageRole::nuvaro, seemsDone("S1", {"g1", "g2"}), kT0 + 10);
  const auto empty = addMessage("A2-t", AssistantMessageRole::nuvaro, seemsDone("S1", {}), kT0 + 10);
  run("DELETE FROM transcript_segments WHERE id = 'g1'");
  auto list = threads();
  EXPECT_TRUE(thread(list, "A1-t").awaitsAnswer);
  EXPECT_FALSE(thread(list, "A2-t").lastMessage.has_value());
  EXPECT_FALSE(thread(list, "A2-t").awaitsAnswer);

  // With g2 gone too, no cited segment is left. The message disappears from the summary and from
  // the message list, and the thread no longer awaits an answer.
  run("DELETE FROM transcript_segments WHERE id = 'g2'");
  list = threads();
  EXPECT_FALSE(thread(list, "A1-t").lastMessage.has_value());
  EXPECT_FALSE(thread(list, "A1-t").awaitsAnswer);
  const StoreReader reader(store_);
  EXPECT_TRUE(valueOf(reader.assistantMessages("A1-t")).empty());
  // Thread ids and message ids go in separately and come back in one set. A1-t is left out because
  // the thread itself still exists; "nope" never did, and both messages lost or lacked their
  // segments.
  EXPECT_EQ(valueOf(reader.goneAssistantIDs({"A1-t", "nope"}, {kept, empty})),
            (std::set<std::string>{"nope", kept, empty}));
}

TEST_F(AssistantThreadsTest, AnUndecodableNewestMessageLeavesNoLastMessage) {
  addThread("Q1", "question", kT0);
  const auto older = addMessage("Q1", AssistantMessageRole::user, userText("older"), kT0 + 1);
  // Raw SQL is needed here, since the append helper takes a typed role and body and could not
  // produce such a row. The body '[]' is valid JSON but not a message body.
  run("INSERT INTO assistant_messages (id, thread_id, role, body, created_at) VALUES ('bad', 'Q1', 'nuvaro', '[]', ?)",
      kT0 + 2);
  // The body is well formed, so the unknown role alone makes this row unreadable. Its time is
  // before the other two, which leaves 'bad' as the newest message.
  run("INSERT INTO assistant_messages (id, thread_id, role, body, created_at) VALUES ('who', 'Q1', 'bot', ?, ?)",
      *userText("x").jsonText(), kT0 + 0);
  // The summary does not fall back to the older readable message: the newest row decides, even
  // when it cannot be decoded.
  EXPECT_FALSE(threads().front().lastMessage.has_value());
  EXPECT_TRUE(threads().front().isUnread);  // the undecodable message still is the assistant's
  const auto messages = valueOf(StoreReader(store_).assistantMessages("Q1"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages.front().id, older);
  // Rows that cannot be decoded count as gone although they are still in the table, which agrees
  // with the message list leaving them out.
  EXPECT_EQ(valueOf(StoreReader(store_).goneAssistantIDs({}, {older, "bad", "who"})),
            (std::set<std::string>{"bad", "who"}));
}

TEST_F(AssistantThreadsTest, SearchMatchesItemTextOrMessageTextLiterally) {
  addSession(SessionRow{.id = "S1", .startedAt = kT0});
  addCommitment("A1", "S1", kT0, "open", "ship 100% of_it");
  addCommitment("A2", "S1", kT0, "open", "ship 100 percent");
  addThread("Q1", "question", kT0);
  addMessage("Q1", AssistantMessageRole::user, userText("path a\\b"), kT0);
  // Were the percent sign a wildcard, "ship 100 percent" would match as well and A2-t would be
  // listed.
  EXPECT_EQ(ids(threads("100%")), (std::vector<std::string>{"A1-t"}));
  EXPECT_EQ(ids(threads("f_i")), (std::vector<std::string>{"A1-t"}));
  // The C++ literal stands for a, one backslash, b. The backslash must be matched as itself too,
  // here in a message instead of an item's text.
  EXPECT_EQ(ids(threads("a\\b")), (std::vector<std::string>{"Q1"}));
  // An empty search filters nothing, so all three threads come back.
  EXPECT_EQ(threads("").size(), 3u);
}

TEST_F(AssistantThreadsTest, RelatedCommitmentsComeFromTheCounterpartOrTheTwoWeeksBefore) {
  // S0 has no counterpart, so the time window decides. It reaches back from S0's start on day 20
  // to day 6, with that end included.
  addSession(SessionRow{.id = "S0", .startedAt = kT0 + 20 * kDay});
  addSession(SessionRow{.id = "early", .startedAt = kT0 + 20 * kDay - 14 * kDay});  // exactly 14 days: related
  addSession(SessionRow{.id = "older", .startedAt = kT0 + 20 * kDay - 14 * kDay - 1});
  addSession(SessionRow{.id = "later", .startedAt = kT0 + 20 * kDay + 1});
  for (const char* session : {"S0", "early", "older", "later"}) addCommitment(std::string("c-") + session, session, kT0);
  addCommitment("done", "early", kT0, "done");
  std::vector<std::string> items;
  for (const auto& commitment : valueOf(StoreReader(store_).relatedCommitments("S0"))) items.push_back(commitment.item.id);
  // Out of the result are S0's own item, the one a millisecond too old, the one from a later
  // session and the one already done.
  EXPECT_EQ(items, (std::vector<std::string>{"c-early"}));

  for (int i = 0; i < 12; ++i) {
    const std::string session = "P" + std::to_string(i);
    // P0 is the earliest of the twelve sessions, so the other eleven start after it. They are
    // related through the shared counterpart, which makes the two-week window irrelevant.
    addSession(SessionRow{.id = session, .startedAt = kT0 + i * kDay, .counterpart = "Acme"});
    addCommitment("p" + std::to_string(i), session, kT0 + i);
  }
  items.clear();
  for (const auto& commitment : valueOf(StoreReader(store_).relatedCommitments("P0"))) items.push_back(commitment.item.id);
  // Eleven candidates remain once P0's own item is left out. The newest ten are returned, newest
  // first, so p1 is cut.
  EXPECT_EQ(items, (std::vector<std::string>{"p11", "p10", "p9", "p8", "p7", "p6", "p5", "p4", "p3", "p2"}));
  EXPECT_TRUE(valueOf(StoreReader(store_).relatedCommitments("unknown")).empty());
}

TEST_F(AssistantThreadsTest, TheFeedListsNewThreadsAndPendingSeemsDoneOldestFirst) {
  addSession(SessionRow{.id = "S1", .startedAt = kT0});
  addSegment(SegmentRow{.id = "g1", .sessionID = "S1", .startedAt = kT0, .endedAt = kT0 + 1});
  const StoreReader reader(store_);
  // A session and a segment without any thread give no updates.
  EXPECT_TRUE(valueOf(reader.assistantUpdates(0)).empty());

  addCommitment("A1", "S1", kT0);  // at `since` exactly: no creation update
  addCommitment("B1", "S1", kT0 + 5);
  run("UPDATE assistant_threads SET read_at = ? WHERE id = 'B1-t'", kT0 + 5);  // read at its creation
  addCommitment("C1", "S1", kT0 + 5);  // same time as B1: ordered by thread id
  addCommitment("D1", "S1", kT0 + 6, "done");
  addCommitment("E1", "S1", kT0 + 6);
  run("UPDATE assistant_threads SET closed_at = 1 WHERE id = 'E1-t'");
  addThread("Q1", "question", kT0 + 7);
  addThread("V1", "eventChange", kT0 + 8);
  const auto asked = addMessage("A1-t", AssistantMessageRole::nuvaro, seemsDone("S1", {"g1"}), kT0 + 9);
  addMessage("C1-t", AssistantMessageRole::nuvaro, seemsDone("S1", {"g1"}), kT0 + 9);
  addMessage("C1-t", AssistantMessageRole::user, userText("no"), kT0 + 10);  // answered: no seems-done update

  // The start time is exclusive. A1-t, created exactly then, gets no creation update, yet its
  // later seems-done message is listed.
  const auto updates = valueOf(reader.assistantUpdates(testing::dateAt(kT0)));
  // Cuts an update down to the compared fields, so a single expectation checks order, kind and
  // read flag together.
  struct Seen {
    AssistantUpdate::Kind kind;
    std::string thread;
    bool isRead;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& update : updates) seen.push_back({update.kind, update.thread.id, update.isRead});
  using Kind = AssistantUpdate::Kind;
  // The done, closed and question threads (D1, E1, Q1) are missing. V1 counts as read without a
  // read time, as it has no assistant message. C1-t stays unread: the user's answer removes the
  // seems-done update but does not mark the thread read.
  EXPECT_EQ(seen, (std::vector<Seen>{{Kind::commitment, "B1-t", true},
                                     {Kind::commitment, "C1-t", false},
                                     {Kind::eventChange, "V1", true},
                                     {Kind::seemsDone, "A1-t", false}}));
  EXPECT_EQ(updates.back().messageID, asked);
  // The update carries the message's time, +9, not the thread's creation time.
  EXPECT_EQ(updates.back().createdAt, testing::dateAt(kT0 + 9));
  EXPECT_TRUE(valueOf(reader.assistantUpdates(testing::dateAt(kT0 + 10))).empty());
}

TEST_F(AssistantThreadsTest, BriefsGoStaleWhenAListedItemIsGone) {
  addSession(SessionRow{.id = "S1", .startedAt = kT0});
  addCommitment("A1", "S1", kT0);
  addCommitment("A2", "S1", kT0);
  // The posting result has two layers, and both must hold a value before there is an id. On
  // failure the test is marked failed and continues with an empty string.
  auto brief = [&](const std::string& day, std::vector<std::string> items) {
    auto id = postMorningBrief(*store_, MorningBriefDraft{day, {}, std::move(items), {}}, 0);
    EXPECT_TRUE(id.has_value() && id->has_value());
    return id && *id ? **id : std::string();
  };
  // A1 is listed twice on purpose. Comparing two listed ids with the one row found would wrongly
  // make this brief stale.
  const auto twice = brief("d1", {"A1", "A1"});
  const auto both = brief("d2", {"A1", "A2"});
  const auto none = brief("d3", {});
  addThread("bare", "brief", kT0);
  const StoreReader reader(store_);
  // The result names the stale briefs. One that lists no items cannot lose any, whereas a brief
  // thread without a message and an unknown id both count as stale.
  EXPECT_EQ(valueOf(reader.morningBriefStatus({twice, both, none, "bare", "unknown"})),
            (std::vector<std::string>{"bare", "unknown"}));
  run("DELETE FROM action_items WHERE id = 'A2'");
  EXPECT_EQ(valueOf(reader.morningBriefStatus({none, both, twice})), (std::vector<std::string>{both}));
  EXPECT_TRUE(valueOf(reader.morningBriefStatus({})).empty());
}

TEST_F(AssistantThreadsTest, StatesByKindAndTheNeedsActionCount) {
  // Wrapping an optional this way deduces the same type instead of nesting it, so *calendar is a
  // Calendar whether or not utc() itself returns an optional.
  const auto calendar = std::optional(platform::Calendar::utc());
  const platform::Date now = testing::dateAt(kT0 + 5 * kDay);
  // Summaries of a kind with the rest left as a fresh summary has it.
  const auto summary = [](std::string id, AssistantThreadKind kind) {
    AssistantThreadSummary made;
    made.id = std::move(id);
    made.kind = kind;
    return made;
  };
  AssistantThreadSummary brief = summary("b", AssistantThreadKind::brief);
  brief.isClosed = true;
  // The kind outranks the closed flag: a closed brief still has the Brief state.
  EXPECT_EQ(brief.state(now, *calendar), core::AssistantState{core::AssistantState::Brief{}});
  AssistantThreadSummary orphan = summary("c", AssistantThreadKind::commitment);
  // A commitment thread whose commitment is missing reads as closed, though isClosed was not set.
  EXPECT_EQ(orphan.state(now, *calendar), core::AssistantState{core::AssistantState::Closed{}});
  AssistantThreadSummary overdue = summary("o", AssistantThreadKind::commitment);
  overdue.commitment = AssistantCommitment{};
  overdue.commitment->item.dueAt = testing::dateAt(kT0);
  AssistantThreadSummary asking = summary("q", AssistantThreadKind::question);
  asking.awaitsAnswer = true;
  const std::vector<AssistantThreadSummary> list{brief, orphan, overdue, asking};
  // An item five days past due and a question with awaitsAnswer set are both in the list, yet the
  // count is 1, so it is not a plain tally of flagged summaries.
  EXPECT_EQ(AssistantThreadSummary::needsActionCount(list, now, *calendar), 1);
}

}  // namespace
}  // namespace nuvaro::store
