/*
 * Runs session merges, splits and note updates against a store and reads the outcome back with
 * SQL. The tests add sessions and segments through the fixture, add the rows that hang on them
 * with raw SQL, call the edit functions and compare what the tables then hold. Merge and split
 * both renumber remote-N voices, so one change has to show alike in segments, speaker rows and
 * action items. Refused edits come back as an error kind. Segment times count in minutes from one
 * constant instant, and a Tokyo calendar is handed to each merge for its day check.
 */
#include "store/writer/session_edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNowMilliseconds;

// The zone is named here instead of taken from the machine, so which sessions share a day does not
// change with the place the tests run.
class SessionEditsTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto tokyo = platform::Calendar::inTimeZone("Asia/Tokyo");
    ASSERT_TRUE(tokyo.has_value());
    calendar_ = *tokyo;
  }
  // A segment of `session` at `minute` after kNow spoken by `speaker` (none: the role decides).
  void segment(const std::string& id, const std::string& session, std::int64_t minute,
               std::optional<std::string> speaker = std::nullopt, const std::string& role = "remote") {
    // Minute 10 gives a start 600,000 ms after kNow and an end 1,000 ms later. An empty speaker is
    // bound as NULL.
    auto done = store().write([&](platform::Connection& db) {
      return db.run(
          "INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, speaker_id, text) "
          "VALUES (?, ?, ?, ?, 'system', ?, ?, 'x')",
          id, session, kNowMilliseconds + minute * 60'000, kNowMilliseconds + minute * 60'000 + 1000, role, speaker);
    });
    ASSERT_TRUE(done.has_value());
  }
  // Ids go on as given, unsorted and with repeats, so that mergeSessions itself has to cope with
  // both.
  std::expected<SessionEditResult, SessionEditError> merge(std::vector<std::string> ids) {
    return mergeSessions(store(), ids, true, *calendar_);
  }
  // "id=speaker" of every segment, by id.
  std::vector<std::string> speakers() {
    // In SQL, joining text with NULL gives NULL, so without coalesce a segment with no speaker
    // would lose its id as well.
    return texts("SELECT id || '=' || coalesce(speaker_id, '-') FROM transcript_segments ORDER BY id");
  }
  // Empty until SetUp has found the zone. merge() dereferences it unchecked, which holds because a
  // failed ASSERT in SetUp keeps the test body from running.
  std::optional<platform::Calendar> calendar_;
};

TEST_F(SessionEditsTest, MergeRefusesWhatIsNotOneDaysNeighbours) {
  addSession("a", 0, 1);
  addSession("b", 10, 11);
  addSession("c", 20, 21);
  addSession("nextDay", 24 * 60, 24 * 60 + 1);
  // One reason for refusal per list: a single session, one session named twice, an id with no row,
  // a and c with b lying between them, and two neighbours that fall on different days.
  for (const auto& ids : std::vector<std::vector<std::string>>{
           {"a"}, {"a", "a"}, {"a", "missing"}, {"a", "c"}, {"c", "nextDay"}}) {
    auto merged = merge(ids);
    ASSERT_FALSE(merged.has_value()) << ids.back();
    EXPECT_EQ(merged.error().kind, SessionEditErrorKind::sessionMerge);
  }
  // The refusals took no session away: the four added above are still there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 4);
}

// Each session's voices are shifted by the highest numbers of the sessions before it. a reaches
// remote-2, so b shifts by 2 and its remote-3 becomes remote-5; b itself reached 3, so c shifts by
// 2 + 3 = 5 and its remote-1 becomes remote-6. Without the shift, three different people called
// remote-1 would become one.
TEST_F(SessionEditsTest, MergeRenumbersRemoteVoicesByARunningOffset) {
  addSession("a", 0, 5);
  addSession("b", 10, 15);
  addSession("c", 20, 25);
  segment("a1", "a", 0, "remote-1");
  segment("a2", "a", 1, "remote-2");
  segment("b1", "b", 10, "remote-1");
  segment("b3", "b", 11, "remote-3");
  segment("bs", "b", 12, std::nullopt, "self");
  segment("c1", "c", 20, "remote-1");
  // Session b gets a speaker row and an action item that name voices by key, so both have to
  // follow the renumbering. Its note is blank on purpose.
  exec("INSERT INTO session_speakers (session_id, speaker_key, merged_into) VALUES ('b', 'remote-1', 'remote-3');"
       "INSERT INTO action_items (id, session_id, text, segment_ids, owner, owner_speaker_key) VALUES "
       "('item', 'b', 'send it', '[\"b3\"]', 'them', 'remote-3');"
       "UPDATE sessions SET note = 'first' WHERE id = 'a'; UPDATE sessions SET note = '  ' WHERE id = 'b';"
       "UPDATE sessions SET note = ' third' WHERE id = 'c';");

  // Shuffled and with b twice: the result must still follow the time order, with the earliest
  // session, a, as the one that stays.
  auto merged = merge({"c", "b", "a", "b"});
  ASSERT_TRUE(merged.has_value());
  // The 6 is the number of segments the merged session now holds.
  EXPECT_EQ(*merged, (SessionEditResult{"a", 6}));
  EXPECT_EQ(speakers(), (std::vector<std::string>{"a1=remote-1", "a2=remote-2", "b1=remote-3", "b3=remote-5", "bs=-",
                                                  "c1=remote-6"}));
  EXPECT_EQ(texts("SELECT session_id || ':' || owner_speaker_key FROM action_items"),
            (std::vector<std::string>{"a:remote-5"}));
  // Both sides of the speaker merge shift by 2: remote-1 into remote-3 becomes remote-3 into
  // remote-5.
  EXPECT_EQ(texts("SELECT speaker_key || '>' || merged_into FROM session_speakers WHERE session_id = 'a'"),
            (std::vector<std::string>{"remote-3>remote-5"}));
  // Notes are joined in time order with an empty line between them. The blank note of b adds no
  // gap, and the leading space of ' third' is kept.
  EXPECT_EQ(texts("SELECT id || ':' || note FROM sessions"), (std::vector<std::string>{"a:first\n\n third"}));
  EXPECT_EQ(count("SELECT enriched_attempted_external FROM sessions WHERE id = 'a'"), 0);  // retried outside
}

// Covers rows that would clash once both sessions share one id: a thread linked to both, a 'self'
// speaker in both, and the same automation with the same trigger run for both.
TEST_F(SessionEditsTest, MergeKeepsSharedThreadsOnceAndDropsRepeatedOncePerSessionRuns) {
  addSession("a", 0, 5);
  addSession("b", 10, 15);
  segment("a1", "a", 0, std::nullopt, "self");
  segment("b1", "b", 10, std::nullopt, "self");
  exec("INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES "
       "('a', 'self', NULL, 0), ('b', 'self', 'Me', 1);"
       "INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES ('q', 'question', 0, 0);"
       "INSERT INTO assistant_thread_sessions (thread_id, session_id) VALUES ('q', 'a'), ('q', 'b');"
       "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at) VALUES "
       "('runA', 'auto', 'ended', 'succeeded', 0), ('runB', 'auto', 'ended', 'succeeded', 0),"
       "('other', 'auto2', 'ended', 'succeeded', 0);"
       "INSERT INTO automation_run_sessions (run_id, session_id, automation_id, automation_trigger) VALUES "
       "('runA', 'a', 'auto', 'ended'), ('runB', 'b', 'auto', 'ended'), ('other', 'b', 'auto2', 'ended');");

  ASSERT_TRUE(merge({"a", "b"}).has_value());
  EXPECT_EQ(texts("SELECT thread_id || ':' || session_id FROM assistant_thread_sessions"),
            (std::vector<std::string>{"q:a"}));
  // runA and runB have the same automation and trigger, so the link of the surviving session stays
  // and runB's goes. The run of auto2 has no counterpart in a and simply moves over.
  EXPECT_EQ(texts("SELECT run_id || ':' || session_id FROM automation_run_sessions ORDER BY run_id"),
            (std::vector<std::string>{"other:a", "runA:a"}));
  // The two 'self' rows become one. The row of a has no name, so the name the user set in b is the
  // one that must survive.
  EXPECT_EQ(texts("SELECT session_id || ':' || user_name FROM session_speakers WHERE speaker_key = 'self'"),
            (std::vector<std::string>{"a:Me"}));
}

// Session a shifts b by 1, and 9223372036854775807 is the largest signed 64-bit integer, so the
// new number cannot be formed. The whole merge is refused: both sessions and both speaker keys
// stay as they were.
TEST_F(SessionEditsTest, MergeRefusesARenumberingPastTheIntegerRange) {
  addSession("a", 0, 5);
  addSession("b", 10, 15);
  segment("a1", "a", 0, "remote-1");
  segment("b1", "b", 10, "remote-9223372036854775807");
  auto merged = merge({"a", "b"});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind, SessionEditErrorKind::sessionMerge);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 2);
  EXPECT_EQ(speakers(), (std::vector<std::string>{"a1=remote-1", "b1=remote-9223372036854775807"}));
}

// Splitting at "2" moves segments 2, 3 and 4 into a new session, where voices count from 1 again:
// remote-2 becomes remote-1 and remote-4 becomes remote-2. Segment 1 keeps its session and its
// key.
TEST_F(SessionEditsTest, SplitMovesLaterSegmentsWithRenumberedVoicesAndTheirCommitments) {
  addSession("s", 0, 10);
  segment("1", "s", 0, "remote-1");
  segment("2", "s", 1, "remote-2");
  segment("3", "s", 2, "remote-4");
  segment("4", "s", 3, "remote-2");
  // The action items cover each way of pointing at segments: moved ones alone, both sides of the
  // cut, an empty list, and text that is not JSON. One run is still pending and one is finished
  // with a result.
  exec("INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set, merged_into) VALUES "
       "('s', 'remote-4', 'Ken', 1, 'remote-2');"
       "INSERT INTO action_items (id, session_id, text, segment_ids, owner, owner_speaker_key) VALUES "
       "('moved', 's', 't', '[\"3\"]', 'them', 'remote-4'), ('both', 's', 't', '[\"1\",\"3\"]', 'them', 'remote-4'),"
       "('none', 's', 't', '[]', 'me', NULL), ('bad', 's', 't', 'nope', 'me', NULL);"
       "INSERT INTO automation_runs (id, automation_id, automation_trigger, status, queued_at, ended_at, result) VALUES "
       "('pending', 'p', 'ended', 'pending', 0, NULL, NULL), ('done', 'd', 'enriched', 'succeeded', 0, 7, 'r');"
       "INSERT INTO automation_run_sessions (run_id, session_id, automation_id, automation_trigger) VALUES "
       "('pending', 's', 'p', 'ended'), ('done', 's', 'd', 'enriched');");

  // A split at the first segment would leave nothing behind, so it is refused like an unknown
  // segment id. Both calls come before the real split, which needs the session untouched.
  EXPECT_EQ(splitSession(store(), "s", "1", true).error().kind, SessionEditErrorKind::sessionSplit);
  EXPECT_EQ(splitSession(store(), "s", "missing", true).error().kind, SessionEditErrorKind::sessionSplit);
  auto split = splitSession(store(), "s", "2", false);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->lines, 3);
  const std::string fresh = split->sessionID;
  // The comparison with 's' yields 1 for a segment that stayed and 0 for one that moved, so the
  // random id of the new session need not appear in the expected text.
  EXPECT_EQ(texts("SELECT id || ':' || (session_id = 's') || ':' || speaker_id FROM transcript_segments ORDER BY id"),
            (std::vector<std::string>{"1:1:remote-1", "2:0:remote-1", "3:0:remote-2", "4:0:remote-1"}));
  // The merge of remote-4 into remote-2 goes along under the new numbers, with the name Ken still
  // on it.
  EXPECT_EQ(texts("SELECT speaker_key || '>' || merged_into || ':' || user_name FROM session_speakers WHERE "
                  "session_id = '" + fresh + "'"),
            (std::vector<std::string>{"remote-2>remote-1:Ken"}));
  // An item moves if its segments moved. 'both' also rests on segment 1, so it stays and keeps the
  // old key remote-4; an empty or unreadable list gives no ground to move.
  EXPECT_EQ(texts("SELECT id || ':' || (session_id = 's') || ':' || coalesce(owner_speaker_key, '-') FROM action_items "
                  "ORDER BY id"),
            (std::vector<std::string>{"bad:1:-", "both:1:remote-4", "moved:0:remote-2", "none:1:-"}));
  // The new session gets its own record of each run, so the automations count as dealt with there.
  // The pending one is entered as skipped with an end time, and the finished one keeps its status
  // but not its result text.
  EXPECT_EQ(texts("SELECT r.automation_id || ':' || r.status || ':' || (r.ended_at IS NOT NULL) || ':' || "
                  "coalesce(r.result, '-') || ':' || r.is_result_cleared FROM automation_runs r JOIN "
                  "automation_run_sessions l ON l.run_id = r.id WHERE l.session_id = '" + fresh + "' ORDER BY 1"),
            (std::vector<std::string>{"d:succeeded:1:-:1", "p:skipped:1:-:1"}));
  // Both halves carry the same mark. Here the last argument of splitSession was false; the merge
  // test passes true and finds 0.
  EXPECT_EQ(texts("SELECT CAST(enriched_attempted_external AS TEXT) FROM sessions"),
            (std::vector<std::string>{"1", "1"}));
}

TEST_F(SessionEditsTest, SessionNoteIsTrimmedLimitedAndCheckedAgainstTheExpectedText) {
  addSession("s", 0, 1);
  const auto stored = [&] { return texts("SELECT coalesce(note, 'NULL') FROM sessions"); };
  // A note of nothing but whitespace is stored as NULL, not as an empty string.
  ASSERT_TRUE(updateSessionNote(store(), "  \n ", "s").has_value());
  EXPECT_EQ(stored(), (std::vector<std::string>{"NULL"}));
  // Trimming comes before measuring: with the space and line break this text is two characters
  // over the limit, yet it is accepted. One more 'a' is refused.
  ASSERT_TRUE(updateSessionNote(store(), " " + std::string(sessionNoteLimit, 'a') + "\n", "s").has_value());
  EXPECT_EQ(updateSessionNote(store(), std::string(sessionNoteLimit + 1, 'a'), "s").error().kind,
            SessionEditErrorKind::noteTooLong);

  // No expected text is given, so the long note is replaced without a comparison.
  ASSERT_TRUE(updateSessionNote(store(), "caf\u00e9", "s").has_value());
  // An empty optional is not the same as leaving the argument out: it says that no note is
  // expected, which is wrong while one is stored.
  EXPECT_EQ(updateSessionNote(store(), "x", "s", std::optional<std::string>()).error().kind,
            SessionEditErrorKind::noteChanged);
  EXPECT_EQ(updateSessionNote(store(), "x", "s", std::optional<std::string>("cafe")).error().kind,
            SessionEditErrorKind::noteChanged);
  // The stored text has é as one code point and the expected one has e plus a combining accent.
  // They count as equal, so a different Unicode form alone is no conflict, whereas plain "cafe"
  // is.
  ASSERT_TRUE(updateSessionNote(store(), "x", "s", std::optional<std::string>("cafe\u0301")).has_value());
  EXPECT_EQ(stored(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(updateSessionNote(store(), "x", "missing").error().kind, SessionEditErrorKind::sessionNoteSessionMissing);
  // One chunk row is left after several notes were stored in turn, so those of replaced texts do
  // not pile up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_chunks WHERE session_id = 's'"), 1);
}

}  // namespace
}  // namespace nuvaro::store
