/*
 * Runs the job queue against a database file of its own for each test. The tests seed sessions,
 * segments and job rows, call the queue functions and read the tables back as bar-separated text.
 * A job is written as pending with 0 attempts, and a claim makes it running and adds 1. The
 * claimed record is then handed to a complete, fail or defer call, which takes effect while its
 * row is still running. Several tests therefore hold on to an old record and use it again after
 * the row has moved on.
 */
#include "store/writer/job_queue.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;
using testing::valueOf;

class JobQueueTest : public testing::StoreFixture {
 protected:
  // A session with `segments` segments of `length` ASCII characters each.
  void addSessionWithText(const std::string& id, int segments, int length, std::int64_t endMinutes = 10) {
    // Segment i starts at minute i and has the id "<id>-seg<i>", which lets a test address a
    // single segment in SQL. A length of 0 seeds empty texts.
    addSession(id, 0, endMinutes);
    for (int i = 0; i < segments; ++i) addSegment(id + "-seg" + std::to_string(i), id, std::string(length, 'a'), i);
  }
  // The expectation does not stop the test, so an empty claim yields a default record instead of a
  // read from an empty optional.
  EmbeddingJob claimEmbedding() {
    auto job = valueOf(claimEmbeddingJob(store(), kNow));
    EXPECT_TRUE(job.has_value());
    return job.value_or(EmbeddingJob{});
  }
  // Sorting by session, model and first seq keeps the expected lists independent of insertion
  // order. The vector bytes appear as upper-case hex.
  std::vector<std::string> embeddings() {
    return texts(
        "SELECT session_id || '|' || first_seq || '|' || last_seq || '|' || model_id || '|' || hex(vector) "
        "FROM embeddings ORDER BY session_id, model_id, first_seq");
  }
};

TEST_F(JobQueueTest, LaunchMarksTooShortSessionsAndQueuesTheRest) {
  struct Case {
    const char* session;
    int segments;
    int length;
    const char* summaryAfter;  // "NULL" when an enrichment job waits
  };
  // "two-segments" has 2 * 30 = 60 characters, so its segment count is what makes it too short.
  // "thirty-nine" has three segments and falls short by length alone, 3 * 13 = 39.
  const std::vector<Case> cases = {
      {"two-segments", 2, 30, ""},
      {"thirty-nine", 3, 13, ""},  // 39 characters
      {"forty", 3, 0, "NULL"},     // filled below to 40 characters
      {"no-segments", 0, 0, ""},
  };
  for (const Case& c : cases) addSessionWithText(c.session, c.segments, c.length);
  // One text of 14 characters and two of 13 make 14 + 13 + 13 = 40, the smallest total in this
  // test that still earns an enrichment job.
  exec(
      "UPDATE transcript_segments SET text = CASE id WHEN 'forty-seg0' THEN 'aaaaaaaaaaaaaa' "
      "ELSE 'aaaaaaaaaaaaa' END WHERE session_id = 'forty'");

  ASSERT_TRUE(prepareJobsAtLaunch(store(), kNow));

  for (const Case& c : cases) {
    // The coalesce keeps an untouched NULL summary apart from the empty one written to sessions
    // that are too short.
    EXPECT_EQ(texts("SELECT coalesce(summary, 'NULL') FROM sessions WHERE id = '" + std::string(c.session) + "'"),
              std::vector<std::string>{c.summaryAfter})
        << c.session;
  }
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|forty|pending|0"}));

  // A skipped session with segments qualifies for embedding at once; one
  // without segments never does.
  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m1"));
  // "forty" is absent because its summary is still NULL while its enrichment job waits. The type
  // filter hides that enrichment job, which is still in the table.
  EXPECT_EQ(texts("SELECT target_id FROM jobs WHERE type = 'embedding' ORDER BY target_id"),
            (std::vector<std::string>{"thirty-nine", "two-segments"}));
}

TEST_F(JobQueueTest, EnrichmentIsQueuedOnceWhilePendingOrRunning) {
  addSessionWithText("s", 3, 20);
  ASSERT_TRUE(enqueueEnrichment(store(), "s", kNow));
  ASSERT_TRUE(enqueueEnrichment(store(), "s", kNow));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|s|pending|0"}));
  ASSERT_TRUE(valueOf(claimEnrichmentJob(store(), kNow)).has_value());
  // The job is running by now, and a running job blocks a second one just as a pending one does.
  // The attempt count of 1 comes from the claim.
  ASSERT_TRUE(enqueueEnrichment(store(), "s", kNow));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|s|running|1"}));
  // Each '?' in the GLOB pattern matches one character, so the generated id must be 32 characters
  // long, and the comparison with lower(id) rules out upper-case letters.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id GLOB '" + std::string(32, '?') + "' AND id = lower(id)"), 1);
}

TEST_F(JobQueueTest, ClaimsTheLatestEndedSessionFirstAndOpenSessionsLast) {
  addSession("open", 0, std::nullopt);
  addSession("ten", 0, 600);
  addSession("eleven", 0, 660);
  // With its end at minute 720 this session would come first, but its row is deleted before the
  // claims. The claim has to pass over its job and leave it pending.
  addSession("gone", 0, 720);
  addJob("j-open", "embedding", "open");
  addJob("j-ten", "embedding", "ten");
  addJob("j-eleven", "embedding", "eleven");
  addJob("j-gone", "embedding", "gone");
  addJob("j-other-kind", "supersede", "eleven");
  exec("DELETE FROM sessions WHERE id = 'gone'");

  std::vector<std::string> order;
  // A claimed job turns running and is not handed out twice, so the loop ends when nothing
  // claimable is left. A failed claim ends it too, since valueOf then returns an empty optional.
  while (auto job = valueOf(claimEmbeddingJob(store(), kNow))) {
    EXPECT_EQ(job->attempts, 1);
    order.push_back(job->id + "/" + job->sessionID);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"j-eleven/eleven", "j-ten/ten", "j-open/open"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id = 'j-gone' AND status = 'pending'"), 1);

  // The job of the vanished session waits for the orphan removal.
  ASSERT_TRUE(store().write([](platform::Connection& db) { return deleteOrphanJobs(db); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id = 'j-gone'"), 0);
  // The three claimed embedding jobs and the untouched supersede job remain, as their sessions
  // still exist.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 4);
}

TEST_F(JobQueueTest, RetryableFailuresGiveUpAtTheThirdAttempt) {
  addSession("s", 0, 10);
  addJob("j", "supersede", "s");
  std::vector<bool> results;
  std::vector<std::string> states;
  // A failed job goes back to pending with its count kept, so the claims see 1, 2 and 3. The fail
  // call returns true when it gives up for good, here on the third round.
  for (int i = 0; i < 3; ++i) {
    auto job = valueOf(claimSupersedeJob(store(), kNow));
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->attempts, i + 1);
    results.push_back(valueOf(failSupersedeJob(store(), *job, false, kNow)));
    states.push_back(jobs().at(0));
  }
  EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(states,
            (std::vector<std::string>{"supersede|s|pending|1", "supersede|s|pending|2", "supersede|s|failed|3"}));
  // A failed row is out of reach for further claims.
  EXPECT_FALSE(valueOf(claimSupersedeJob(store(), kNow)).has_value());
}

TEST_F(JobQueueTest, PermanentFailureDeferralAndStaleRecords) {
  addSession("s", 0, 10);
  addJob("j", "embedding", "s");
  const EmbeddingJob first = claimEmbedding();
  // Deferring gives the attempt back: the claim raised the count to 1, and the row returns to
  // pending with 0.
  ASSERT_TRUE(deferEmbeddingJob(store(), first, kNow));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"embedding|s|pending|0"}));

  // A stale record (the job is no longer running) changes nothing.
  ASSERT_TRUE(deferEmbeddingJob(store(), first, kNow));
  // The permanent flag has no effect here because the row is pending, not running. The false
  // result tells the caller that the job was not given up.
  EXPECT_FALSE(valueOf(failEmbeddingJob(store(), first, true, kNow)));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"embedding|s|pending|0"}));

  const EmbeddingJob second = claimEmbedding();
  // With the permanent flag set, the job fails on its first attempt instead of waiting for the
  // third.
  EXPECT_TRUE(valueOf(failEmbeddingJob(store(), second, true, kNow)));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"embedding|s|failed|1"}));
}

TEST_F(JobQueueTest, LaunchPutsInterruptedJobsBackWithTheirCount) {
  // Three segments of 20 characters are enough for enrichment, which is why launch adds a
  // metadata_enrichment job at the end of the list.
  addSessionWithText("s", 3, 20);
  addSegment("extra", "s", "more");
  addJob("j", "embedding", "s");
  const EmbeddingJob firstTry = claimEmbedding();
  ASSERT_FALSE(valueOf(failEmbeddingJob(store(), firstTry, false, kNow)));
  // The second claim leaves the row running with 2 attempts, the state an interrupted run leaves
  // behind. Launch must keep that 2, or a job that keeps being interrupted would start its count
  // afresh.
  const EmbeddingJob secondTry = claimEmbedding();
  // No attachment "A" is seeded, yet the expected list still holds this job: launch resets it to
  // pending without checking its target.
  addJob("a", "attachment_text", "A", "running", 1);
  addJob("done", "supersede", "s", "completed", 1);

  ASSERT_TRUE(prepareJobsAtLaunch(store(), kNow));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"embedding|s|pending|2", "attachment_text|A|pending|1",
                                              "supersede|s|completed|1", "metadata_enrichment|s|pending|0"}));

  // The record from before the quit no longer completes anything.
  const std::int64_t seq = count("SELECT MIN(seq) FROM transcript_segments");
  // The window names an existing segment of the right session, so the refusal below rests on the
  // job row being pending again.
  const std::vector<EmbeddedWindow> windows = {{core::EmbeddingWindow{"s", seq, seq, ""}, {1.0f}}};
  EXPECT_FALSE(valueOf(completeEmbeddingJob(store(), secondTry, windows, "m1")));
  EXPECT_TRUE(embeddings().empty());
}

TEST_F(JobQueueTest, EmbeddingCompletionChecksWindowsAgainstTheCurrentSegments) {
  addSession("s", 0, 10);
  const std::int64_t a = addSegment("a", "s", "one");
  const std::int64_t b = addSegment("b", "s", "two");
  const std::int64_t c = addSegment("c", "s", "three");
  // Without a summary the session would still be waiting for enrichment and would not be queued
  // for embedding.
  exec("UPDATE sessions SET summary = 'done'");
  // These rows belong to other models and must survive the completion for m3 unchanged.
  exec("INSERT INTO embeddings VALUES ('s', 1, 1, 'm1', x'00'), ('s', 1, 1, 'm2', x'00')");

  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m3"));
  const EmbeddingJob job = claimEmbedding();
  // The segment disappears after the claim, as if the transcript had changed while the vectors
  // were being computed.
  exec("DELETE FROM transcript_segments WHERE id = 'c'");
  // This row has to come after the queueing, because a session that already has vectors of the
  // model is not queued for it.
  exec("INSERT INTO embeddings VALUES ('s', " + std::to_string(a) + ", " + std::to_string(a) + ", 'm3', x'02')");

  // The first window is valid and the second ends at the deleted segment. One bad window refuses
  // the whole list, so no partial set is stored.
  const std::vector<EmbeddedWindow> stale = {{core::EmbeddingWindow{"s", a, b, ""}, {1.0f}},
                                             {core::EmbeddingWindow{"s", b, c, ""}, {1.0f}}};
  const std::vector<EmbeddedWindow> otherSession = {{core::EmbeddingWindow{"t", a, b, ""}, {1.0f}}};
  EXPECT_FALSE(valueOf(completeEmbeddingJob(store(), job, stale, "m3")));
  EXPECT_FALSE(valueOf(completeEmbeddingJob(store(), job, otherSession, "m3")));
  // A refusal leaves the job running with its count unchanged, so the same record can still
  // complete it below.
  EXPECT_EQ(jobs().back(), "embedding|s|running|1");
  // The refused windows left the model's earlier vectors in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings WHERE model_id = 'm3' AND vector = x'02'"), 1);

  // Two windows with one first segment: the later one stays. Components are
  // little-endian 32-bit floats.
  const std::vector<EmbeddedWindow> good = {{core::EmbeddingWindow{"s", a, a, "ignored"}, {1.0f, -2.0f}},
                                            {core::EmbeddingWindow{"s", a, b, "ignored"}, {0.5f}},
                                            {core::EmbeddingWindow{"s", b, b, "ignored"}, {}}};
  EXPECT_TRUE(valueOf(completeEmbeddingJob(store(), job, good, "m3")));
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  // 0.5f is 0x3F000000, which reads 0000003F in little-endian order. The empty vector of the third
  // window shows as nothing after the last bar, and the old x'02' row has been replaced.
  EXPECT_EQ(embeddings(), (std::vector<std::string>{"s|1|1|m1|00", "s|1|1|m2|00", "s|" + sa + "|" + sb + "|m3|0000003F",
                                                    "s|" + sb + "|" + sb + "|m3|"}));
  EXPECT_EQ(jobs().back(), "embedding|s|completed|1");
  EXPECT_FALSE(valueOf(completeEmbeddingJob(store(), job, good, "m3")));
}

TEST_F(JobQueueTest, EmbeddingQueueingRules) {
  addSessionWithText("enriched", 1, 5);
  addSessionWithText("failed-enrichment", 1, 5);
  addSessionWithText("waiting", 1, 5);
  addSessionWithText("has-model", 1, 5);
  addSessionWithText("failed-embedding", 1, 5);
  // "waiting" is left out on purpose: with neither a summary nor a failed enrichment it must not
  // be queued.
  exec(
      "UPDATE sessions SET summary = 'x' WHERE id IN ('enriched', 'has-model', 'failed-embedding');"
      "UPDATE sessions SET enrichment_failed = 1 WHERE id = 'failed-enrichment';"
      "INSERT INTO embeddings VALUES ('has-model', 1, 1, 'm1', x'00');"
      "INSERT INTO jobs VALUES ('f', 'embedding', 'failed-embedding', 'failed', 3, 0);");

  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m1"));
  EXPECT_EQ(texts("SELECT target_id FROM jobs WHERE status = 'pending' ORDER BY target_id"),
            (std::vector<std::string>{"enriched", "failed-enrichment"}));
  // A failed job keeps its session out for every model; a completed one with
  // embeddings of another model does not.
  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m2"));
  // "has-model" joins now because its vectors are of m1 and none are of m2. The two sessions that
  // were already pending still appear once each.
  EXPECT_EQ(texts("SELECT target_id FROM jobs WHERE status = 'pending' ORDER BY target_id"),
            (std::vector<std::string>{"enriched", "failed-enrichment", "has-model"}));
}

TEST_F(JobQueueTest, SessionWhoseEmbeddingFoundNoWindowsIsNotQueuedAgain) {
  addSessionWithText("s", 1, 5);
  // An empty summary counts as a finished enrichment, unlike NULL.
  exec("UPDATE sessions SET summary = ''");
  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m1"));
  const EmbeddingJob job = claimEmbedding();
  // An empty window list is a valid result and completes the job.
  EXPECT_TRUE(valueOf(completeEmbeddingJob(store(), job, {}, "m1")));

  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m1"));
  // Asking for another model does not help either: a completed job whose session has no vectors at
  // all keeps the session out, or it would be queued at every call.
  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m2"));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"embedding|s|completed|1"}));
  EXPECT_FALSE(valueOf(claimEmbeddingJob(store(), kNow)).has_value());
}

TEST_F(JobQueueTest, EmptyWindowListRemovesTheModelsEmbeddings) {
  addSessionWithText("s", 1, 5);
  exec("UPDATE sessions SET summary = 'x'; INSERT INTO embeddings VALUES ('s', 1, 1, 'm2', x'00');");
  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m1"));
  const EmbeddingJob job = claimEmbedding();
  // Added after the claim so that the completion has a vector of its own model to remove. The m2
  // row shows that other models are left alone.
  exec("INSERT INTO embeddings VALUES ('s', 1, 1, 'm1', x'01')");
  EXPECT_TRUE(valueOf(completeEmbeddingJob(store(), job, {}, "m1")));
  EXPECT_EQ(embeddings(), (std::vector<std::string>{"s|1|1|m2|00"}));
}

TEST_F(JobQueueTest, UnreadableHeadRowIsFailedAndPassedOver) {
  addSession("late", 0, 60);
  addSession("early", 0, 10);
  addJob("good", "metadata_enrichment", "early");
  // Both rows target the session that ended last, so they stand ahead of "good" in claim order.
  // One has no id, and the other has a count that is not a number.
  exec(
      "INSERT INTO jobs VALUES (NULL, 'metadata_enrichment', 'late', 'pending', 0, 0);"
      "INSERT INTO jobs VALUES ('bad-count', 'metadata_enrichment', 'late', 'pending', 'many', 0);");
  auto job = valueOf(claimEnrichmentJob(store(), kNow));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->id, "good");
  // A single claim failed both rows on its way to "good". They are counted by target because a
  // NULL id matches no equality test.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE target_id = 'late' AND status = 'failed'"), 2);
}

TEST_F(JobQueueTest, OrphanRemovalCoversEveryStatusAndAttachments) {
  addSession("s", 0, 10);
  exec(
      "INSERT INTO notes (id, created_at, updated_at) VALUES ('N', 0, 0);"
      "INSERT INTO attachments VALUES ('A', 'N', NULL, 'f.txt', 'public.plain-text', 1, 0, 'pending');");
  // Jobs 1 and 5 have existing targets. The others cover completed, running, failed and pending
  // rows whose session or attachment is missing.
  addJob("1", "embedding", "s", "failed");
  addJob("2", "embedding", "missing", "completed");
  addJob("3", "metadata_enrichment", "missing", "running");
  addJob("4", "supersede", "missing", "failed");
  addJob("5", "attachment_text", "A");
  addJob("6", "attachment_text", "B");
  ASSERT_TRUE(store().write([](platform::Connection& db) { return deleteOrphanJobs(db); }));
  EXPECT_EQ(texts("SELECT id FROM jobs ORDER BY id"), (std::vector<std::string>{"1", "5"}));
}

TEST_F(JobQueueTest, UnusableTimesAreRefused) {
  addSession("s", 0, 10);
  // NaN has no millisecond value to store, so the call must return an error and write no job.
  auto refused = enqueueEnrichment(store(), "s", std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreWriteErrorKind::invalidDate);
  EXPECT_TRUE(jobs().empty());
}

}  // namespace
}  // namespace nuvaro::store
