/*
 * Seeds one meeting in the database and runs BrainMeeting over it with a callback standing in for
 * the model, then checks the text handed to that callback, the returned report, the log line and
 * the stored rows. The report separates the ways a run can end: nothing sent yet, too long, failed
 * before an answer, or failed on the answer. A run reaches the model only with a completed
 * metadata_enrichment job for the session and a transcript within the length limit.
 */
#include "store/memory/brain_meeting.h"

#include <gtest/gtest.h>

#include "core/memory/brain_extraction.h"
#include "store/memory/tests/memory_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;

class BrainMeetingTest : public testing::MemoryStoreTest {
 protected:
  void SetUp() override {
    // Runs first so that the fixture is ready before execute() writes through store_.
    MemoryStoreTest::SetUp();
    execute("INSERT INTO sessions (id, started_at, ended_at) VALUES ('s1', 1700000000000, 1700003600000)");
    // seq 1: the user's own voice; 2: a named remote voice heard through the
    // microphone, not checked; 3: "self" from system audio; 4: remote, no name.
    execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text, speaker_role, "
            "speaker_display_name, voice_is_user) VALUES "
            "('g1', 's1', 1, 2, 'mic', '見積もりは税込で出します', 'self', NULL, 1),"
            "('g2', 's1', 2, 3, 'mic', 'わかりました', 'remote', '佐藤', NULL),"
            "('g3', 's1', 3, 4, 'system', '動画の音声', 'self', NULL, 0),"
            "('g4', 's1', 4, 5, 'system', 'よろしく', 'remote', NULL, NULL)");
    // Two completed jobs for one session: the later update time, 200, is expected as the version
    // of the stored source.
    execute("INSERT INTO jobs (id, type, target_id, status, updated_at) VALUES "
            "('j1', 'metadata_enrichment', 's1', 'completed', 100), ('j2', 'metadata_enrichment', 's1', 'completed', 200)");
    execute("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('e1', 's1', 'decision', 't', 1), "
            "('e2', 's1', 'decision', 't', 1), ('e3', 's1', 'decision', 't', 1)");
    // A社 and B社 are each named by three events and C社 by one. B社 is inserted first, yet the prompt
    // is expected to name A社, so insertion order must not decide the tie.
    execute("INSERT INTO event_entities (event_id, kind, name) VALUES ('e1', 'company', 'B社'), ('e2', 'company', 'B社'), "
            "('e3', 'company', 'B社'), ('e1', 'company', 'A社'), ('e2', 'company', 'A社'), ('e3', 'company', 'A社'), "
            "('e1', 'company', 'C社'), ('e1', 'project', '新サイト')");
  }

  // A failed ASSERT leaves only this helper, not the calling test. The message is cut to 200 bytes
  // because one statement carries a 60000-character text.
  void execute(const std::string& sql) {
    auto done = store_->write([&](platform::Connection& db) { return db.run(sql); });
    ASSERT_TRUE(done.has_value()) << sql.substr(0, 200) << ": " << (done ? "" : done.error().message);
  }

  BrainMeetingReport run(const std::string& session, const BrainExtract& extract) {
    // Each call makes a new BrainMeeting, while logged_ collects lines across calls; tests that
    // run more than once look at back(). The view is copied into a string because it need not
    // outlive the callback.
    BrainMeeting meeting(store_, [this](std::string_view line) { logged_.emplace_back(line); });
    return meeting.run(session, kNow, extract);
  }

  std::vector<std::string> logged_;
  std::vector<std::string> inputs_;
};

std::string answerCiting(const std::string& evidence) {
  return R"({"summary":"見積もりの会議","company":"A社","claims":[{"kind":"decision","actor":"self","statement":"見積もりは税込で出す","topic":"見積もり","durability":"standing","applies_to":"company","evidence":)" +
         evidence + R"(},{"kind":"principle","actor":"self","statement":"返事はすぐにする","topic":"返事","durability":"standing","applies_to":"global","evidence":[2]}]})";
}

TEST_F(BrainMeetingTest, ImportsTheUsersOwnClaims) {
  const auto report = run("s1", [this](const std::string& instructions, const std::string& input) {
    EXPECT_EQ(instructions, core::BrainExtraction::meetingPrompt());
    inputs_.push_back(input);
    return std::expected<std::string, BrainExtractFailure>(answerCiting("[1]"));
  });
  // Both claims count in the report, including the one whose evidence does not support the user as
  // its actor.
  EXPECT_EQ(report, (BrainMeetingReport{.sent = true, .claims = 2}));
  ASSERT_EQ(inputs_.size(), 1u);
  EXPECT_TRUE(inputs_[0].starts_with("会社：A社\n案件：新サイト\n<<発言>>\n[1] 自分：見積もりは税込で出します\n[2] 佐藤：わかりました\n"
                                     "[3] 自分：動画の音声\n[4] 相手：よろしく\n"))
      << inputs_[0];
  EXPECT_EQ(logged_, std::vector<std::string>{"brain meetings: sent true claims 2 too_long false failed false"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_sources WHERE service = 'nuvaro-meeting' AND external_id = 's1' AND version = 200"), 1);
  // Only the microphone line checked as the user's voice backs a claim as the user's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_items WHERE actor = 'self'"), 1);

  BrainMeeting meeting(store_, [](std::string_view) {});
  EXPECT_EQ(meeting.meetingEndedAt("s1"), platform::dateFromMillisecondsSince1970(1700003600000));
  // An unknown session gives no end time instead of an error.
  EXPECT_EQ(meeting.meetingEndedAt("none"), std::nullopt);
}

TEST_F(BrainMeetingTest, WhatIsNotSent) {
  const BrainExtract never = [](const std::string&, const std::string&) -> std::expected<std::string, BrainExtractFailure> {
    // ADD_FAILURE records the failure and carries on, so it can be used in a lambda that returns a
    // value.
    ADD_FAILURE() << "the model was asked";
    return std::unexpected(BrainExtractFailure{});
  };
  // An unknown session is a failure, while the unfinished job below gives an empty report: nothing
  // sent and nothing failed.
  EXPECT_EQ(run("missing", never), (BrainMeetingReport{.failed = true}));
  execute("UPDATE jobs SET status = 'pending'");
  EXPECT_EQ(run("s1", never), BrainMeetingReport{});
  EXPECT_EQ(logged_.back(), "brain meetings: sent false claims 0 too_long false failed false");
  // The job has to be completed again, or the next run would stop at the job check and never reach
  // the length check.
  execute("UPDATE jobs SET status = 'completed'");
  execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text) VALUES "
          "('g5', 's1', 5, 6, 'system', '" + std::string(60000, 'a') + "')");
  EXPECT_EQ(run("s1", never), (BrainMeetingReport{.tooLong = true}));

  // A short meeting of its own for the model's failures.
  execute("INSERT INTO sessions (id, started_at) VALUES ('s2', 1700000000000)");
  execute("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, text, speaker_role, voice_is_user) "
          "VALUES ('h1', 's2', 1, 2, 'mic', '短い', 'self', 1)");
  execute("INSERT INTO jobs (id, type, target_id, status, updated_at) VALUES ('j3', 'metadata_enrichment', 's2', 'completed', 5)");

  const BrainExtract failing = [](const std::string&, const std::string&) -> std::expected<std::string, BrainExtractFailure> {
    return std::unexpected(BrainExtractFailure{core::EnrichmentFallback::offline});
  };
  // The callback returned no answer, so sent stays false. The unreadable answer below sets both
  // sent and failed. The same session can be run again after the failure.
  EXPECT_EQ(run("s2", failing), (BrainMeetingReport{.failed = true}));
  const BrainExtract garbage = [](const std::string&, const std::string&) -> std::expected<std::string, BrainExtractFailure> {
    return std::string("no json here");
  };
  EXPECT_EQ(run("s2", garbage), (BrainMeetingReport{.sent = true, .failed = true}));
}

}  // namespace
}  // namespace nuvaro::store
