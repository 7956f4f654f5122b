/*
 * Checks how events are saved, deleted and linked when a newer event supersedes an older one,
 * using three sessions with one segment each. The supersedes column of the newer event names the
 * older, so events form chains that may cross sessions. Deleting from a chain must relink the
 * survivors and queue a new judgement for the sessions whose events changed. Judgements go through
 * jobs: a supersede job is queued, claimed with claimSupersede() and finished with
 * completeSupersedeJob(), which accepts it only while it is running. links() and supersedeJobs()
 * give the resulting state as short texts.
 */
#include "store/writer/event_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using core::SupersedeChange;
using testing::kNow;
using testing::kNowMilliseconds;
using testing::valueOf;

class EventWritesTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    for (const char* session : {"s1", "s2", "s3"}) {
      addSession(session, 0, 10);
      // Gives the segment ids "s1-a", "s2-a" and "s3-a", which a saved event has to cite to be
      // accepted.
      addSegment(std::string(session) + "-a", session, "text");
    }
  }
  // Inserts the row directly, without saveEvents, so no supersede job is queued and a test sees
  // only the jobs it causes itself. The id doubles as the text. A failed ASSERT leaves this
  // helper, not the test that called it.
  void addEvent(const std::string& id, const std::string& session, const char* supersedes = nullptr) {
    auto done = store().write([&](platform::Connection& db) {
      return db.run(
          "INSERT INTO events (id, session_id, kind, text, said_at, supersedes) VALUES (?, ?, 'plan', ?, 0, ?)", id,
          session, id, supersedes ? std::optional<std::string>(supersedes) : std::nullopt);
    });
    ASSERT_TRUE(done.has_value()) << platform::describe(done.error());
  }
  void deleteEventsOf(const std::string& session) {
    ASSERT_TRUE(store().write([&](platform::Connection& db) {
      return deleteEventsRepairingSupersedes(db, sessionIDSelector(session), kNowMilliseconds);
    }));
  }
  // "id>supersedes" of every event ("-" for none), by id.
  std::vector<std::string> links() {
    return texts("SELECT id || '>' || coalesce(supersedes, '-') FROM events ORDER BY id");
  }
  std::vector<std::string> supersedeJobs() {
    return texts("SELECT target_id || '|' || status FROM jobs WHERE type = 'supersede' ORDER BY target_id, status");
  }
  // Takes whichever supersede job the store hands out, so a test should have just one pending when
  // it calls this.
  SupersedeJob claimSupersede() {
    auto job = valueOf(claimSupersedeJob(store(), kNow));
    EXPECT_TRUE(job.has_value());
    return job.value_or(SupersedeJob{});
  }
  core::Event event(const std::string& text, const std::string& segment) {
    core::Event e;
    e.text = text;
    e.kind = core::EventKind::decision;
    // Time is counted in seconds here and stored in milliseconds.
    e.saidAt = kNow + 60;
    e.segmentIDs = {segment};
    return e;
  }
  std::expected<void, StoreWriteError> save(const std::vector<core::Event>& events, const std::string& session) {
    return store().write([&](platform::Connection& db) { return saveEvents(db, events, session, kNowMilliseconds); });
  }
};

TEST_F(EventWritesTest, DeletingAMiddleEventRelinksTheChainAcrossSessions) {
  addEvent("A", "s1");
  addEvent("B", "s2", "A");
  addEvent("C", "s3", "B");
  deleteEventsOf("s2");
  // C pointed at the deleted B, and B at A, so C takes over B's link. Only C's row changed, hence
  // the job for s3 and none for s1.
  EXPECT_EQ(links(), (std::vector<std::string>{"A>-", "C>A"}));
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s3|pending"}));
}

TEST_F(EventWritesTest, DeletingTheOldestEventLeavesItsSupersederWithNothing) {
  addEvent("A", "s1");
  addEvent("B", "s2", "A");
  addEvent("C", "s3", "B");
  deleteEventsOf("s1");
  // B has nothing older left and loses its link. C still points at B, so its session s3 is not
  // judged again.
  EXPECT_EQ(links(), (std::vector<std::string>{"B>-", "C>B"}));
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s2|pending"}));
}

TEST_F(EventWritesTest, SubSelectSelectorNamesSeveralSessions) {
  // A (s1) <- A2 (s2) <- B (s3): the events of s1 and s2 go together; only
  // the outside event is re-pointed and only its session is judged again.
  addEvent("A", "s1");
  addEvent("A2", "s2", "A");
  addEvent("B", "s3", "A2");
  ASSERT_TRUE(store().write([](platform::Connection& db) {
    return deleteEventsRepairingSupersedes(db, SqlCondition{"SELECT id FROM sessions WHERE id <> ?", {std::string("s3")}},
                                           kNowMilliseconds);
  }));
  // From B the walk passes A2 and then A, both deleted, and finds no survivor to point at.
  EXPECT_EQ(links(), (std::vector<std::string>{"B>-"}));
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s3|pending"}));
}

TEST_F(EventWritesTest, WalkSkipsSeveralDeletedEventsAndEndsOnLoops) {
  // C (s3) → B2 → B1 (both s2) → A (s1): C ends up superseding A.
  addEvent("A", "s1");
  addEvent("B1", "s2", "A");
  addEvent("B2", "s2", "B1");
  addEvent("C", "s3", "B2");
  // A loop through the deleted events back to the outside event itself:
  // L (s1) → M1 → M2 (both s2) → L.
  addEvent("M2", "s2");
  addEvent("M1", "s2", "M2");
  addEvent("L", "s1", "M1");
  // M2 was added without a link because L did not exist yet; this closes the loop.
  exec("UPDATE events SET supersedes = 'L' WHERE id = 'M2'");

  deleteEventsOf("s2");
  // C steps over B2 and B1 to reach A. L would come back to itself by way of M1 and M2, so its
  // walk ends with no link; without a stop for loops it would never finish, or would leave L
  // superseding itself.
  EXPECT_EQ(links(), (std::vector<std::string>{"A>-", "C>A", "L>-"}));
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s1|pending", "s3|pending"}));
}

TEST_F(EventWritesTest, ManyDeletedEventsNeedNoParameterPerEvent) {
  // More events than SQLite takes parameters in one statement.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
      "INSERT INTO events (id, session_id, kind, text, said_at) SELECT 'E' || i, 's2', 'fact', 't', 0 FROM n");
  // The generated events have no links of their own, so the walk from E40000 ends at once and
  // "outside" is left with nothing.
  addEvent("outside", "s3", "E40000");
  deleteEventsOf("s2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(links(), (std::vector<std::string>{"outside>-"}));
}

TEST_F(EventWritesTest, SaveEventsReplacesTheSessionsEvents) {
  core::Event withTarget = event("会議は金曜", "s1-a");
  withTarget.kind = core::EventKind::plan;
  withTarget.target = core::DateInterval{kNow + 86400, kNow + 2 * 86400};
  // Entities are kept once per pair of kind and name: the repeated person collapses into one row,
  // while the company of the same name is a separate entity. The repeated segment id below
  // collapses in the same way.
  withTarget.entities = {
      {core::EntityKind::person, "田中"}, {core::EntityKind::person, "田中"}, {core::EntityKind::company, "田中"}};
  withTarget.segmentIDs = {"s1-a", "s1-a"};
  ASSERT_TRUE(save({withTarget, event("決定", "s1-a")}, "s1"));
  // Saving the same list again must replace the first set. If the save only added, the counts
  // below would double.
  ASSERT_TRUE(save({withTarget, event("決定", "s1-a")}, "s1"));

  // The stored times follow from kNow, 1767225600 seconds: said 60 seconds later gives
  // 1767225660000, and a target that starts one day (86400 seconds) later gives 1767312000000. An
  // event without a target stores NULL at both ends.
  EXPECT_EQ(
      texts("SELECT kind || '|' || text || '|' || said_at || '|' || coalesce(target_started_at, 'NULL') || '|' || "
            "coalesce(target_ended_at, 'NULL') || '|' || coalesce(supersedes, 'NULL') FROM events ORDER BY rowid"),
      (std::vector<std::string>{"plan|会議は金曜|1767225660000|1767312000000|1767398400000|NULL",
                                "decision|決定|1767225660000|NULL|NULL|NULL"}));
  // Ids are created by the save, so only their form can be checked: 36 characters, upper case,
  // with hyphens at positions 9, 14, 19 and 24, counted from 1 as SQL does.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE length(id) = 36 AND id = upper(id) AND "
                  "substr(id, 9, 1) || substr(id, 14, 1) || substr(id, 19, 1) || substr(id, 24, 1) = '----'"),
            2);
  EXPECT_EQ(texts("SELECT kind || ':' || name FROM event_entities ORDER BY kind"),
            (std::vector<std::string>{"company:田中", "person:田中"}));
  // One row per event, although the first event named its segment twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_segments"), 2);
  // The second save found a pending job for s1 and did not add another.
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s1|pending"}));

  // An empty list removes the events and queues nothing new.
  exec("DELETE FROM jobs");
  ASSERT_TRUE(save({}, "s1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_TRUE(supersedeJobs().empty());
}

TEST_F(EventWritesTest, SaveEventsFailsOnAnUnknownSegment) {
  addEvent("old", "s1");
  auto failed = save({event("x", "no-such-segment")}, "s1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StoreWriteErrorKind::database);
  // The old event is still there, so the removal that comes with a save is undone when an insert
  // fails.
  EXPECT_EQ(links(), (std::vector<std::string>{"old>-"}));
}

TEST_F(EventWritesTest, SupersedeJobIsQueuedBesideARunningOne) {
  ASSERT_TRUE(store().write([](platform::Connection& db) { return enqueueSupersedeJob(db, "s1", kNowMilliseconds); }));
  claimSupersede();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        store().write([](platform::Connection& db) { return enqueueSupersedeJob(db, "s1", kNowMilliseconds); }));
  }
  // A running job does not stand in for a pending one, so the first call in the loop adds a row;
  // the second call finds that row and adds none.
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s1|pending", "s1|running"}));
}

TEST_F(EventWritesTest, JudgementAcrossSessionsOpensOneEventChangeThread) {
  addEvent("old", "s1");
  addEvent("same", "s2");
  addEvent("new", "s2");
  addJob("j", "supersede", "s2");
  const SupersedeJob job = claimSupersede();
  // Each change names an event and what it supersedes; nullopt means that it supersedes nothing.
  const std::vector<SupersedeChange> changes = {{"new", "old"}, {"same", std::nullopt}};
  EXPECT_TRUE(valueOf(completeSupersedeJob(store(), job, changes)));
  EXPECT_EQ(links(), (std::vector<std::string>{"new>old", "old>-", "same>-"}));
  const auto threads = texts(
      "SELECT id || '|' || kind || '|' || newer_event_id || '|' || older_event_id FROM "
      "assistant_threads");
  ASSERT_EQ(threads.size(), 1u);
  // The thread id is generated, so the search starts at the bar after it.
  EXPECT_NE(threads[0].find("|eventChange|new|old"), std::string::npos);
  EXPECT_EQ(texts("SELECT role || '|' || body || '|' || text FROM assistant_messages"),
            (std::vector<std::string>{"nuvaro|{\"eventChanged\":{}}|"}));
  // The thread belongs to the sessions of both events, the older one's included.
  EXPECT_EQ(texts("SELECT session_id FROM assistant_thread_sessions ORDER BY session_id"),
            (std::vector<std::string>{"s1", "s2"}));

  // The same judgement again keeps the thread as it is.
  addJob("j2", "supersede", "s2");
  EXPECT_TRUE(valueOf(completeSupersedeJob(store(), claimSupersede(), changes)));
  // Comparing the ids too means that a thread deleted and created anew would fail here, even with
  // the same content.
  EXPECT_EQ(texts("SELECT id || '|' || kind || '|' || newer_event_id || '|' || older_event_id FROM assistant_threads"),
            threads);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 1);

  // Removing the link removes the thread.
  addJob("j3", "supersede", "s2");
  const std::vector<SupersedeChange> unlink = {{"new", std::nullopt}};
  EXPECT_TRUE(valueOf(completeSupersedeJob(store(), claimSupersede(), unlink)));
  EXPECT_EQ(links(), (std::vector<std::string>{"new>-", "old>-", "same>-"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads"), 0);
}

TEST_F(EventWritesTest, JudgementWithinOneSessionOpensNoThread) {
  addEvent("a", "s2");
  addEvent("b", "s2");
  addJob("j", "supersede", "s2");
  EXPECT_TRUE(valueOf(completeSupersedeJob(store(), claimSupersede(), std::vector<SupersedeChange>{{"b", "a"}})));
  // The link is stored as usual. It is the crossing from one session to another that opens a
  // thread, and a and b are both in s2.
  EXPECT_EQ(links(), (std::vector<std::string>{"a>-", "b>a"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads"), 0);
}

TEST_F(EventWritesTest, StaleOrOutdatedJudgements) {
  addEvent("a", "s1");
  addEvent("b", "s2");
  addJob("j", "supersede", "s2");
  const SupersedeJob job = claimSupersede();

  // A change naming a deleted event completes the job but changes no link.
  const std::vector<SupersedeChange> changes = {{"b", "a"}, {"c", "gone"}};
  // False means that the judgement was not applied. One change naming missing events also holds
  // back the good change from b to a, so links are never half updated, yet the job is completed
  // and will not be claimed again.
  EXPECT_FALSE(valueOf(completeSupersedeJob(store(), job, changes)));
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s2|completed"}));
  EXPECT_EQ(links(), (std::vector<std::string>{"a>-", "b>-"}));

  // The job is no longer running.
  EXPECT_FALSE(valueOf(completeSupersedeJob(store(), job, std::vector<SupersedeChange>{{"b", "a"}})));
  EXPECT_EQ(links(), (std::vector<std::string>{"a>-", "b>-"}));

  // An empty list completes a running job.
  addJob("k", "supersede", "s3");
  // With no changes to make the answer is still true, which sets this case apart from an outdated
  // judgement.
  EXPECT_TRUE(valueOf(completeSupersedeJob(store(), claimSupersede(), {})));
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s2|completed", "s3|completed"}));
}

TEST_F(EventWritesTest, TwoSupersedersOfOneEventRollTheJudgementBack) {
  addEvent("a", "s1");
  addEvent("b", "s2");
  addEvent("c", "s2");
  addJob("j", "supersede", "s2");
  const SupersedeJob job = claimSupersede();
  // An event can be superseded by one event at most, so the second change clashes with the first.
  // The error takes back the link already made from b to a and the completion of the job, which
  // stays running.
  auto failed = completeSupersedeJob(store(), job, std::vector<SupersedeChange>{{"b", "a"}, {"c", "a"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(supersedeJobs(), (std::vector<std::string>{"s2|running"}));
  EXPECT_EQ(links(), (std::vector<std::string>{"a>-", "b>-", "c>-"}));
}

}  // namespace
}  // namespace nuvaro::store
