/*
 * Checks how captured segments, capture gaps and speaker names are written, by calling the write
 * functions on the fixture's store and reading the rows back with SQL. Single captures that must
 * succeed go through save(), while refusals and batches call saveCapture and saveCaptures
 * directly. Rows are flattened to one string with | between the columns, so one comparison covers
 * a whole row. Times go in as seconds from kNow and are read back relative to 1767225600000, the
 * same instant in milliseconds. Within a test, later steps build on the rows stored by earlier
 * ones.
 */
#include "store/writer/capture_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/writer/job_queue.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using core::AppIdentity;
using core::Segment;
using testing::kNow;

// A segment from `start` to `end` seconds after kNow.
Segment segment(const std::string& id, double start, double end, const std::string& text = "こんにちは") {
  Segment s;
  s.id = id;
  s.startedAt = kNow + start;
  s.endedAt = kNow + end;
  s.text = text;
  return s;
}

class CaptureWritesTest : public testing::StoreFixture {
 protected:
  // ASSERT_TRUE returns from this helper and not from the calling test, so after a failed save the
  // test still runs its remaining checks. Look at the first failure reported, since later ones may
  // only follow from it.
  void save(const Segment& s, const std::string& session, bool isNew, std::optional<AppIdentity> app = std::nullopt,
            std::vector<std::string> replaced = {}) {
    auto saved = saveCapture(store(), s, session, isNew, app, replaced);
    // The streamed text is evaluated on failure only. It shows the SQL error when there is one and
    // stays empty for refusals without one, such as an invalid date.
    ASSERT_TRUE(saved.has_value()) << (saved || !saved.error().sql ? "" : platform::describe(*saved.error().sql));
  }
  // "start|end|bundle|name" of a session, times in seconds after kNow.
  std::string sessionRow(const std::string& id) {
    // In SQLite, || with a NULL operand gives NULL, so without coalesce one empty column would
    // blank the whole row. || also binds tighter than the arithmetic, which is why each
    // calculation is in parentheses. The division is on integers: an offset of 10000 ms reads as
    // 10, and fractions of a second are dropped.
    const auto rows = texts(
        "SELECT ((started_at - 1767225600000) / 1000) || '|' || coalesce((ended_at - 1767225600000) / 1000, 'NULL') "
        "|| '|' || coalesce(primary_app_bundle_id, 'NULL') || '|' || coalesce(primary_app_name, 'NULL') "
        "FROM sessions WHERE id = '" +
        id + "'");
    return rows.empty() ? "(none)" : rows[0];
  }
};

TEST_F(CaptureWritesTest, SegmentsCreateAndWidenTheirSession) {
  save(segment("a", 10, 20), "s", true, AppIdentity{"com.example.zoom", "Zoom"});
  EXPECT_EQ(sessionRow("s"), "10|20|com.example.zoom|Zoom");
  // 12 to 18 lies inside the stored 10 to 20, so neither bound moves.
  save(segment("b", 12, 18), "s", false, AppIdentity{"com.example.zoom", "Zoom"});
  EXPECT_EQ(sessionRow("s"), "10|20|com.example.zoom|Zoom");
  // 5 to 25 widens both bounds, and the app of the latest segment takes the place of the earlier
  // one.
  save(segment("c", 5, 25), "s", false, AppIdentity{"com.example.meet", "Meet"});
  EXPECT_EQ(sessionRow("s"), "5|25|com.example.meet|Meet");
  // Saving without an app clears the session's app instead of keeping Meet. The start stays 5,
  // because 26 is later.
  save(segment("d", 26, 30), "s", false);
  EXPECT_EQ(sessionRow("s"), "5|30|NULL|NULL");

  // A session stored without an end keeps none.
  exec("UPDATE sessions SET ended_at = NULL");
  save(segment("e", 40, 50), "s", false);
  EXPECT_EQ(sessionRow("s"), "5|NULL|NULL|NULL");
}

TEST_F(CaptureWritesTest, SegmentColumnsAreStoredAsGiven) {
  // The fractions check rounding to the nearest millisecond: 1000.4 becomes 1000 and 2000.6
  // becomes 2001, where truncation would give 2000.
  Segment full = segment("full", 1.0004, 2.0006, "発言");
  full.source = core::AudioSource::system;
  full.speakerRole = core::SpeakerRole::user;
  full.app = AppIdentity{"com.example.app", "App"};
  full.windowTitle = "Window";
  full.speakerID = "remote-1";
  full.speakerConfidence = 0.75;
  // A false value has to be stored as 0, apart from NULL, which means that nothing was set.
  full.voiceIsUser = false;
  save(full, "s", true);
  // This segment sets no optional field, so its row shows the defaults: source mic, role unknown
  // and NULL for the rest.
  save(segment("bare", 3, 4), "s", false);
  EXPECT_EQ(
      texts("SELECT id || '|' || session_id || '|' || (started_at - 1767225600000) || '|' || "
            "(ended_at - 1767225600000) || '|' || source || '|' || coalesce(app_bundle_id, 'NULL') || '|' || "
            "coalesce(app_name, 'NULL') || '|' || coalesce(window_title, 'NULL') || '|' || speaker_role || '|' || "
            "text || '|' || coalesce(speaker_id, 'NULL') || '|' || coalesce(speaker_confidence, 'NULL') || '|' || "
            "coalesce(voice_is_user, 'NULL') || '|' || coalesce(confidence, 'NULL') || '|' || "
            "coalesce(speaker_display_name, 'NULL') FROM transcript_segments ORDER BY seq"),
      (std::vector<std::string>{
          "full|s|1000|2001|system|com.example.app|App|Window|self|発言|remote-1|0.75|0|NULL|NULL",
          "bare|s|3000|4000|mic|NULL|NULL|NULL|unknown|こんにちは|NULL|NULL|NULL|NULL|NULL"}));
  // The phrase is only the first four characters of こんにちは. An index that kept the unbroken run as
  // one word would find nothing, so this also checks that part of a run can be searched.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_fts WHERE transcript_fts MATCH '\"こんにち\"'"), 1);
}

TEST_F(CaptureWritesTest, RefusedWritesStoreNothing) {
  save(segment("a", 0, 1), "s", true);
  // Three refusals in a row: a session marked new that already exists, a session marked as
  // existing that does not, and a segment id already in use.
  EXPECT_FALSE(saveCapture(store(), segment("b", 0, 1), "s", true, std::nullopt).has_value());
  EXPECT_FALSE(saveCapture(store(), segment("c", 0, 1), "missing", false, std::nullopt).has_value());
  EXPECT_FALSE(saveCapture(store(), segment("a", 5, 9), "s", false, std::nullopt).has_value());
  // The start is not a number, so it has no millisecond value. Session "t" must not be left behind
  // either, as the session list below shows.
  auto nan = saveCapture(store(), segment("d", std::nan(""), 1), "t", true, std::nullopt);
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().kind, StoreWriteErrorKind::invalidDate);
  EXPECT_EQ(texts("SELECT id FROM transcript_segments"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(texts("SELECT id FROM sessions"), (std::vector<std::string>{"s"}));
  // The refused second "a" ran from 5 to 9. An end of 9 here would mean that the session was
  // widened although its segment was not stored.
  EXPECT_EQ(sessionRow("s"), "0|1|NULL|NULL");
}

TEST_F(CaptureWritesTest, ReplacingTheLastSegmentDeletesTheSessionWithEverythingOnIt) {
  save(segment("old", 0, 10), "old-session", true);
  // Rows are tied to the session in different ways. Most name it directly, run 'R' is linked
  // through automation_run_sessions, and job 'k' names attachment 'A', so it has to go because the
  // attachment goes.
  exec(
      "INSERT INTO session_topics VALUES ('old-session', 't');"
      "INSERT INTO action_items (id, session_id, text) VALUES ('i', 'old-session', 'x');"
      "INSERT INTO session_speakers (session_id, speaker_key) VALUES ('old-session', 'remote');"
      "INSERT INTO embeddings VALUES ('old-session', 1, 1, 'm', x'00');"
      "INSERT INTO notes (id, created_at, updated_at) VALUES ('N', 0, 0);"
      "INSERT INTO note_links (note_id, session_id) VALUES ('N', 'old-session');"
      "INSERT INTO attachments VALUES ('A', NULL, 'old-session', 'f', 'public.png', 1, 0, 'pending');"
      "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at) "
      "VALUES ('R', 'auto', 'ended', 'completed', 0);"
      "INSERT INTO automation_run_sessions VALUES ('R', 'old-session', 'auto', 'ended');"
      "INSERT INTO jobs VALUES ('j', 'metadata_enrichment', 'old-session', 'completed', 1, 0);"
      "INSERT INTO jobs VALUES ('k', 'attachment_text', 'A', 'pending', 0, 0);");

  // The replaced segment lies in a different session from the new one. Losing "old" leaves
  // old-session without segments, which is what removes it.
  save(segment("new", 0, 10), "new-session", true, std::nullopt, {"old"});
  EXPECT_EQ(texts("SELECT id FROM sessions"), (std::vector<std::string>{"new-session"}));
  EXPECT_EQ(texts("SELECT id FROM transcript_segments"), (std::vector<std::string>{"new"}));
  for (const char* table : {"session_topics", "action_items", "session_speakers", "embeddings", "note_links",
                            "attachments", "automation_runs", "jobs"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // The note is the user's own row and outlives the session; only its link is removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(CaptureWritesTest, ReplacingOneOfSeveralSegmentsNarrowsTheSessionAndResetsItsResults) {
  save(segment("a", 0, 10, "最初の発言はこれです。長めの文章にしておきます。"), "s", true);
  save(segment("b", 10, 20, "二番目の発言もあります。これも長めの文章です。"), "s", false);
  save(segment("c", 20, 30, "三番目の発言で終わりです。ここまでで十分な長さ。"), "s", false);
  save(segment("z", 0, 5), "other", true);
  // Sets up one row for each outcome: 'F' in the other session supersedes an event of "s", the
  // action items differ in the segments they cite, and the threads differ in kind. Job 'j' matters
  // too: the next test has no job on its session, and there the results are kept.
  exec(
      "UPDATE sessions SET title = 'T', summary = 'S' WHERE id = 's';"
      "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E', 's', 'fact', 't', 0);"
      "INSERT INTO events (id, session_id, kind, text, said_at, supersedes) VALUES ('F', 'other', 'fact', 't', 0, 'E');"
      "INSERT INTO action_items (id, session_id, text, segment_ids) VALUES "
      "('cites-c', 's', 'x', '[\"a\",\"c\"]'), ('no-evidence', 's', 'y', '[]'), ('broken', 'other', 'z', 'not json'),"
      "('cites-a', 's', 'w', '[\"a\"]');"
      "INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES "
      "('Q', 'question', 0, 0), ('B', 'brief', 0, 0);"
      "INSERT INTO assistant_thread_sessions VALUES ('Q', 's'), ('B', 's');"
      "INSERT INTO jobs VALUES ('j', 'embedding', 's', 'completed', 1, 0);");

  // An id that is not stored is passed over and does not stop "c" from being replaced.
  save(segment("c2", 20, 25), "s", false, std::nullopt, {"missing", "c"});
  // The end is worked out from the segments that remain: "b" ends at 20 and "c2" at 25, so the
  // session shrinks from 30 to 25. Merely widening would have kept 30.
  EXPECT_EQ(sessionRow("s"), "0|25|NULL|NULL");
  // 'E' is deleted with the results of "s". 'F' belongs to the other session and stays, but its
  // reference to 'E' is cleared.
  EXPECT_EQ(texts("SELECT id || '>' || coalesce(supersedes, '-') FROM events"), (std::vector<std::string>{"F>-"}));
  // 'cites-c' goes because it names the replaced segment. 'broken' goes as well, although it is in
  // the other session, as its segment_ids is not JSON. An empty list does not count as citing "c".
  EXPECT_EQ(texts("SELECT id FROM action_items ORDER BY id"), (std::vector<std::string>{"cites-a", "no-evidence"}));
  EXPECT_EQ(texts("SELECT id FROM assistant_threads WHERE kind <> 'commitment'"), (std::vector<std::string>{"B"}));
  // The reset after the change: results cleared and enrichment queued again;
  // the repaired chain of the other session is judged again.
  EXPECT_EQ(texts("SELECT coalesce(title, 'NULL') || '|' || coalesce(summary, 'NULL') FROM sessions WHERE id = 's'"),
            (std::vector<std::string>{"NULL|NULL"}));
  EXPECT_EQ(jobs(), (std::vector<std::string>{"supersede|other|pending|0", "metadata_enrichment|s|pending|0"}));
}

TEST_F(CaptureWritesTest, SessionWithoutJobsKeepsItsResultsAndMissingIdsStillSweep) {
  save(segment("a", 0, 10), "s", true);
  save(segment("b", 10, 20), "s", false);
  // Job 'orphan' names a session that does not exist, so it can only disappear through a general
  // sweep, not through the change to "s".
  exec(
      "UPDATE sessions SET summary = 'S';"
      "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, auto_segment_id) "
      "VALUES ('s', 'remote-1', '佐藤', 'introduction', 'b');"
      "INSERT INTO jobs VALUES ('orphan', 'supersede', 'gone', 'pending', 0, 0);");
  save(segment("c", 30, 40), "s", false, std::nullopt, {"b"});
  EXPECT_EQ(texts("SELECT summary FROM sessions"), (std::vector<std::string>{"S"}));
  // A name found in the removed segment stays, without its segment.
  EXPECT_EQ(texts("SELECT auto_name || '|' || coalesce(auto_segment_id, 'NULL') FROM session_speakers"),
            (std::vector<std::string>{"佐藤|NULL"}));
  EXPECT_EQ(sessionRow("s"), "0|40|NULL|NULL");
  EXPECT_TRUE(jobs().empty());

  exec("INSERT INTO jobs VALUES ('orphan', 'supersede', 'gone', 'pending', 0, 0);");
  // Nothing is replaced here, yet the orphan job is still swept: a non-empty list of replaced ids
  // is enough.
  save(segment("d", 40, 50), "s", false, std::nullopt, {"never-stored"});
  EXPECT_TRUE(jobs().empty());
}

TEST_F(CaptureWritesTest, BatchesWriteLikeSingleCapturesInOneTransaction) {
  std::vector<CaptureWrite> batch;
  batch.push_back({segment("a", 0, 10), "s", true, AppIdentity{"b", "n"}, {}});
  batch.push_back({segment("b", 10, 20), "s", false, AppIdentity{"b", "n"}, {}});
  // Replaces "a", stored by the first entry of the same batch, so entries must be applied in
  // order. Session "s" then narrows from 0 to 20 down to 10 to 20.
  batch.push_back({segment("c", 20, 30), "t", true, std::nullopt, {"a"}});
  ASSERT_TRUE(saveCaptures(store(), batch));
  EXPECT_EQ(texts("SELECT id FROM transcript_segments ORDER BY seq"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(sessionRow("s"), "10|20|b|n");

  // One refused capture leaves the whole batch unstored.
  std::vector<CaptureWrite> refused;
  refused.push_back({segment("d", 0, 10), "u", true, std::nullopt, {}});
  // Id "b" is already stored, so this entry fails after "d" and session "u" were accepted. Both
  // must be rolled back with it.
  refused.push_back({segment("b", 0, 10), "u", false, std::nullopt, {}});
  EXPECT_FALSE(saveCaptures(store(), refused).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = 'u'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_segments"), 2);
}

TEST_F(CaptureWritesTest, CaptureGaps) {
  ASSERT_TRUE(openCaptureGap(
      store(), core::CaptureGap{"g1", kNow, std::nullopt, core::GapReason::noPermission, core::AudioSource::mic}));
  ASSERT_TRUE(
      openCaptureGap(store(), core::CaptureGap{"g2", kNow + 1, std::nullopt, core::GapReason::paused, std::nullopt}));
  ASSERT_TRUE(openCaptureGap(
      store(), core::CaptureGap{"g3", kNow + 2, kNow + 3, core::GapReason::overflow, core::AudioSource::system}));
  EXPECT_FALSE(
      openCaptureGap(store(), core::CaptureGap{"g1", kNow, std::nullopt, core::GapReason::paused, std::nullopt})
          .has_value());

  ASSERT_TRUE(closeCaptureGap(store(), "g1", kNow + 10));
  // Closing again succeeds but keeps the first end, so g1 reads 10000 and not 20000. An unknown id
  // is accepted too and changes nothing.
  ASSERT_TRUE(closeCaptureGap(store(), "g1", kNow + 20));
  ASSERT_TRUE(closeCaptureGap(store(), "unknown", kNow + 20));
  // Affects only gaps without an end: g2 gets 30000, while g1 and g3 keep theirs.
  ASSERT_TRUE(closeOpenCaptureGaps(store(), kNow + 30));
  EXPECT_EQ(texts("SELECT id || '|' || (started_at - 1767225600000) || '|' || (ended_at - 1767225600000) || '|' || "
                  "reason || '|' || coalesce(source, 'NULL') FROM capture_gaps ORDER BY id"),
            (std::vector<std::string>{"g1|0|10000|no_permission|mic", "g2|1000|30000|paused|NULL",
                                      "g3|2000|3000|overflow|system"}));
}

TEST_F(CaptureWritesTest, SpeakerUserNamesAreTrimmedAndCut) {
  struct Case {
    std::optional<std::string_view> given;
    std::optional<std::string> stored;
  };
  std::string fifty;
  // Fifty characters take 100 scalars and 150 bytes. The limit is 40 characters, so a cut after 40
  // scalars would wrongly leave 20.
  for (int i = 0; i < 50; ++i) fifty += "e\xCC\x81";  // "é" as two scalars, one character
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "e\xCC\x81";
  const std::vector<Case> cases = {
      {"  山田\n", "山田"},
      {"\u2028\u00A0山田\u3000\r\n\u0085", "山田"},
      {"\t山田\u3000", "\t山田"},  // TAB is not one of the trimmed characters
      {"\u3000", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
      {fifty, forty},
  };
  for (const Case& c : cases) EXPECT_EQ(storedSpeakerUserName(c.given), c.stored) << c.given.value_or("(none)");
}

TEST_F(CaptureWritesTest, NamingASpeakerDropsItsRememberedVoiceUnlessDeclined) {
  save(segment("a", 0, 1), "s", true);
  // The two voices differ only in state, to show that 'declined' survives naming while 'ask' is
  // cleared. The remembered voice id is dropped in both cases.
  exec(
      "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, remembered_voice_id, "
      "remembered_voice_state) VALUES ('s', 'remote-1', '佐藤', 'voice', 'V1', 'declined'), "
      "('s', 'remote-2', '鈴木', 'voice', 'V2', 'ask')");
  ASSERT_TRUE(setSpeakerUserName(store(), "remote-1", "s", " 田中 "));
  // A blank name is stored as NULL but still counts as set by the user, so is_user_set becomes 1.
  ASSERT_TRUE(setSpeakerUserName(store(), "remote-2", "s", "  "));
  // "self" has no row yet, so naming it has to create one.
  ASSERT_TRUE(setSpeakerUserName(store(), "self", "s", "自分"));
  EXPECT_EQ(texts("SELECT speaker_key || '|' || coalesce(auto_name, '-') || '|' || coalesce(user_name, 'NULL') || '|' "
                  "|| is_user_set || '|' || coalesce(remembered_voice_id, '-') || '|' || "
                  "coalesce(remembered_voice_state, 'NULL') FROM session_speakers ORDER BY speaker_key"),
            (std::vector<std::string>{"remote-1|佐藤|田中|1|-|declined", "remote-2|鈴木|NULL|1|-|NULL",
                                      "self|-|自分|1|-|NULL"}));
  EXPECT_FALSE(setSpeakerUserName(store(), "remote-1", "unknown", "x").has_value());
}

}  // namespace
}  // namespace nuvaro::store
