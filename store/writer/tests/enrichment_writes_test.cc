/*
 * Drives enrichment jobs through their life against a real store and checks the rows they leave. A
 * test calls claim() to queue and claim a job for session "s", hands the job to complete() or
 * failEnrichmentJob(), then reads the tables back as text joined with '|', so one comparison
 * covers a whole row. State lives in the store, so steps build on each other within a test. A
 * session that has a summary, even an empty one, is not queued again; a test that enriches twice
 * therefore sets the summary to NULL before its next claim().
 */
#include "store/writer/enrichment_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using core::AIDestination;
using core::EnrichmentFallback;
using testing::kNow;
using testing::kNowMilliseconds;
using testing::valueOf;

class EnrichmentWritesTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    addSession("s", 0, 10);
    // The ids "a", "b" and "c" are the sources that result() and the speaker names below cite, so
    // a segment renamed here must be renamed there too.
    addSegment("a", "s", "今日は来週の予定について話しましょう。");
    addSegment("b", "s", "はい、金曜日に資料を送ります。よろしくお願いします。");
    addSegment("c", "s", "田中です。よろしくお願いいたします。");
  }
  // Queues and claims in one step. A function that returns a value cannot use the ASSERT macros,
  // so a failed claim is recorded by EXPECT and the test goes on with a default job.
  EnrichmentJob claim() {
    EXPECT_TRUE(enqueueEnrichment(store(), "s", kNow).has_value());
    auto job = valueOf(claimEnrichmentJob(store(), kNow));
    EXPECT_TRUE(job.has_value());
    return job.value_or(EnrichmentJob{});
  }

  // The shared result repeats the topic "予定" to show that duplicates are kept. It sets no speaker
  // names, which is not the same as an empty list: unset leaves session_speakers alone, while
  // withNames(r, {}) clears names there.
  static core::EnrichmentResult result() {
    core::EnrichmentResult r;
    r.title = "来週の予定";
    r.summarySentences = {{"Plan for next week.", {"a"}}, {"資料を送る。", {"b", "c"}}};
    r.topics = {"予定", "資料", "予定"};
    core::GroundedActionItem item;
    item.text = "資料を送る";
    item.segmentIDs = {"b"};
    r.actionItems = {item};
    r.counterpart = "田中";
    return r;
  }
  static core::EnrichmentResult withNames(core::EnrichmentResult r, std::vector<core::AcceptedSpeakerName> names) {
    r.speakerNames = std::move(names);
    return r;
  }
  // Two answers come back: the outer expected carries a write error, and the bool inside says
  // whether the result was stored. A job that is no longer running gives false, not an error.
  std::expected<bool, StoreWriteError> complete(const EnrichmentJob& job, const core::EnrichmentResult& r,
                                                AIDestination destination = AIDestination::onDevice()) {
    return completeEnrichmentJob(store(), job, r, destination);
  }
  // Reads title, summary, counterpart, failed flag, enriched_by, fallback and external-attempt
  // flag, in that order. In SQL, joining NULL to text gives NULL, so without coalesce one empty
  // column would blank the whole row; it also keeps a NULL summary apart from an empty one. There
  // is no WHERE clause, so use this only while "s" is the sole session.
  std::string session() {
    return texts(
               "SELECT coalesce(title, 'NULL') || '|' || coalesce(summary, 'NULL') || '|' || "
               "coalesce(counterpart, 'NULL') || '|' || enrichment_failed || '|' || coalesce(enriched_by, 'NULL') || "
               "'|' || coalesce(enriched_fallback, 'NULL') || '|' || enriched_attempted_external FROM sessions")
        .at(0);
  }
  // Column order is key, automatic name, its source, its segment, user's name, user-set flag,
  // remembered voice id and voice state, with '-' for NULL. Sorting by key keeps the comparisons
  // stable.
  std::vector<std::string> speakers() {
    return texts(
        "SELECT speaker_key || '|' || coalesce(auto_name, '-') || '|' || coalesce(auto_source, '-') || '|' || "
        "coalesce(auto_segment_id, '-') || '|' || coalesce(user_name, '-') || '|' || is_user_set || '|' || "
        "coalesce(remembered_voice_id, '-') || '|' || coalesce(remembered_voice_state, '-') "
        "FROM session_speakers ORDER BY speaker_key");
  }
};

TEST_F(EnrichmentWritesTest, CompletionWritesTheResult) {
  const EnrichmentJob job = claim();
  // Claiming is what counts an attempt, so the first claim already reads 1.
  EXPECT_EQ(job.attempts, 1);
  ASSERT_TRUE(valueOf(complete(job, result())));
  // The summary column is the two sentences joined with nothing between them: "Plan for next
  // week." and "資料を送る。".
  EXPECT_EQ(session(), "来週の予定|Plan for next week.資料を送る。|田中|0|local|NULL|0");
  // Ordering by rowid checks that topics are inserted in the order of the result, with the
  // repeated "予定" as a row of its own.
  EXPECT_EQ(texts("SELECT topic FROM session_topics ORDER BY rowid"),
            (std::vector<std::string>{"予定", "資料", "予定"}));
  EXPECT_EQ(texts("SELECT text || '|' || segment_ids FROM summary_sentences ORDER BY rowid"),
            (std::vector<std::string>{"Plan for next week.|[\"a\"]", "資料を送る。|[\"b\",\"c\"]"}));
  EXPECT_EQ(texts("SELECT text || '|' || segment_ids FROM action_items"),
            (std::vector<std::string>{"資料を送る|[\"b\"]"}));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|s|completed|1"}));

  // A second enrichment replaces topics and sentences, and a result without
  // events removes the earlier ones without queueing a judgement.
  exec("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E', 's', 'fact', 't', 0)");
  // Without this the session still counts as enriched, enqueueEnrichment adds no job and the next
  // claim() finds nothing.
  exec("UPDATE sessions SET summary = NULL");
  core::EnrichmentResult second = result();
  second.topics = {"新しい", "話題"};
  second.summarySentences = {{"一文。", {"c"}}};
  // An absent counterpart overwrites the stored "田中" with NULL; the earlier value is not carried
  // over.
  second.counterpart.reset();
  ASSERT_TRUE(valueOf(complete(claim(), second)));
  EXPECT_EQ(texts("SELECT topic FROM session_topics ORDER BY rowid"), (std::vector<std::string>{"新しい", "話題"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM summary_sentences"), 1);
  EXPECT_EQ(session(), "来週の予定|一文。|NULL|0|local|NULL|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE type = 'supersede'"), 0);
}

// Completing the enrichment is enough to get both the event row and a pending supersede job for
// it; the caller makes no second call.
TEST_F(EnrichmentWritesTest, EventsOfTheResultAreSavedAndJudged) {
  core::EnrichmentResult r = result();
  core::Event event;
  event.text = "金曜日に資料を送る";
  event.kind = core::EventKind::plan;
  event.saidAt = kNow;
  event.segmentIDs = {"b"};
  r.events = std::vector<core::Event>{event};
  ASSERT_TRUE(valueOf(complete(claim(), r)));
  EXPECT_EQ(texts("SELECT text FROM events"), (std::vector<std::string>{"金曜日に資料を送る"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE type = 'supersede' AND status = 'pending'"), 1);
}

TEST_F(EnrichmentWritesTest, ResultWithoutSentencesCountsAsEnrichedWithAnEmptySummary) {
  core::EnrichmentResult r = result();
  r.summarySentences.clear();
  ASSERT_TRUE(valueOf(complete(claim(), r)));
  // The two bars in a row are an empty summary. The empty string marks a session as enriched
  // without text, while NULL means it still waits, and that difference is why the enqueue below
  // succeeds without adding a job.
  EXPECT_EQ(session(), "来週の予定||田中|0|local|NULL|0");
  ASSERT_TRUE(enqueueEnrichment(store(), "s", kNow));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE status = 'pending'"), 0);
}

// A local result keeps the fallback that was recorded before it, since that explains why the work
// ran on the device. A cloud or CLI result sets it to NULL.
TEST_F(EnrichmentWritesTest, OutsideDestinationsClearTheRecordedFallback) {
  struct Case {
    AIDestination destination;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {AIDestination::onDevice(), "来週の予定|Plan for next week.資料を送る。|田中|0|local|timeout|0"},
      {AIDestination::cloud(core::CloudProvider::anthropic),
       "来週の予定|Plan for next week.資料を送る。|田中|0|cloud:anthropic|NULL|0"},
      {AIDestination::cli(core::CloudProvider::openai),
       "来週の予定|Plan for next week.資料を送る。|田中|0|cli:codex|NULL|0"},
  };
  for (const Case& c : cases) {
    // Each pass needs the fallback put back, because a cloud or CLI case clears it, and the
    // summary set to NULL so that claim() gets a job. Deleting the jobs keeps the passes apart.
    exec("UPDATE sessions SET summary = NULL, enriched_fallback = 'timeout'; DELETE FROM jobs;");
    ASSERT_TRUE(valueOf(complete(claim(), result(), c.destination)));
    EXPECT_EQ(session(), c.expected);
  }
}

TEST_F(EnrichmentWritesTest, CompletionAfterLaunchResetStoresNothing) {
  const EnrichmentJob job = claim();
  // A title that differs from the one in result() makes an unwanted write visible.
  exec("UPDATE sessions SET title = 'earlier'");
  ASSERT_TRUE(prepareJobsAtLaunch(store(), kNow));
  // The launch reset ends the claim that `job` stands for. Its late completion is turned away with
  // false, and neither the title nor the topics change.
  EXPECT_FALSE(valueOf(complete(job, result())));
  EXPECT_EQ(session(), "earlier|NULL|NULL|0|NULL|NULL|0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_topics"), 0);
}

TEST_F(EnrichmentWritesTest, FailedWriteLeavesTheJobRunning) {
  const EnrichmentJob job = claim();
  core::EnrichmentResult r = result();
  // The byte 0xff never occurs in valid UTF-8, so the id list cannot be written as JSON. The bad
  // id sits in a sentence, yet the title stays NULL as well: a completion is stored whole or not
  // at all, and the job remains running.
  r.summarySentences[0].segmentIDs = {"\xff"};  // no JSON text for this id
  auto failed = complete(job, r);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StoreWriteErrorKind::unwritableJson);
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|s|running|1"}));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|NULL|0");
}

TEST_F(EnrichmentWritesTest, AutomaticSpeakerNames) {
  // Three starting points: a name taken from the text, a voice name beside one the user set, and a
  // plain voice match.
  exec(
      "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, auto_segment_id, user_name, "
      "is_user_set, remembered_voice_id, remembered_voice_state) VALUES "
      "('s', 'remote-1', '佐藤', 'reference', 'a', NULL, 0, NULL, NULL), "
      "('s', 'remote-2', '鈴木', 'voice', NULL, '鈴木さん', 1, 'V1', 'ask'), "
      "('s', 'remote-3', '高橋', 'voice', NULL, NULL, 0, 'V2', 'matched')");
  const std::vector<std::string> before = speakers();

  ASSERT_TRUE(valueOf(complete(claim(), result())));
  EXPECT_EQ(speakers(), before);

  exec("UPDATE sessions SET summary = NULL");
  // An empty list says that no names were accepted, so the text-based name of remote-1 is cleared
  // while its row stays. Names with the source 'voice' are kept.
  ASSERT_TRUE(valueOf(complete(claim(), withNames(result(), {}))));
  EXPECT_EQ(speakers(), (std::vector<std::string>{"remote-1|-|-|-|-|0|-|-", "remote-2|鈴木|voice|-|鈴木さん|1|V1|ask",
                                                  "remote-3|高橋|voice|-|-|0|V2|matched"}));

  exec("UPDATE sessions SET summary = NULL");
  const std::vector<core::AcceptedSpeakerName> names = {
      {"remote-2", "山田", core::SpeakerNameSource::introduction, "c"},
      {"remote-4", "伊藤", core::SpeakerNameSource::reference, "b"}};
  // A new name replaces a voice name: remote-2 goes from 鈴木 to 山田 and loses its remembered voice
  // id and state, but the user's own 鈴木さん and its flag survive. remote-4 had no row and gets one,
  // and remote-3, which the list does not mention, keeps its voice match.
  ASSERT_TRUE(valueOf(complete(claim(), withNames(result(), names))));
  EXPECT_EQ(speakers(),
            (std::vector<std::string>{"remote-1|-|-|-|-|0|-|-", "remote-2|山田|introduction|c|鈴木さん|1|-|-",
                                      "remote-3|高橋|voice|-|-|0|V2|matched", "remote-4|伊藤|reference|b|-|0|-|-"}));
}

TEST_F(EnrichmentWritesTest, FailureMarksTheSessionOnlyWhenTheJobFailsForGood) {
  const EnrichmentJob first = claim();
  // The result says whether the job has failed for good. Here it has not, so the session stays
  // unmarked and the same job can be claimed again at once, at the same kNow.
  EXPECT_FALSE(valueOf(failEnrichmentJob(store(), first, false, kNow)));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|NULL|0");

  auto second = valueOf(claimEnrichmentJob(store(), kNow));
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(valueOf(failEnrichmentJob(store(), *second, true, kNow)));
  EXPECT_EQ(session(), "NULL|NULL|NULL|1|NULL|NULL|0");
  // The job is no longer running after its final failure, so reporting it a second time changes
  // nothing and gives false.
  EXPECT_FALSE(valueOf(failEnrichmentJob(store(), *second, true, kNow)));

  // A failed session gets no new job but qualifies for embedding.
  ASSERT_TRUE(enqueueEnrichment(store(), "s", kNow));
  ASSERT_TRUE(enqueueEmbeddingJobs(store(), kNow, "m1"));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|s|failed|2", "embedding|s|pending|0"}));

  // Retrying clears the mark and the failed jobs of every kind.
  exec("INSERT INTO jobs VALUES ('old-embedding', 'embedding', 's', 'failed', 3, 0)");
  ASSERT_TRUE(retryEnrichment(store(), "s", kNow));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|NULL|0");
  // Both failed rows are gone, the embedding job that was still pending is kept, and the new
  // enrichment job starts with 0 attempts instead of the 2 of the failed one.
  EXPECT_EQ(jobs(), (std::vector<std::string>{"embedding|s|pending|0", "metadata_enrichment|s|pending|0"}));
}

TEST_F(EnrichmentWritesTest, RetryOfASessionWithASummaryOnlyRemovesFailedJobs) {
  exec(
      "UPDATE sessions SET summary = '', enrichment_failed = 1;"
      "INSERT INTO jobs VALUES ('f', 'supersede', 's', 'failed', 3, 0);");
  ASSERT_TRUE(retryEnrichment(store(), "s", kNow));
  // The empty summary counts as a summary, so the retry queues nothing and leaves the failed mark
  // at 1; only the failed supersede job goes.
  EXPECT_EQ(session(), "NULL||NULL|1|NULL|NULL|0");
  EXPECT_TRUE(jobs().empty());
}

TEST_F(EnrichmentWritesTest, OutsideAttemptsAndFallbacks) {
  EXPECT_FALSE(valueOf(enrichmentTriedExternal(store(), "s")));
  // True means that this call changed the flag. Marking again, or marking an unknown session,
  // gives false without an error.
  EXPECT_TRUE(valueOf(markEnrichmentTriedExternal(store(), "s")));
  EXPECT_FALSE(valueOf(markEnrichmentTriedExternal(store(), "s")));
  EXPECT_FALSE(valueOf(markEnrichmentTriedExternal(store(), "unknown")));
  EXPECT_TRUE(valueOf(enrichmentTriedExternal(store(), "s")));
  EXPECT_FALSE(valueOf(enrichmentTriedExternal(store(), "unknown")));

  ASSERT_TRUE(setEnrichmentFallback(store(), EnrichmentFallback::offline, "s"));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|offline|1");
  // Unlike offline, logUnavailable also sets the external-attempt flag back to 0.
  ASSERT_TRUE(setEnrichmentFallback(store(), EnrichmentFallback::logUnavailable, "s"));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|logUnavailable|0");
  // Raises the flag while the fallback is already logUnavailable, to show that storing the same
  // fallback again still clears it.
  exec("UPDATE sessions SET enriched_attempted_external = 1");
  ASSERT_TRUE(setEnrichmentFallback(store(), EnrichmentFallback::logUnavailable, "s"));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|logUnavailable|0");
  ASSERT_TRUE(setEnrichmentFallback(store(), std::nullopt, "s"));
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|NULL|NULL|0");
}

TEST_F(EnrichmentWritesTest, EnrichmentSourceReads) {
  addSession("t", 0, 5);
  addSession("u", 0, 20);
  // Session "t" gets texts that do not read back: 'cli:google' as a destination, and 'Timeout',
  // which differs from the known 'timeout' by its capital. Both come back as unset, just as for an
  // unknown session, and not as an error.
  exec(
      "UPDATE sessions SET enriched_by = 'local', enriched_fallback = 'timeout' WHERE id = 's';"
      "UPDATE sessions SET enriched_by = 'cli:google', enriched_fallback = 'Timeout' WHERE id = 't';");
  auto read = [&](const std::string& id) {
    return valueOf(store().read([&](platform::Connection& db) { return enrichmentSource(db, id); }));
  };
  EXPECT_EQ(read("s"), (EnrichmentSource{AIDestination::onDevice(), EnrichmentFallback::timeout}));
  EXPECT_EQ(read("t"), EnrichmentSource{});
  EXPECT_EQ(read("unknown"), EnrichmentSource{});

  auto last = [&] {
    return valueOf(store().read([](platform::Connection& db) { return lastEnrichmentFallback(db); }));
  };
  EXPECT_EQ(last(), EnrichmentFallback::timeout);  // "u" ended last but was never enriched
  exec("UPDATE sessions SET enriched_by = 'local', enriched_fallback = 'tooLong' WHERE id = 'u'");
  // "u" ended at 20 and "s" at 10, so once "u" has been enriched its fallback is the latest.
  EXPECT_EQ(last(), EnrichmentFallback::tooLong);
}

TEST_F(EnrichmentWritesTest, SetActionItemStatusCountsTheRevision) {
  exec("INSERT INTO action_items (id, session_id, text) VALUES ('i', 's', 'x')");
  ASSERT_TRUE(setActionItemStatus(store(), "i", core::ActionStatus::done));
  // An unknown id succeeds and touches no row, so the one item still reads done with a single
  // revision.
  ASSERT_TRUE(setActionItemStatus(store(), "unknown", core::ActionStatus::dismissed));
  EXPECT_EQ(texts("SELECT status || '|' || revision FROM action_items"), (std::vector<std::string>{"done|1"}));
}

TEST_F(EnrichmentWritesTest, ResetClearsDerivedDataAndQueuesEnrichmentAgain) {
  ASSERT_TRUE(valueOf(complete(
      claim(), withNames(result(), {{"remote-1", "山田", core::SpeakerNameSource::introduction, "c"}}),
      AIDestination::cloud(core::CloudProvider::google))));
  // Adds derived rows that the reset must remove next to rows that it must keep, such as the voice
  // name and the dismissed suggestion.
  exec(
      "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source) VALUES ('s', 'remote-2', "
      "'鈴木', 'voice');"
      "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E', 's', 'fact', 't', 0);"
      "INSERT INTO embeddings VALUES ('s', 1, 1, 'm1', x'00');"
      "INSERT INTO notes (id, created_at, updated_at) VALUES ('N1', 0, 0), ('N2', 0, 0);"
      "INSERT INTO link_suggestions VALUES ('N1', 's', 'open', NULL), ('N2', 's', 'dismissed', NULL);"
      "INSERT INTO jobs VALUES ('e', 'embedding', 's', 'failed', 3, 0);"
      "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, result, step_log) "
      "VALUES ('R', 'auto', 'ended', 'completed', 0, 'done', 'unreadable');"
      "INSERT INTO automation_run_sessions VALUES ('R', 's', 'auto', 'ended');"
      "UPDATE sessions SET enriched_fallback = 'offline', enriched_attempted_external = 1;");

  // The reset works on the connection it is given, so it runs inside the caller's write and takes
  // effect together with it.
  ASSERT_TRUE(
      store().write([](platform::Connection& db) { return resetSessionDerivedData(db, "s", kNowMilliseconds); }));
  // Title, summary and counterpart are cleared, but where the last enrichment ran, its fallback
  // and the external-attempt flag stay.
  EXPECT_EQ(session(), "NULL|NULL|NULL|0|cloud:google|offline|1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_topics") + count("SELECT COUNT(*) FROM summary_sentences") +
                count("SELECT COUNT(*) FROM events") + count("SELECT COUNT(*) FROM embeddings"),
            0);
  // The introduced name of remote-1 came from the enrichment and is cleared; the voice name of
  // remote-2 did not and stays.
  EXPECT_EQ(speakers(), (std::vector<std::string>{"remote-1|-|-|-|-|0|-|-", "remote-2|鈴木|voice|-|-|0|-|-"}));
  // The open suggestion of N1 goes. The dismissed one stays, which keeps the user's refusal on
  // record.
  EXPECT_EQ(texts("SELECT note_id FROM link_suggestions"), (std::vector<std::string>{"N2"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM action_items"), 1);
  // The completed enrichment job and the failed embedding job are both gone, leaving the one fresh
  // job.
  EXPECT_EQ(jobs(), (std::vector<std::string>{"metadata_enrichment|s|pending|0"}));
  // The run itself stays in the table; its result and step log become NULL and is_result_cleared
  // records that there was a result.
  EXPECT_EQ(texts("SELECT coalesce(result, 'NULL') || '|' || is_result_cleared || '|' || coalesce(step_log, 'NULL') "
                  "FROM automation_runs"),
            (std::vector<std::string>{"NULL|1|NULL"}));

  // Unknown sessions are left alone.
  ASSERT_TRUE(
      store().write([](platform::Connection& db) { return resetSessionDerivedData(db, "unknown", kNowMilliseconds); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
}

}  // namespace
}  // namespace nuvaro::store
